// SPDX-License-Identifier: MIT
// Escaping of control characters and of bytes outside well-formed UTF-8 for
// log lines.
#include "sys/printable_text.h"

#include <cstdio>

namespace {

constexpr unsigned kFirstC1 = 0x80;
constexpr unsigned kLastC1 = 0x9F;

void escape_byte(unsigned char c, std::string* shown)
{
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", c);
    *shown += code;
}

bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence of two or more bytes at p,
// or 0 when the bytes there are not one (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF). *code_point gets its value.
std::size_t sequence_length(const unsigned char* p, unsigned* code_point)
{
    const unsigned lead = p[0];
    std::size_t length = 0;
    unsigned value = 0;
    unsigned smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(p[i])) { // also stops at the terminating NUL
            return 0;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *code_point = value;
    return length;
}

} // namespace

std::string printable_text(const char* text)
{
    std::string shown;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        const unsigned char c = *p;
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == 0x1B) {
            shown += "\\e";
        } else if (c < 0x20 || c == 0x7F) {
            escape_byte(c, &shown);
        } else if (c < 0x80) {
            shown += static_cast<char>(c);
        } else {
            unsigned code_point = 0;
            const std::size_t length = sequence_length(p, &code_point);
            if (length == 0) {
                escape_byte(c, &shown); // a byte outside any sequence: alone
            } else if (code_point >= kFirstC1 && code_point <= kLastC1) {
                for (std::size_t i = 0; i < length; ++i) {
                    escape_byte(p[i], &shown);
                }
                p += length;
                continue;
            } else {
                shown.append(reinterpret_cast<const char*>(p), length);
                p += length;
                continue;
            }
        }
        ++p;
    }
    return shown;
}

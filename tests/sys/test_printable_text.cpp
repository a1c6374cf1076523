// SPDX-License-Identifier: MIT
// Names escaped for one log line: control characters, C1 controls and bytes
// outside well-formed UTF-8 escaped; printable UTF-8 kept as it is.
#include "sys/printable_text.h"

#include <gtest/gtest.h>

// Checks printable_text against a table of inputs and their exact escaped forms. LF, CR, tab and
// ESC get short backslash forms, and other C0 bytes and DEL become \x with two uppercase hex
// digits. An ill-formed sequence (overlong, surrogate, above U+10FFFF, cut short or a stray byte)
// has each of its bytes escaped separately. A C1 control is escaped whether it comes as a raw byte
// or as UTF-8.
TEST(PrintableText, EscapesWhatCouldBreakOrForgeALine)
{
    struct text_case {
        const char* name;
        const char* text;
        const char* shown;
    };
    // In the cut-sequence cases only the lead bytes are escaped and the following ASCII "x" stays
    // as it is, so a bad sequence never swallows the next character.
    const text_case cases[] = {
        {"plain ASCII", "pic ture.png", "pic ture.png"},
        {"a backslash stays single", "a\\b", "a\\b"},
        {"line breaks, tab and ESC", "a\nb\rc\td\x1B[31m", "a\\nb\\rc\\td\\e[31m"},
        {"other C0 controls and DEL", "\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
        {"two- three- and four-byte UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8"},
        {"stray 0xFF and 0xFE", "a\xFF\xFE" "b", "a\\xFF\\xFEb"},
        {"the 8-bit CSI alone", "\x9B" "31m", "\\x9B31m"},
        {"C1 CSI written as UTF-8", "\xC2\x9B" "31m", "\\xC2\\x9B31m"},
        {"a cut sequence before ASCII", "\xE2\x82x", "\\xE2\\x82x"},
        {"a cut sequence at the end", "ab\xF0\x9F", "ab\\xF0\\x9F"},
        {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"the largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a lone continuation byte", "\x80", "\\x80"},
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(printable_text(c.text), c.shown) << c.name;
    }
}

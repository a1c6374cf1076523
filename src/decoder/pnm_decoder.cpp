// SPDX-License-Identifier: MIT
// PGM and PPM pictures whose samples go past 255 (16-bit binary, or text with
// a large maximum), which SDL_image refuses. Each sample is brought to 16 bits
// (scaled by 65535 / maximum) and its high byte kept, as for 16-bit PNG; for
// --deep the same 16-bit samples are given whole. PBM and 8-bit pictures stay
// with SDL_image. Rows are 32-bit RGB (deep: four 16-bit samples).
#include "decoder/pnm_decoder.h"

#include "decoder/deep_decoder.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kDamaged[] = "the PNM picture is damaged";
constexpr std::uint32_t kLargest8Bit = 255;
constexpr std::uint32_t kLargest16Bit = 65535;

struct pnm_header {
    char kind;      // '2', '3' (text) or '5', '6' (binary)
    std::uint32_t w, h, maximum;
    std::size_t data; // where the samples start
};

// Skips blanks and comments, then reads a decimal number; false at the end
// of the bytes or on anything else.
bool read_number(const unsigned char* d, std::size_t n, std::size_t* at, std::uint32_t* value)
{
    while (*at < n) {
        if (d[*at] == '#') {
            while (*at < n && d[*at] != '\n' && d[*at] != '\r') {
                ++*at;
            }
        } else if (std::isspace(d[*at])) {
            ++*at;
        } else {
            break;
        }
    }
    if (*at >= n || !std::isdigit(d[*at])) {
        return false;
    }
    std::uint64_t v = 0;
    while (*at < n && std::isdigit(d[*at])) {
        v = v * 10 + static_cast<std::uint64_t>(d[*at] - '0');
        if (v > 0xFFFFFFFFu) {
            return false;
        }
        ++*at;
    }
    *value = static_cast<std::uint32_t>(v);
    return true;
}

bool read_header(const unsigned char* d, std::size_t n, pnm_header* h)
{
    if (n < 3 || d[0] != 'P' || (d[1] != '2' && d[1] != '3' && d[1] != '5' && d[1] != '6')) {
        return false;
    }
    h->kind = static_cast<char>(d[1]);
    std::size_t at = 2;
    if (!read_number(d, n, &at, &h->w) || !read_number(d, n, &at, &h->h) || !read_number(d, n, &at, &h->maximum)) {
        return false;
    }
    if (h->kind == '2' || h->kind == '3') {
        h->data = at;
        return true;
    }
    // One blank ends the header of a binary picture.
    if (at >= n || !std::isspace(d[at])) {
        return false;
    }
    h->data = at + 1;
    return true;
}

bool recognises_pnm(const unsigned char* data, std::size_t size)
{
    pnm_header h;
    return read_header(data, size, &h) && h.maximum > kLargest8Bit && h.maximum <= kLargest16Bit;
}

// A sample brought to 0..65535 (rounded down), samples past the maximum held at it.
std::uint16_t wide_sample(std::uint32_t sample, std::uint32_t maximum)
{
    if (sample > maximum) {
        sample = maximum;
    }
    return static_cast<std::uint16_t>(maximum == kLargest16Bit ? sample : sample * kLargest16Bit / maximum);
}

unsigned char high_byte(std::uint32_t sample, std::uint32_t maximum)
{
    return static_cast<unsigned char>(wide_sample(sample, maximum) >> 8);
}

// The header read and the picture's samples checked against the bytes there
// are, for both readings.
bool start_pnm(const unsigned char* data, std::size_t size, pnm_header* h, std::string* why)
{
    if (!read_header(data, size, h) || h->maximum == 0) {
        *why = kDamaged;
        return false;
    }
    if (h->w == 0 || h->h == 0) {
        *why = "the picture has no pixels";
        return false;
    }
    const bool binary = h->kind == '5' || h->kind == '6';
    const unsigned channels = h->kind == '3' || h->kind == '6' ? 3 : 1;
    const std::uint64_t row_samples = static_cast<std::uint64_t>(h->w) * channels;
    if (binary && static_cast<std::uint64_t>(size - h->data) / 2 / row_samples < h->h) {
        *why = kTruncated; // checked before the sink takes memory for the picture
        return false;
    }
    return true;
}

// The next pixel's samples (three; grey repeated), from *at on.
bool read_pixel(const unsigned char* data, std::size_t size, const pnm_header& h, std::size_t* at,
                std::uint32_t s[3], std::string* why)
{
    const bool colour = h.kind == '3' || h.kind == '6';
    const bool binary = h.kind == '5' || h.kind == '6';
    const unsigned channels = colour ? 3 : 1;
    for (unsigned c = 0; c < channels; ++c) {
        if (binary) {
            s[c] = static_cast<std::uint32_t>(data[*at]) << 8 | data[*at + 1];
            *at += 2;
        } else if (!read_number(data, size, at, &s[c])) {
            *why = *at >= size ? kTruncated : kDamaged;
            return false;
        }
    }
    if (!colour) {
        s[1] = s[2] = s[0];
    }
    return true;
}

bool decode_pnm(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    pnm_header h;
    if (!start_pnm(data, size, &h, why)) {
        return false;
    }
    if (!sink.begin(sink.context, row_format_rgba32(h.w, h.h, false))) {
        return false;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(h.w) * 4);
    std::size_t at = h.data;
    for (std::uint32_t y = 0; y < h.h; ++y) {
        for (std::uint32_t x = 0; x < h.w; ++x) {
            std::uint32_t s[3];
            if (!read_pixel(data, size, h, &at, s, why)) {
                return false;
            }
            unsigned char* p = row.data() + 4 * static_cast<std::size_t>(x);
            p[0] = high_byte(s[0], h.maximum);
            p[1] = high_byte(s[1], h.maximum);
            p[2] = high_byte(s[2], h.maximum);
            p[3] = 255;
        }
        const unsigned char* rows = row.data();
        if (!sink.rows(sink.context, y, 1, &rows)) {
            return false;
        }
    }
    return true;
}

bool decode_pnm_deep(const unsigned char* data, std::size_t size, const deep_sink& sink, std::string* why)
{
    pnm_header h;
    if (!start_pnm(data, size, &h, why)) {
        return false;
    }
    if (!sink.begin(sink.context, h.w, h.h)) {
        return false;
    }
    std::vector<std::uint16_t> row(static_cast<std::size_t>(h.w) * 4);
    std::size_t at = h.data;
    for (std::uint32_t y = 0; y < h.h; ++y) {
        for (std::uint32_t x = 0; x < h.w; ++x) {
            std::uint32_t s[3];
            if (!read_pixel(data, size, h, &at, s, why)) {
                return false;
            }
            std::uint16_t* p = row.data() + 4 * static_cast<std::size_t>(x);
            p[0] = wide_sample(s[0], h.maximum);
            p[1] = wide_sample(s[1], h.maximum);
            p[2] = wide_sample(s[2], h.maximum);
            p[3] = kLargest16Bit;
        }
        const std::uint16_t* rows = row.data();
        if (!sink.rows(sink.context, y, 1, &rows)) {
            return false;
        }
    }
    return true;
}

} // namespace

const picture_decoder kPnmDecoder = {"PNM", recognises_pnm, decode_pnm};
const deep_picture_decoder kPnmDeepDecoder = {"PNM", recognises_pnm, decode_pnm_deep};

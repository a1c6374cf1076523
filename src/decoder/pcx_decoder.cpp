// SPDX-License-Identifier: MIT
// Reads each scan line whole (run-length coded or not; a run may cross from
// one plane into the next). A 24-bit line gives the first width bytes of
// each of its three planes, in the 24-bit layout SDL_image gives such a PCX
// (bytes red, green, blue), so its warning lines stay as they are. A 1-bit
// line gives one index per bit, most significant first, in SDL_image's
// 8-bit layout for it, with black and white as its two colours (the header
// palette is not used for 1-bit pictures).
#include "decoder/pcx_decoder.h"

#include <cstring>
#include <vector>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr std::size_t kHeaderSize = 128;
constexpr unsigned char kManufacturer = 10;
constexpr unsigned char kVersion = 5; // the one SDL_image takes
constexpr unsigned char kRunLength = 1;
constexpr unsigned char kRunMarker = 0xC0;

struct pcx_header {
    unsigned encoding, bits, planes, w, h, bytes_per_line;
};

unsigned little16(const unsigned char* p)
{
    return static_cast<unsigned>(p[1]) << 8 | p[0];
}

bool read_header(const unsigned char* d, std::size_t n, pcx_header* h)
{
    if (n < kHeaderSize || d[0] != kManufacturer || d[1] != kVersion || d[2] > kRunLength) {
        return false;
    }
    const unsigned xmin = little16(d + 4), ymin = little16(d + 6), xmax = little16(d + 8), ymax = little16(d + 10);
    if (xmax < xmin || ymax < ymin) {
        return false;
    }
    h->encoding = d[2];
    h->bits = d[3];
    h->planes = d[65];
    h->w = xmax - xmin + 1;
    h->h = ymax - ymin + 1;
    h->bytes_per_line = little16(d + 66);
    return true;
}

bool recognises_pcx(const unsigned char* data, std::size_t size)
{
    pcx_header h;
    return read_header(data, size, &h)
           && ((h.bits == 8 && h.planes == 3 && h.bytes_per_line > h.w) || (h.bits == 1 && h.planes == 1));
}

bool decode_pcx(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    pcx_header h;
    if (!read_header(data, size, &h)) {
        *why = "the PCX picture is damaged";
        return false;
    }
    const bool mono = h.bits == 1 && h.planes == 1;
    const bool true_colour = h.bits == 8 && h.planes == 3;
    if (!(mono || true_colour) || h.bytes_per_line < (mono ? (h.w + 7) / 8 : h.w)) {
        *why = "the PCX picture is damaged";
        return false;
    }
    row_format format;
    std::memset(&format, 0, sizeof format);
    format.w = h.w;
    format.h = h.h;
    format.alpha = 255;
    format.ncolors = -1;
    if (mono) {
        format.bits_per_pixel = 8;
        format.bytes_per_pixel = 1;
        format.ncolors = 2;
        format.colours[1] = SDL_Color{255, 255, 255, 0};
    } else {
        format.bits_per_pixel = 24;
        format.bytes_per_pixel = 3;
        format.rmask = 0x0000FF;
        format.gmask = 0x00FF00;
        format.bmask = 0xFF0000;
    }
    if (!sink.begin(sink.context, format)) {
        return false;
    }
    const std::size_t line_bytes = static_cast<std::size_t>(h.bytes_per_line) * h.planes;
    std::vector<unsigned char> line(line_bytes);
    std::vector<unsigned char> row(static_cast<std::size_t>(h.w) * (mono ? 1 : 3));
    std::size_t at = kHeaderSize;
    for (unsigned y = 0; y < h.h; ++y) {
        std::size_t filled = 0;
        while (filled < line_bytes) {
            if (at >= size) {
                *why = kTruncated;
                return false;
            }
            unsigned char b = data[at++];
            std::size_t count = 1;
            if (h.encoding == kRunLength && (b & kRunMarker) == kRunMarker) {
                count = b & ~kRunMarker;
                if (at >= size) {
                    *why = kTruncated;
                    return false;
                }
                b = data[at++];
            }
            for (std::size_t i = 0; i < count && filled < line_bytes; ++i) {
                line[filled++] = b; // a run past the line's end is cut off there
            }
        }
        for (unsigned x = 0; x < h.w; ++x) {
            if (mono) {
                row[x] = (line[x / 8] >> (7 - x % 8)) & 1;
                continue;
            }
            for (unsigned p = 0; p < 3; ++p) {
                row[3 * x + p] = line[p * h.bytes_per_line + x];
            }
        }
        const unsigned char* out = row.data();
        if (!sink.rows(sink.context, y, 1, &out)) {
            return false;
        }
    }
    return true;
}

} // namespace

const picture_decoder kPcxDecoder = {"PCX", recognises_pcx, decode_pcx};

// SPDX-License-Identifier: MIT
// TGA pictures SDL_image refuses: grey with alpha (16-bit grey), and rows
// stored right to left, in colour-mapped, true-colour (15/16/24/32-bit) and
// grey pictures, raw or run-length coded; and colour maps that do not start at
// entry 0, whose pixels SDL_image looks up as if they did. The picture is decoded whole, then each
// stored row placed by the descriptor's two origin bits. Rows are 32-bit
// RGBA, except 15/16-bit colours, given in the 16-bit layout SDL_image gives
// them stored left to right. The TGAs SDL_image reads stay with it.
#include "decoder/tga_decoder.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kDamaged[] = "the TGA picture is damaged";
constexpr std::size_t kHeaderSize = 18;
constexpr unsigned char kRightToLeft = 0x10;
constexpr unsigned char kTopToBottom = 0x20;
constexpr unsigned char kRunLength = 8; // added to the type of a coded picture
// SDL_image's surface for 15/16-bit colours: X-R-G-B 1-5-5-5, no alpha mask,
// so the top bit (alpha or not, as the attribute bits say) is not counted.
constexpr std::uint32_t kRed555 = 0x7C00;
constexpr std::uint32_t kGreen555 = 0x03E0;
constexpr std::uint32_t kBlue555 = 0x001F;

enum image_type : unsigned char { colour_mapped = 1, true_colour = 2, grey = 3 };

struct tga_header {
    unsigned id_length;
    unsigned map_type;
    unsigned type;      // without the run-length flag
    bool run_length;
    unsigned map_first, map_length, map_bits;
    unsigned w, h, bits;
    unsigned char descriptor;
};

unsigned little16(const unsigned char* p)
{
    return static_cast<unsigned>(p[1]) << 8 | p[0];
}

bool read_header(const unsigned char* d, std::size_t n, tga_header* t)
{
    if (n < kHeaderSize) {
        return false;
    }
    t->id_length = d[0];
    t->map_type = d[1];
    t->run_length = d[2] >= kRunLength;
    t->type = t->run_length ? d[2] - kRunLength : d[2];
    t->map_first = little16(d + 3);
    t->map_length = little16(d + 5);
    t->map_bits = d[7];
    t->w = little16(d + 12);
    t->h = little16(d + 14);
    t->bits = d[16];
    t->descriptor = d[17];
    return true;
}

// The layouts read here; within them, the ones SDL_image refuses.
bool layout_read_here(const tga_header& t)
{
    switch (t.type) {
    case colour_mapped:
        return t.map_type == 1 && t.bits == 8 && (t.map_bits == 24 || t.map_bits == 32);
    case true_colour:
        return t.map_type == 0 && (t.bits == 15 || t.bits == 16 || t.bits == 24 || t.bits == 32);
    case grey:
        return t.map_type == 0 && (t.bits == 8 || t.bits == 16);
    default:
        return false;
    }
}

// Refuses, or (a colour map not starting at entry 0) looks pixels up in the
// map without its origin.
bool sdl_image_cannot_read(const tga_header& t)
{
    return (t.descriptor & kRightToLeft) != 0 || (t.type == grey && t.bits == 16)
           || (t.type == colour_mapped && t.map_first != 0);
}

bool recognises_tga(const unsigned char* data, std::size_t size)
{
    tga_header t;
    return read_header(data, size, &t) && layout_read_here(t) && sdl_image_cannot_read(t);
}

// True for 15/16-bit colours, kept in their stored 2-byte form.
bool is_555(const tga_header& t)
{
    return t.type == true_colour && (t.bits == 15 || t.bits == 16);
}

// The bytes of one pixel in the rows yielded.
unsigned output_bytes(const tga_header& t)
{
    return is_555(t) ? 2 : 4;
}

// The layout of the rows yielded: a 15/16-bit picture as SDL_image's surface
// for its left-to-right twin, so that its listing (warning lines included)
// is the twin's; anything else 32-bit RGBA.
row_format output_format(const tga_header& t)
{
    if (!is_555(t)) {
        return row_format_rgba32(t.w, t.h, true);
    }
    row_format format = row_format_rgba32(t.w, t.h, false);
    format.bits_per_pixel = 16;
    format.bytes_per_pixel = 2;
    format.rmask = kRed555;
    format.gmask = kGreen555;
    format.bmask = kBlue555;
    format.amask = 0;
    return format;
}

// One stored pixel to the output layout: RGBA, or a 15/16-bit pixel's own
// little-endian value in the machine's byte order, as SDL_image copies it.
void to_output(const tga_header& t, const unsigned char* p, const unsigned char* map, unsigned char* out)
{
    if (is_555(t)) {
        const std::uint16_t value = static_cast<std::uint16_t>(little16(p));
        std::memcpy(out, &value, sizeof value);
        return;
    }
    if (t.type == grey) {
        out[0] = out[1] = out[2] = p[0];
        out[3] = t.bits == 16 ? p[1] : 255;
        return;
    }
    const unsigned char* c = p;
    unsigned bytes = t.bits / 8;
    if (t.type == colour_mapped) {
        // Entries before the map's first, or past its end, are black.
        if (p[0] < t.map_first || p[0] - t.map_first >= t.map_length) {
            out[0] = out[1] = out[2] = 0;
            out[3] = 255;
            return;
        }
        bytes = t.map_bits / 8;
        c = map + static_cast<std::size_t>(p[0] - t.map_first) * bytes;
    }
    out[0] = c[2];
    out[1] = c[1];
    out[2] = c[0];
    out[3] = bytes == 4 ? c[3] : 255;
}

bool decode_tga(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    tga_header t;
    if (!read_header(data, size, &t) || !layout_read_here(t)) {
        *why = kDamaged;
        return false;
    }
    if (t.w == 0 || t.h == 0) {
        *why = "the picture has no pixels";
        return false;
    }
    std::size_t at = kHeaderSize + t.id_length;
    const unsigned char* map = nullptr;
    if (t.map_type == 1) {
        map = data + at;
        at += static_cast<std::size_t>(t.map_length) * ((t.map_bits + 7) / 8);
    }
    if (at > size) {
        *why = kTruncated;
        return false;
    }
    const unsigned pixel_bytes = (t.bits + 7) / 8; // 15-bit pixels take 2 bytes
    const unsigned out_bytes = output_bytes(t);
    const std::size_t pixels = static_cast<std::size_t>(t.w) * t.h;
    if (!t.run_length && (size - at) / pixel_bytes < pixels) {
        *why = kTruncated; // checked before the sink takes memory for the picture
        return false;
    }
    if (!sink.begin(sink.context, output_format(t))) {
        return false;
    }
    // The stored pixels in file order, in the output layout.
    std::vector<unsigned char> stored(pixels * out_bytes);
    std::size_t done = 0;
    while (done < pixels) {
        if (!t.run_length) {
            to_output(t, data + at, map, &stored[done * out_bytes]);
            at += pixel_bytes;
            ++done;
            continue;
        }
        if (at >= size) {
            *why = kTruncated;
            return false;
        }
        const unsigned char packet = data[at++];
        const std::size_t count = (packet & 0x7F) + 1u;
        if (count > pixels - done) {
            *why = kDamaged; // a packet past the picture's last pixel
            return false;
        }
        const bool repeated = (packet & 0x80) != 0;
        const std::size_t packet_bytes = repeated ? pixel_bytes : pixel_bytes * count;
        if (size - at < packet_bytes) {
            *why = kTruncated;
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            to_output(t, data + at + (repeated ? 0 : i * pixel_bytes), map, &stored[(done + i) * out_bytes]);
        }
        at += packet_bytes;
        done += count;
    }
    const bool right_to_left = (t.descriptor & kRightToLeft) != 0;
    const bool top_to_bottom = (t.descriptor & kTopToBottom) != 0;
    std::vector<unsigned char> row(static_cast<std::size_t>(t.w) * out_bytes);
    for (unsigned y = 0; y < t.h; ++y) {
        const unsigned stored_row = top_to_bottom ? y : t.h - 1 - y;
        const unsigned char* src = stored.data() + static_cast<std::size_t>(stored_row) * t.w * out_bytes;
        for (unsigned x = 0; x < t.w; ++x) {
            const unsigned from = right_to_left ? t.w - 1 - x : x;
            std::memcpy(&row[static_cast<std::size_t>(out_bytes) * x], src + static_cast<std::size_t>(out_bytes) * from,
                        out_bytes);
        }
        const unsigned char* out = row.data();
        if (!sink.rows(sink.context, y, 1, &out)) {
            return false;
        }
    }
    return true;
}

} // namespace

const picture_decoder kTgaDecoder = {"TGA", recognises_tga, decode_tga};

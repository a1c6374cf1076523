// SPDX-License-Identifier: MIT
// Icons (ICO) and cursors (CUR) whose entry SDL_image would choose holds a
// PNG picture or 24-bit pixels, both of which SDL_image refuses. The entry is
// chosen as SDL_image chooses it: the most colours (0 meaning 256), the
// first of them on a tie. A PNG entry is read with libpng; 24-bit pixels
// directly, with the 1-bit mask as alpha. Rows are 32-bit RGBA. Icons whose
// chosen entry SDL_image reads stay with it.
#include "decoder/icon_decoder.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kDamaged[] = "the icon is damaged";
constexpr std::size_t kDirectoryHeader = 6;
constexpr std::size_t kDirectoryEntry = 16;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr unsigned kTrueColourBits = 24;
constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t little16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

std::uint32_t little32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16
           | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

enum class entry_kind { none, png, true_colour };

struct chosen_entry {
    std::uint32_t offset;
    std::uint32_t size; // as the directory gives it
    entry_kind kind;
};

constexpr std::uint32_t kIcon = 1;
constexpr std::uint32_t kCursor = 2;

// The entry SDL_image would load, and whether it is one this file reads.
bool choose_entry(const unsigned char* d, std::size_t n, chosen_entry* chosen)
{
    // The directory starts with a 16-bit zero, then the type and the entry count, all
    // little-endian; anything else is not an icon this file reads.
    if (n < kDirectoryHeader || little16(d) != 0) {
        return false;
    }
    const std::uint32_t type = little16(d + 2);
    const std::uint32_t count = little16(d + 4);
    // The count is at most 65535, so count * 16 cannot overflow; two entries, for example, need at
    // least 6 + 2 * 16 = 38 bytes.
    if ((type != kIcon && type != kCursor) || count == 0 || n < kDirectoryHeader + count * kDirectoryEntry) {
        return false;
    }
    // Every entry has at least one colour, so the first entry always sets chosen; the strict
    // comparison keeps the earlier entry on a tie.
    unsigned most_colours = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = d + kDirectoryHeader + i * kDirectoryEntry;
        const unsigned colours = e[2] == 0 ? 256 : e[2];
        if (colours > most_colours) {
            most_colours = colours;
            chosen->size = little32(e + 8);
            chosen->offset = little32(e + 12);
        }
    }
    chosen->kind = entry_kind::none;
    // Summed in 64 bits so that an offset near 2^32 cannot wrap past n.
    const std::uint64_t end = static_cast<std::uint64_t>(chosen->offset) + sizeof kPngSignature;
    if (end > n) {
        // A cut entry is left as kind none, so recognises_kind turns it down and the picture stays
        // with SDL_image.
        return true; // cut before the entry: SDL_image says so
    }
    const unsigned char* p = d + chosen->offset;
    if (std::memcmp(p, kPngSignature, sizeof kPngSignature) == 0) {
        chosen->kind = entry_kind::png;
    } else if (static_cast<std::uint64_t>(chosen->offset) + kInfoHeaderSize <= n && little32(p) == kInfoHeaderSize
               && little16(p + 14) == kTrueColourBits) {
        chosen->kind = entry_kind::true_colour;
    }
    return true;
}

bool recognises_kind(const unsigned char* data, std::size_t size, std::uint32_t type)
{
    chosen_entry chosen;
    // The size check comes first because the type is read at data + 2 before choose_entry checks n
    // itself.
    return size >= kDirectoryHeader && little16(data + 2) == type && choose_entry(data, size, &chosen)
           && chosen.kind != entry_kind::none;
}

bool recognises_icon(const unsigned char* data, std::size_t size)
{
    return recognises_kind(data, size, kIcon);
}

bool recognises_cursor(const unsigned char* data, std::size_t size)
{
    return recognises_kind(data, size, kCursor);
}

// Rows are w * 4 bytes with no padding, which matches the zero row stride passed to
// png_image_finish_read.
bool yield_rows(const row_sink& sink, const std::vector<unsigned char>& rgba, std::uint32_t w, std::uint32_t h)
{
    for (std::uint32_t y = 0; y < h; ++y) {
        const unsigned char* row = rgba.data() + static_cast<std::size_t>(y) * w * 4;
        if (!sink.rows(sink.context, y, 1, &row)) {
            return false;
        }
    }
    return true;
}

bool decode_png_entry(const unsigned char* p, std::size_t n, const row_sink& sink, std::string* why)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // This reads only the PNG header, so width and height are known before the sink is asked to
    // begin.
    if (!png_image_begin_read_from_memory(&image, p, n)) {
        *why = std::string(kDamaged) + ": " + image.message;
        return false;
    }
    // The output format must be set between the two read calls; here it is RGBA whatever the PNG
    // stores.
    image.format = PNG_FORMAT_RGBA;
    // When the sink refuses, why is left untouched.
    if (!sink.begin(sink.context, row_format_rgba32(image.width, image.height, true))) {
        png_image_free(&image);
        return false;
    }
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        // Truncation is inferred from libpng's message text, because the simplified API gives no
        // error code.
        const bool cut = std::strstr(image.message, "end") != nullptr || std::strstr(image.message, "EOF") != nullptr;
        *why = cut ? std::string(kTruncated) : std::string(kDamaged) + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return yield_rows(sink, rgba, image.width, image.height);
}

// A BITMAPINFOHEADER of twice the icon's height, 24-bit rows bottom-up, each
// padded to 4 bytes, then the mask rows (1: transparent).
bool decode_true_colour_entry(const unsigned char* p, std::size_t n, const row_sink& sink, std::string* why)
{
    const std::int32_t width = static_cast<std::int32_t>(little32(p + 4));
    const std::int32_t doubled = static_cast<std::int32_t>(little32(p + 8));
    // The field at byte 16 (compression) must be zero, meaning uncompressed pixels.
    if (width <= 0 || doubled <= 0 || little32(p + 16) != 0) {
        *why = kDamaged;
        return false;
    }
    const std::uint32_t w = static_cast<std::uint32_t>(width);
    // The stored height covers the pixels and the mask together; a stored height of 1 gives h = 0.
    const std::uint32_t h = static_cast<std::uint32_t>(doubled) / 2;
    // Rows are padded to 4 bytes; for w = 3 that is (72 + 31) / 32 * 4 = 12 bytes, and the mask
    // row is (3 + 31) / 32 * 4 = 4 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(w) * kTrueColourBits + 31) / 32 * 4;
    const std::uint64_t mask_stride = (static_cast<std::uint64_t>(w) + 31) / 32 * 4;
    // For a 16 by 16 entry: 40 + (48 + 4) * 16 = 872 bytes. The 64-bit sums cannot wrap.
    const std::uint64_t needed = kInfoHeaderSize + (stride + mask_stride) * h;
    if (h == 0) {
        *why = "the picture has no pixels";
        return false;
    }
    if (needed > n) {
        *why = kTruncated;
        return false;
    }
    if (!sink.begin(sink.context, row_format_rgba32(w, h, true))) {
        return false;
    }
    const unsigned char* pixels = p + kInfoHeaderSize;
    const unsigned char* mask = pixels + stride * h;
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Output row 0 comes from the last stored row.
        const std::uint32_t stored = h - 1 - y; // bottom-up
        const unsigned char* src = pixels + stride * stored;
        const unsigned char* bits = mask + mask_stride * stored;
        for (std::uint32_t x = 0; x < w; ++x) {
            // The stored byte order is blue, green, red, so it is swapped into RGBA.
            row[4 * x] = src[3 * x + 2];
            row[4 * x + 1] = src[3 * x + 1];
            row[4 * x + 2] = src[3 * x];
            // Mask bits run from the most significant bit first; for x = 9 that is byte 1, shifted
            // by 6.
            const bool transparent = (bits[x / 8] >> (7 - x % 8)) & 1;
            row[4 * x + 3] = transparent ? 0 : 255;
        }
        const unsigned char* out = row.data();
        if (!sink.rows(sink.context, y, 1, &out)) {
            return false;
        }
    }
    return true;
}

bool decode_icon(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    chosen_entry chosen;
    if (!choose_entry(data, size, &chosen) || chosen.kind == entry_kind::none) {
        *why = kDamaged;
        return false;
    }
    const unsigned char* p = data + chosen.offset;
    // choose_entry guarantees offset + 8 <= size whenever kind is not none, so this cannot
    // underflow.
    const std::size_t left = size - chosen.offset;
    // Each sub-decoder is given only the directory's stated size, never the rest of the file.
    if (chosen.size > left) {
        *why = kTruncated;
        return false;
    }
    if (chosen.kind == entry_kind::png) {
        return decode_png_entry(p, chosen.size, sink, why);
    }
    return decode_true_colour_entry(p, chosen.size, sink, why);
}

} // namespace

// Named as SDL_image names its loaders for them.
const picture_decoder kIcoDecoder = {"ICO", recognises_icon, decode_icon};
// Both share decode_icon, since choose_entry accepts either directory type.
const picture_decoder kCurDecoder = {"CUR", recognises_cursor, decode_icon};

// SPDX-License-Identifier: MIT
// Header readers for the formats whose header states the picture's size.
// Each reads only the bytes it checks are there.
#include "decoder/picture_limits.h"

#include <cctype>
#include <cstring>

namespace {

// Byte-order readers: from the bytes 01 02, big16 gives 0x0102 (258) and little16 gives 0x0201
// (513). The callers check first that the bytes are there.
std::uint32_t big16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

std::uint32_t big32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
           | static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint32_t little16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

std::uint32_t little32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16
           | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kPngHeaderLength = 13;
// 8 signature bytes, the header chunk's 4-byte length and 4-byte type, then its 4-byte width and
// height: 8 + 4 + 4 + 4 + 4 = 24. The header's 13 bytes after the type end at 16 + 13 = 29.
constexpr std::size_t kPngSizeEnd = 24;   // signature, chunk length and type, width and height
constexpr std::size_t kPngHeaderEnd = 29; // signature, chunk length and type, the header's 13 bytes

// Needs only the first 24 bytes, so a PNG cut inside its header chunk still gives its size.
bool png_size(const unsigned char* d, std::size_t n, std::uint32_t* w, std::uint32_t* h)
{
    png_header header;
    if (!read_png_header(d, n, &header)) {
        return false;
    }
    *w = header.w;
    *h = header.h;
    return true;
}

bool gif_size(const unsigned char* d, std::size_t n, std::uint32_t* w, std::uint32_t* h)
{
    // The 6-byte signature is followed by the 16-bit little-endian width and height, so 10 bytes
    // hold both; the signature itself is not checked here.
    if (n < 10) {
        return false;
    }
    *w = little16(d + 6);
    *h = little16(d + 8);
    return true;
}

bool bmp_size(const unsigned char* d, std::size_t n, std::uint32_t* w, std::uint32_t* h)
{
    if (n < 26) {
        return false;
    }
    // A header size of 12 is the core header, whose width and height are 16-bit fields at 18 and
    // 20. Any other size is read as 32-bit signed fields at 18 and 22.
    if (little32(d + 14) == 12) {
        *w = little16(d + 18);
        *h = little16(d + 20);
        return true;
    }
    // A negative value becomes its magnitude in unsigned arithmetic: -100 gives 0u - 0xFFFFFF9C =
    // 100, and -2147483648 gives 2147483648 without overflow.
    const std::int32_t width = static_cast<std::int32_t>(little32(d + 18));
    const std::int32_t height = static_cast<std::int32_t>(little32(d + 22));
    // A negative height means rows from the top down.
    *w = width < 0 ? 0u - static_cast<std::uint32_t>(width) : static_cast<std::uint32_t>(width);
    *h = height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
    return true;
}

bool tga_size(const unsigned char* d, std::size_t n, std::uint32_t* w, std::uint32_t* h)
{
    // The 18-byte header holds the width at 12 and the height at 14, little-endian. With no
    // signature to test, any 18 bytes give a size.
    if (n < 18) {
        return false;
    }
    *w = little16(d + 12);
    *h = little16(d + 14);
    return true;
}

// The first start-of-frame segment: FF Cn except C4 (tables), C8 and CC.
bool jpeg_size(const unsigned char* d, std::size_t n, std::uint32_t* w, std::uint32_t* h)
{
    // Starts past the 2-byte start-of-image marker; each turn needs 4 bytes, the marker and its
    // 2-byte length.
    std::size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) {
            return false;
        }
        const unsigned char marker = d[i + 1];
        if (marker == 0xFF) {
            ++i; // fill byte
            continue;
        }
        const std::size_t length = big16(d + i + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // A frame segment holds the 2-byte length, a 1-byte sample precision, then the height
            // and the width, so 9 bytes from the marker are needed.
            if (i + 9 > n) {
                return false;
            }
            *h = big16(d + i + 5);
            *w = big16(d + i + 7);
            return true;
        }
        if (length < 2) {
            return false;
        }
        // Skips the marker and its segment: FF E0 with length 16 at offset 2 moves on to 2 + 2 +
        // 16 = 20. A length under 2 would not get past its own length field, so it ends the
        // search.
        i += 2 + length;
    }
    return false;
}

// "P1" to "P6", then width and height as decimal text, with comments.
bool pnm_size(const unsigned char* d, std::size_t n, std::uint32_t* w, std::uint32_t* h)
{
    std::size_t i = 2;
    std::uint32_t values[2] = {0, 0};
    for (std::uint32_t& value : values) {
        for (;;) {
            while (i < n && std::isspace(d[i])) {
                ++i;
            }
            // A comment runs to the end of its line. The newline is then skipped as white space on
            // the next turn, and any further comment is skipped the same way.
            if (i < n && d[i] == '#') {
                while (i < n && d[i] != '\n') {
                    ++i;
                }
                continue;
            }
            break;
        }
        if (i >= n || !std::isdigit(d[i])) {
            return false;
        }
        std::uint64_t v = 0;
        while (i < n && std::isdigit(d[i])) {
            v = v * 10 + static_cast<std::uint64_t>(d[i] - '0');
            // Kept in 64 bits so that overflow shows: 4294967295 fits, while 4294967296 fails at
            // its last digit.
            if (v > 0xFFFFFFFFu) {
                return false;
            }
            ++i;
        }
        value = static_cast<std::uint32_t>(v);
    }
    *w = values[0];
    *h = values[1];
    return true;
}

// A TIFF's first directory: its ImageWidth and ImageLength entries, each a
// SHORT or a LONG, in the byte order the header names. BigTIFF is not read.
bool tiff_size(const unsigned char* d, std::size_t n, std::uint32_t* w, std::uint32_t* h)
{
    if (n < 8) {
        return false;
    }
    const bool little = d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0;
    const bool big = d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42;
    if (!little && !big) {
        return false;
    }
    const auto read16 = [little](const unsigned char* p) { return little ? little16(p) : big16(p); };
    const auto read32 = [little](const unsigned char* p) { return little ? little32(p) : big32(p); };
    constexpr std::uint32_t kImageWidth = 256;
    constexpr std::uint32_t kImageLength = 257;
    constexpr std::uint32_t kShort = 3;
    constexpr std::uint32_t kLong = 4;
    constexpr std::size_t kEntrySize = 12;
    const std::uint32_t directory = read32(d + 4);
    // The directory > n test comes before n - directory, so the unsigned subtraction cannot wrap;
    // the 2 bytes are the entry count.
    if (directory > n || n - directory < 2) {
        return false;
    }
    const std::uint32_t entries = read16(d + directory);
    bool found_w = false;
    bool found_h = false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Each 12-byte entry holds a tag, a type, a count and, at 8, the value. The same two-step
        // test keeps at within the bytes.
        const std::size_t at = directory + 2 + static_cast<std::size_t>(i) * kEntrySize;
        if (at > n || n - at < kEntrySize) {
            return false;
        }
        const std::uint32_t tag = read16(d + at);
        const std::uint32_t type = read16(d + at + 2);
        const std::uint32_t count = read32(d + at + 4);
        // Only single-value width and height entries count. A later one replaces an earlier one,
        // and one whose type is neither SHORT nor LONG fails the whole read.
        if ((tag != kImageWidth && tag != kImageLength) || count != 1) {
            continue;
        }
        std::uint32_t value = 0;
        if (type == kShort) {
            value = read16(d + at + 8);
        } else if (type == kLong) {
            value = read32(d + at + 8);
        } else {
            return false;
        }
        if (tag == kImageWidth) {
            *w = value;
            found_w = true;
        } else {
            *h = value;
            found_h = true;
        }
    }
    return found_w && found_h;
}

} // namespace

bool declared_size(const char* format, const unsigned char* data, std::size_t size, std::uint32_t* w,
                   std::uint32_t* h)
{
    // Any format name not listed gives false, as does a header its reader finds too short or
    // unreadable.
    if (std::strcmp(format, "PNG") == 0) {
        return png_size(data, size, w, h);
    }
    if (std::strcmp(format, "JPG") == 0) {
        return jpeg_size(data, size, w, h);
    }
    if (std::strcmp(format, "GIF") == 0) {
        return gif_size(data, size, w, h);
    }
    if (std::strcmp(format, "BMP") == 0) {
        return bmp_size(data, size, w, h);
    }
    if (std::strcmp(format, "TGA") == 0) {
        return tga_size(data, size, w, h);
    }
    if (std::strcmp(format, "PNM") == 0) {
        return pnm_size(data, size, w, h);
    }
    if (std::strcmp(format, "TIF") == 0) {
        return tiff_size(data, size, w, h);
    }
    return false;
}

bool sniffed_size(const unsigned char* data, std::size_t size, std::uint32_t* w, std::uint32_t* h)
{
    // Chosen by the leading bytes. Anything else goes to tiff_size, which refuses bytes without a
    // TIFF header; GIF and TGA are not recognised here.
    if (size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0) {
        return png_size(data, size, w, h);
    }
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return jpeg_size(data, size, w, h);
    }
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        return bmp_size(data, size, w, h);
    }
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') {
        return pnm_size(data, size, w, h);
    }
    return tiff_size(data, size, w, h);
}

std::string too_large_reason(bool size_known, std::uint32_t w, std::uint32_t h)
{
    const std::string limit = "the largest picture SDL can hold is " + std::to_string(kLargestPictureWidth) + " \xC3\x97 "
                              + std::to_string(kLargestPictureHeight);
    // Without a known size only the limit is given; with one, the picture's size goes in front of
    // it.
    if (!size_known) {
        return limit;
    }
    return std::to_string(w) + " \xC3\x97 " + std::to_string(h) + " pixels; " + limit;
}

std::string too_large_to_hold_reason(std::uint32_t w, std::uint32_t h)
{
    return std::to_string(w) + " \xC3\x97 " + std::to_string(h) + " pixels; too many for SDL to hold in memory";
}

bool read_png_header(const unsigned char* data, std::size_t size, png_header* header)
{
    *header = png_header{};
    // The size needs only 24 bytes and the IHDR type; the signature is checked only for whole.
    if (size < kPngSizeEnd || std::memcmp(data + 12, "IHDR", 4) != 0) {
        return false;
    }
    header->w = big32(data + 16);
    header->h = big32(data + 20);
    // whole also wants the 29 bytes and a chunk length of 13. The bit depth, colour type and
    // interlace byte are then at 24, 25 and 28, after the width and height.
    header->whole = size >= kPngHeaderEnd && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0
                    && big32(data + 8) == kPngHeaderLength;
    if (header->whole) {
        header->bit_depth = data[24];
        header->colour_type = data[25];
        header->interlaced = data[28] != 0;
    }
    return true;
}

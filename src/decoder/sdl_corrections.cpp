// SPDX-License-Identifier: MIT
// The correction reads the few header bytes it needs and changes the surface
// only where the header shows SDL_image's known fault.
#include "decoder/sdl_corrections.h"

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t big32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
           | static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// SDL_image makes an ILBM's surface as wide as its padded rows (a multiple
// of 16); the bitmap header's width is the picture's.
void correct_ilbm_width(const unsigned char* d, std::size_t n, SDL_Surface* picture)
{
    constexpr std::size_t kFormHeader = 12; // "FORM", size, "ILBM" or "PBM "
    if (n < kFormHeader || std::memcmp(d, "FORM", 4) != 0) {
        return;
    }
    std::size_t at = kFormHeader;
    while (at + 8 <= n) {
        const std::uint32_t length = big32(d + at + 4);
        if (std::memcmp(d + at, "BMHD", 4) == 0) {
            if (length < 2 || at + 10 > n) {
                return;
            }
            const int width = d[at + 8] << 8 | d[at + 9];
            if (width > 0 && width < picture->w) {
                picture->w = width;
            }
            return;
        }
        at += 8 + static_cast<std::size_t>(length) + (length & 1);
    }
}

} // namespace

void correct_sdl_picture(const char* format, const unsigned char* data, std::size_t size, SDL_Surface* picture)
{
    if (std::strcmp(format, "LBM") == 0) {
        correct_ilbm_width(data, size, picture);
    }
}

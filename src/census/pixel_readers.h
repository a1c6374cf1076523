// SPDX-License-Identifier: MIT
// Reading pixels for the census: a raw value from a row's bytes, and its
// red, green, blue and alpha by the picture's format or palette. Inline, as
// the scanner reads every pixel through them; counting is elsewhere.
#ifndef OMBRIX_PIXEL_READERS_H
#define OMBRIX_PIXEL_READERS_H

#include <SDL.h>
#include <cstdint>

namespace census_internal {

constexpr std::uint8_t kOpaque = 0xFF;

// One channel of a raw value: mask, shift down, shift up by the loss, low 8
// bits. SDL stores the loss of a channel wider than 8 bits as 8 - width in an
// unsigned byte (a 10-bit channel has loss 254); such a channel keeps its top
// 8 bits instead of an undefined shift.
struct channel {
    std::uint32_t mask;
    std::uint8_t shift;
    int up;   // left shift for channels of 8 bits or fewer
    int down; // right shift for wider channels
};

inline channel channel_of(std::uint32_t mask, std::uint8_t shift, std::uint8_t loss)
{
    const int signed_loss = static_cast<std::int8_t>(loss);
    channel c;
    c.mask = shift < 32 && signed_loss > -32 && signed_loss < 32 ? mask : 0;
    c.shift = shift < 32 ? shift : 0;
    c.up = signed_loss > 0 && signed_loss < 32 ? signed_loss : 0;
    c.down = signed_loss < 0 && signed_loss > -32 ? -signed_loss : 0;
    return c;
}

inline std::uint32_t split(std::uint32_t value, const channel& c)
{
    const std::uint32_t bits = (value & c.mask) >> c.shift;
    return static_cast<std::uint8_t>((bits << c.up) >> c.down);
}

// The raw value of one pixel, as surface::get_pixel reads it, without its
// per-pixel warning: census_lines prints those for the whole picture at once.
template <int Bytes>
inline std::uint32_t raw_pixel(const Uint8* p)
{
    if (Bytes == 1) {
        return *p;
    }
    if (Bytes == 2) {
        Uint16 word;
        __builtin_memcpy(&word, p, sizeof word);
        return word;
    }
    if (Bytes == 3) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
               | static_cast<std::uint32_t>(p[2]) << 16;
    }
    if (Bytes == 4) {
        Uint32 word;
        __builtin_memcpy(&word, p, sizeof word);
        return word;
    }
    return 0;
}

// A one-byte picture holds palette indices unless its masks describe a real
// layout within its eight bits (XV thumbnails are 3-3-2). SDL gives every
// 8-bit surface a palette, and SDL_image labels grey PNGs with masks wider
// than the pixel: those read through their palette.
inline bool reads_through_palette(const SDL_PixelFormat& format)
{
    if (format.BytesPerPixel != 1 || format.palette == nullptr) {
        return false;
    }
    const std::uint32_t masks = format.Rmask | format.Gmask | format.Bmask;
    return masks == 0 || (masks & ~std::uint32_t{0xFF}) != 0;
}

// The colour of a raw value as 24-bit RGB.
struct colour_reader {
    channel red, green, blue;
    const SDL_Palette* palette;
    std::uint32_t palette_size;

    explicit colour_reader(const SDL_PixelFormat& format)
        : red(channel_of(format.Rmask, format.Rshift, format.Rloss)),
          green(channel_of(format.Gmask, format.Gshift, format.Gloss)),
          blue(channel_of(format.Bmask, format.Bshift, format.Bloss)),
          palette(reads_through_palette(format) ? format.palette : nullptr),
          palette_size(palette != nullptr ? static_cast<std::uint32_t>(palette->ncolors) : 0)
    {
    }

    std::uint32_t rgb(std::uint32_t value) const
    {
        if (palette != nullptr) {
            if (value >= palette_size) {
                return 0; // an index past the palette names no colour: black
            }
            const SDL_Color& c = palette->colors[value];
            return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b;
        }
        return split(value, red) << 16 | split(value, green) << 8 | split(value, blue);
    }
};

// The common layouts (every 24- and 32-bit picture SDL_image makes): three
// whole bytes, no palette. Their split is a shift and a mask per channel.
struct byte_reader {
    unsigned red_shift, green_shift, blue_shift;

    static bool fits(const SDL_PixelFormat& format)
    {
        return !reads_through_palette(format) && format.Rloss == 0 && format.Gloss == 0 && format.Bloss == 0
               && format.Rshift < 32 && format.Gshift < 32 && format.Bshift < 32
               && format.Rmask == std::uint32_t{0xFF} << format.Rshift
               && format.Gmask == std::uint32_t{0xFF} << format.Gshift
               && format.Bmask == std::uint32_t{0xFF} << format.Bshift;
    }

    explicit byte_reader(const SDL_PixelFormat& format)
        : red_shift(format.Rshift), green_shift(format.Gshift), blue_shift(format.Bshift)
    {
    }

    byte_reader(unsigned red, unsigned green, unsigned blue) : red_shift(red), green_shift(green), blue_shift(blue)
    {
    }

    std::uint32_t rgb(std::uint32_t value) const
    {
        return (value >> red_shift & 0xFF) << 16 | (value >> green_shift & 0xFF) << 8 | (value >> blue_shift & 0xFF);
    }
};

// The alpha of a raw value: 0 for the colour key when keyed, opaque without
// an alpha channel.
inline std::uint8_t alpha_of(const SDL_PixelFormat& format, bool keyed, std::uint32_t value)
{
    if (keyed && value == format.colorkey) {
        return 0;
    }
    if (format.Amask == 0) {
        return kOpaque;
    }
    return static_cast<std::uint8_t>(split(value, channel_of(format.Amask, format.Ashift, format.Aloss)));
}

} // namespace census_internal

#endif

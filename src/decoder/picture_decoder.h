// SPDX-License-Identifier: MIT
// The interface every picture decoder of the program's own shares, and the
// table that chooses one: a decoder reads a picture's bytes and yields its
// rows, top to bottom, to a row sink, in the pixel layout SDL_image would have
// given the picture. Pictures no decoder here takes go through SDL_image.
#ifndef OMBRIX_PICTURE_DECODER_H
#define OMBRIX_PICTURE_DECODER_H

#include <SDL.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The layout of the rows a decoder yields: the surface SDL_image would have
// made of the picture (its flags, pixel size, masks, colour key, surface
// alpha and palette), so that the census's warning lines and the window's
// crop stay what they are with SDL_image. A picture SDL_image cannot read is
// given as 32-bit pixels (see row_format_rgba32).
struct row_format {
    std::int64_t w;
    std::int64_t h;
    std::uint32_t flags;          // SDL_SRCCOLORKEY, SDL_SRCALPHA as SDL_image sets them
    int bits_per_pixel;           // 8, 15, 16, 24 or 32
    int bytes_per_pixel;          // 1, 2, 3 or 4
    std::uint32_t rmask, gmask, bmask, amask;
    std::uint32_t colorkey;
    std::uint8_t alpha;           // the surface's per-surface alpha
    int ncolors;                  // -1: no palette
    SDL_Color colours[256];
};

// A 32-bit layout with red in the lowest byte of a little-endian pixel
// (bytes R, G, B, A in memory) and alpha when has_alpha. Inline, so that the
// decoder modules (loaded at run time) need nothing of the executable's.
inline row_format row_format_rgba32(std::int64_t w, std::int64_t h, bool has_alpha)
{
    row_format format;
    std::memset(&format, 0, sizeof format);
    format.w = w;
    format.h = h;
    format.flags = has_alpha ? SDL_SRCALPHA : 0;
    format.bits_per_pixel = 32;
    format.bytes_per_pixel = 4;
    format.rmask = 0x000000FF;
    format.gmask = 0x0000FF00;
    format.bmask = 0x00FF0000;
    format.amask = has_alpha ? 0xFF000000 : 0;
    format.alpha = 255;
    format.ncolors = -1;
    return format;
}
// The layout of a surface, for a picture of w x h pixels.
row_format row_format_of(const SDL_Surface& surface, std::int64_t w, std::int64_t h);
// A 1 x 1 surface of this layout (palette, colour key and alpha included), so
// that SDL's own code fills in shifts and losses; null when SDL refuses it.
SDL_Surface* row_format_surface(const row_format& format);

// Where a decoder's output goes. Each call returns false to stop the decoder
// (the sink ran out of memory or was told to stop); the decoder then returns
// false at once, and why is set by the sink, not by the decoder.
struct row_sink {
    // The layout, once the picture's header is read, before any row. Called
    // again when a decoder starts the picture over (a faster reader gave up
    // on it): the rows before are then forgotten and come again from row 0.
    bool (*begin)(void* context, const row_format& format);
    // Rows [y, y + count): row y + i starts at rows[i] and holds
    // w * bytes_per_pixel bytes in the layout given to begin. Rows come in
    // order, each once after each begin; the pointers are valid only during
    // the call.
    bool (*rows)(void* context, std::int64_t y, int count, const unsigned char* const* rows);
    void* context;
};

// Decodes into sink. False with *why set when the picture is damaged or cut,
// or not set (empty) when the sink stopped it.
using picture_decode_function = bool (*)(const unsigned char* data, std::size_t size, const row_sink& sink,
                                         std::string* why);

struct picture_decoder {
    const char* name; // the format, for messages and tests: "PNG", "JPEG", ...
    // True when this decoder takes these bytes (a signature check, and any
    // header test that tells whether SDL_image would read the picture right).
    bool (*recognises)(const unsigned char* data, std::size_t size);
    picture_decode_function decode;
};

// The decoders of the table, each in a file of its own.
extern const picture_decoder png_picture_decoder;
extern const picture_decoder jpeg_picture_decoder;

// The first decoder of the table that recognises the bytes, or null when
// SDL_image is to decode them.
const picture_decoder* find_picture_decoder(const unsigned char* data, std::size_t size);

#endif

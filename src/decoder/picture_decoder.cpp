// SPDX-License-Identifier: MIT
// The table of the program's own picture decoders, tried in order. Each
// format's decoder lives in a file of its own (AVIF, HEIF and JPEG XL decode
// in modules, loaded only when needed: module_decoders.h); a format with no
// entry here is decoded by SDL_image.
#include "decoder/picture_decoder.h"

#include "decoder/gif_decoder.h"
#include "decoder/icon_decoder.h"
#include "decoder/jpeg_cmyk_decoder.h"
#include "decoder/module_decoders.h"
#include "decoder/pcx_decoder.h"
#include "decoder/pnm_decoder.h"
#include "decoder/tga_decoder.h"
#include "decoder/tiff_decoder.h"
#include "decoder/webp_decoder.h"

#include <cstring>

namespace {

// One entry per format, in the order they are tried.
const picture_decoder* const kDecoders[] = {
    &png_picture_decoder,
    // Before the JPEG decoder, which gives four-component JPEG as SDL_image does.
    &kJpegCmykDecoder,
    &jpeg_picture_decoder,
    &kWebpDecoder,
    &kTiffDecoder,
    &kGifDecoder,
    &kPnmDecoder,
    &kIcoDecoder,
    &kCurDecoder,
    &kAvifDecoder,
    &kHeifDecoder,
    &kJxlDecoder,
    &kPcxDecoder,
    // No signature: taken only where SDL_image would choose its TGA loader.
    &kTgaDecoder,
    nullptr, // the end of the table
};

} // namespace

row_format row_format_of(const SDL_Surface& surface, std::int64_t w, std::int64_t h)
{
    const SDL_PixelFormat& f = *surface.format;
    row_format format;
    std::memset(&format, 0, sizeof format);
    format.w = w;
    format.h = h;
    format.flags = surface.flags;
    format.bits_per_pixel = f.BitsPerPixel;
    format.bytes_per_pixel = f.BytesPerPixel;
    format.rmask = f.Rmask;
    format.gmask = f.Gmask;
    format.bmask = f.Bmask;
    format.amask = f.Amask;
    format.colorkey = f.colorkey;
    format.alpha = f.alpha;
    format.ncolors = -1;
    if (f.palette != nullptr) {
        const int n = f.palette->ncolors;
        format.ncolors = n < 0 ? 0 : (n > 256 ? 256 : n);
        std::memcpy(format.colours, f.palette->colors, static_cast<std::size_t>(format.ncolors) * sizeof(SDL_Color));
    }
    return format;
}

SDL_Surface* row_format_surface(const row_format& format)
{
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, format.bits_per_pixel, format.rmask,
                                                format.gmask, format.bmask, format.amask);
    if (surface == nullptr) {
        return nullptr;
    }
    SDL_PixelFormat* f = surface->format;
    if (format.ncolors >= 0 && f->palette != nullptr) {
        const int n = format.ncolors < f->palette->ncolors ? format.ncolors : f->palette->ncolors;
        std::memcpy(f->palette->colors, format.colours, static_cast<std::size_t>(n) * sizeof(SDL_Color));
        f->palette->ncolors = n;
    }
    // SDL derives shifts and losses from the masks; a layout whose masks
    // reach past its pixel (SDL_image's grey with alpha) keeps the masks given.
    f->Rmask = format.rmask;
    f->Gmask = format.gmask;
    f->Bmask = format.bmask;
    f->Amask = format.amask;
    SDL_SetColorKey(surface, format.flags & SDL_SRCCOLORKEY, format.colorkey);
    SDL_SetAlpha(surface, format.flags & SDL_SRCALPHA, format.alpha);
    return surface;
}

const picture_decoder* find_picture_decoder(const unsigned char* data, std::size_t size)
{
    for (const picture_decoder* decoder : kDecoders) {
        if (decoder == nullptr) {
            break;
        }
        if (decoder->recognises(data, size)) {
            return decoder;
        }
    }
    return nullptr;
}

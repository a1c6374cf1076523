// SPDX-License-Identifier: MIT
// The table of the program's own picture decoders, tried in order. Each
// format's decoder lives in a file of its own; a format with no entry here
// is decoded by SDL_image.
#include "decoder/picture_decoder.h"

#include "decoder/avif_decoder.h"
#include "decoder/gif_decoder.h"
#include "decoder/heif_decoder.h"
#include "decoder/icon_decoder.h"
#include "decoder/jpeg_cmyk_decoder.h"
#include "decoder/jxl_decoder.h"
#include "decoder/pcx_decoder.h"
#include "decoder/pnm_decoder.h"
#include "decoder/tiff_decoder.h"
#include "decoder/webp_decoder.h"

#include <cstring>

namespace {

// One entry per format, in the order they are tried.
const picture_decoder* const kDecoders[] = {
    &kWebpDecoder,
    &kTiffDecoder,
    &kGifDecoder,
    &kJpegCmykDecoder,
    &kPnmDecoder,
    &kIconDecoder,
    &kAvifDecoder,
    &kHeifDecoder,
    &kJxlDecoder,
    &kPcxDecoder,
    nullptr, // the end of the table
};

} // namespace

row_format row_format_rgba32(std::int64_t w, std::int64_t h, bool has_alpha)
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

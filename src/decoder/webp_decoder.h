// SPDX-License-Identifier: MIT
// WebP pictures SDL_image cannot read: lossless (VP8L) and extended (VP8X:
// alpha, animation, metadata), decoded with libwebp. An animation gives its
// first frame on the canvas. Plain lossy WebP stays with SDL_image.
#ifndef OMBRIX_WEBP_DECODER_H
#define OMBRIX_WEBP_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kWebpDecoder;

#endif

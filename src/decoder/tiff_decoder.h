// SPDX-License-Identifier: MIT
// TIFF pictures SDL_image refuses or darkens: BigTIFF, unusual sample sizes,
// 16-bit palettes, floating-point samples and alpha, read with libtiff. The
// TIFFs SDL_image reads right stay with it.
#ifndef OMBRIX_TIFF_DECODER_H
#define OMBRIX_TIFF_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kTiffDecoder;

#endif

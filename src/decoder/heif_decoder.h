// SPDX-License-Identifier: MIT
// HEIF and HEIC still pictures, which SDL_image does not recognise, read
// with libheif: the primary image.
#ifndef OMBRIX_HEIF_DECODER_H
#define OMBRIX_HEIF_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kHeifDecoder;

#endif

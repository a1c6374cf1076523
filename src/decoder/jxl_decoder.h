// SPDX-License-Identifier: MIT
// JPEG XL pictures, which SDL_image does not recognise, read with libjxl:
// the first frame.
#ifndef OMBRIX_JXL_DECODER_H
#define OMBRIX_JXL_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kJxlDecoder;

#endif

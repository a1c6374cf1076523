// SPDX-License-Identifier: MIT
// JPEG pictures in CMYK or YCCK, converted to RGB with libjpeg-turbo. Every
// other JPEG stays with SDL_image.
#ifndef OMBRIX_JPEG_CMYK_DECODER_H
#define OMBRIX_JPEG_CMYK_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kJpegCmykDecoder;

#endif

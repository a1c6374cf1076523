// SPDX-License-Identifier: MIT
// TGA pictures SDL_image refuses or misreads: grey with alpha, rows stored
// right to left (15/16-bit colours too), colour maps not starting at entry 0. TGA has no signature: like SDL_image, the caller tries it only for a
// file named .tga. Every other TGA stays with SDL_image.
#ifndef OMBRIX_TGA_DECODER_H
#define OMBRIX_TGA_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kTgaDecoder;

#endif

// SPDX-License-Identifier: MIT
// GIF pictures whose first frame covers only part of the logical screen,
// composed on the screen with giflib. Every other GIF stays with SDL_image.
#ifndef OMBRIX_GIF_DECODER_H
#define OMBRIX_GIF_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kGifDecoder;

#endif

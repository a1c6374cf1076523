// SPDX-License-Identifier: MIT
// 24-bit PCX pictures (three 8-bit planes) whose lines are padded past the
// picture's width, which SDL_image reads with its planes out of step, and
// 1-bit PCX, which it shows in the header's palette with its pixels out of
// place. Every other PCX stays with SDL_image.
#ifndef OMBRIX_PCX_DECODER_H
#define OMBRIX_PCX_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kPcxDecoder;

#endif

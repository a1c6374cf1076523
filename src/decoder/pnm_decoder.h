// SPDX-License-Identifier: MIT
// PGM and PPM pictures with samples past 255, which SDL_image refuses: the
// high byte of each 16-bit sample. Every other PNM stays with SDL_image.
#ifndef OMBRIX_PNM_DECODER_H
#define OMBRIX_PNM_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kPnmDecoder;

#endif

// SPDX-License-Identifier: MIT
// Icons and cursors whose chosen entry is a PNG picture or 24-bit pixels,
// which SDL_image refuses. Every other icon stays with SDL_image.
#ifndef OMBRIX_ICON_DECODER_H
#define OMBRIX_ICON_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kIcoDecoder;
extern const picture_decoder kCurDecoder;

#endif

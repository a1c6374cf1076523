// SPDX-License-Identifier: MIT
// AVIF still pictures, which SDL_image does not recognise, read with
// libavif: the primary image (an image sequence gives its first frame).
#ifndef OMBRIX_AVIF_DECODER_H
#define OMBRIX_AVIF_DECODER_H

#include "decoder/picture_decoder.h"

extern const picture_decoder kAvifDecoder;

#endif

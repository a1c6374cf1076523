// SPDX-License-Identifier: MIT
// AVIF still pictures, which SDL_image does not recognise, read with
// libavif: the primary image (an image sequence gives its first frame).
// Compiled into the AVIF module, which the decoder process loads only for an
// AVIF picture; its signature check is in module_decoders.h.
#ifndef OMBRIX_AVIF_DECODER_H
#define OMBRIX_AVIF_DECODER_H

#include "decoder/picture_decoder.h"

bool decode_avif(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why);

#endif

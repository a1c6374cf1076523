// SPDX-License-Identifier: MIT
// HEIF and HEIC still pictures, which SDL_image does not recognise, read
// with libheif: the primary image. Compiled into the HEIF module, which the
// decoder process loads only for a HEIF picture; its signature check is in
// module_decoders.h.
#ifndef OMBRIX_HEIF_DECODER_H
#define OMBRIX_HEIF_DECODER_H

#include "decoder/picture_decoder.h"

bool decode_heif(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why);

#endif

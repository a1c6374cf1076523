// SPDX-License-Identifier: MIT
// JPEG XL pictures, which SDL_image does not recognise, read with libjxl:
// the first frame. Compiled into the JPEG XL module, which the decoder
// process loads only for a JPEG XL picture; its signature check is in
// module_decoders.h.
#ifndef OMBRIX_JXL_DECODER_H
#define OMBRIX_JXL_DECODER_H

#include "decoder/picture_decoder.h"

bool decode_jxl(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why);

#endif

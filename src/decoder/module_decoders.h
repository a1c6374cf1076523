// SPDX-License-Identifier: MIT
// The table entries of the decoders kept in modules (AVIF, HEIF, JPEG XL):
// their signature checks are here, in the executable, so the table chooses
// a decoder without loading anything; their libraries (and those libraries'
// start-up costs) are loaded only in a decoder process whose picture needs
// them. The decoding itself is in the modules (avif_decoder.h, ...).
#ifndef OMBRIX_MODULE_DECODERS_H
#define OMBRIX_MODULE_DECODERS_H

#include "decoder/picture_decoder.h"

#include <string>

extern const picture_decoder kAvifDecoder;
extern const picture_decoder kHeifDecoder;
extern const picture_decoder kJxlDecoder;

// True when decoder's decoding is in a module.
bool decoder_in_module(const picture_decoder& decoder);
// Makes decoder's decode callable: loads its module from the folders found
// from the running executable, once, when it is one of the entries above;
// nothing for any other decoder. False with *error set (the loader's words)
// when the module cannot be loaded; decode then fails with no rows. Call it
// before confinement: loading opens files.
bool load_decoder_module(const picture_decoder& decoder, std::string* error);

#endif

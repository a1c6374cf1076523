// SPDX-License-Identifier: MIT
// What a decoder module (a shared object the decoder process loads at run
// time) exports: one C function of no arguments that returns the module's
// decode function. The modules' entry files define it; the loader finds it
// by name. Nothing here loads anything.
#ifndef OMBRIX_DECODER_MODULE_H
#define OMBRIX_DECODER_MODULE_H

#include "decoder/picture_decoder.h"

// The type of a module's entry.
using decoder_module_entry = picture_decode_function (*)();

// The entries' names, one per module.
constexpr char kAvifModuleEntry[] = "ombrix_avif_decoder";
constexpr char kHeifModuleEntry[] = "ombrix_heif_decoder";
constexpr char kJxlModuleEntry[] = "ombrix_jxl_decoder";

#endif

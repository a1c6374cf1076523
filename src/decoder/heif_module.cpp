// SPDX-License-Identifier: MIT
// The HEIF module's entry: the one symbol ombrix-heif.so exports, which hands
// the decoder process the HEIF decode function (libheif is linked here only).
#include "decoder/heif_decoder.h"
#include "decoder/decoder_module.h"

#include <type_traits>

// Exported by name; everything else in the module is hidden.
extern "C" __attribute__((visibility("default"))) picture_decode_function ombrix_heif_decoder()
{
    return decode_heif;
}

static_assert(std::is_same<decltype(&ombrix_heif_decoder), decoder_module_entry>::value,
              "the entry has the type the loader calls it by");

// SPDX-License-Identifier: MIT
// The AVIF module's entry: the one symbol ombrix-avif.so exports, which hands
// the decoder process the AVIF decode function (libavif is linked here only).
#include "decoder/avif_decoder.h"
#include "decoder/decoder_module.h"

#include <type_traits>

// Exported by name; everything else in the module is hidden.
extern "C" __attribute__((visibility("default"))) picture_decode_function ombrix_avif_decoder()
{
    return decode_avif;
}

static_assert(std::is_same<decltype(&ombrix_avif_decoder), decoder_module_entry>::value,
              "the entry has the type the loader calls it by");

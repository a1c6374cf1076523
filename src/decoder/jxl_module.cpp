// SPDX-License-Identifier: MIT
// The JPEG XL module's entry: the one symbol ombrix-jxl.so exports, which hands
// the decoder process the JPEG XL decode function (libjxl is linked here only).
#include "decoder/jxl_decoder.h"
#include "decoder/decoder_module.h"

#include <type_traits>

// Exported by name; everything else in the module is hidden.
extern "C" __attribute__((visibility("default"))) picture_decode_function ombrix_jxl_decoder()
{
    return decode_jxl;
}

static_assert(std::is_same<decltype(&ombrix_jxl_decoder), decoder_module_entry>::value,
              "the entry has the type the loader calls it by");

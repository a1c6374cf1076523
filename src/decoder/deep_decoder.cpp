// SPDX-License-Identifier: MIT
// The table of deep decoders, tried in order; each format's lives beside its
// 8-bit decoder (PNG in a file of its own, since png_decoder.cpp is set up
// as SDL_image sets libpng up).
#include "decoder/deep_decoder.h"

namespace {

const deep_picture_decoder* const kDeepDecoders[] = {
    &kPngDeepDecoder,
    &kTiffDeepDecoder,
    &kPnmDeepDecoder,
};

} // namespace

const deep_picture_decoder* find_deep_decoder(const unsigned char* data, std::size_t size)
{
    for (const deep_picture_decoder* decoder : kDeepDecoders) {
        if (decoder->recognises(data, size)) {
            return decoder;
        }
    }
    return nullptr;
}

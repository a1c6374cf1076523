// SPDX-License-Identifier: MIT
// The decoders of 16-bit samples for --deep: a second reading of a PNG, TIFF
// or PNM picture whose samples have 16 bits, yielding rows of 16-bit red,
// green, blue and alpha for the deep census. The 8-bit rows, the window's
// crop and every other format stay with picture_decoder.h's decoders.
#ifndef OMBRIX_DEEP_DECODER_H
#define OMBRIX_DEEP_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>

// Where a deep decoder's rows go. Each call returns false to stop the
// decoder, which then returns false at once with *why left empty.
struct deep_sink {
    // The picture's size, once its header is read; called once, before any row.
    bool (*begin)(void* context, std::int64_t w, std::int64_t h);
    // Rows [y, y + count): row y + i at rows[i], w pixels of four samples
    // (red, green, blue, alpha; 65535 where the picture has no alpha), each
    // 0 to 65535. Rows come in order, each once; valid only during the call.
    bool (*rows)(void* context, std::int64_t y, int count, const std::uint16_t* const* rows);
    void* context;
};

struct deep_picture_decoder {
    const char* name; // "PNG", "TIF", "PNM"
    // True when the bytes are a picture of this format with 16-bit samples.
    bool (*recognises)(const unsigned char* data, std::size_t size);
    // Decodes into sink. False with *why set when the picture is damaged or
    // cut, or empty when the sink stopped it.
    bool (*decode)(const unsigned char* data, std::size_t size, const deep_sink& sink, std::string* why);
};

extern const deep_picture_decoder kPngDeepDecoder;
extern const deep_picture_decoder kTiffDeepDecoder;
extern const deep_picture_decoder kPnmDeepDecoder;

// The deep decoder that recognises the bytes, or null: a picture of 8-bit
// (or fewer) samples, or of a format with no deep decoder.
const deep_picture_decoder* find_deep_decoder(const unsigned char* data, std::size_t size);

#endif

// SPDX-License-Identifier: MIT
// The deep decoders (--deep's 16-bit PNG, TIFF and PNM readers) on arbitrary
// bytes: whichever recognises them decodes into a sink that checks every row
// (in order, each once, every sample readable) or refuses with a reason.
#include "decoder/deep_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Pictures larger than this are stopped by the sink, as running out of
// memory would.
constexpr std::int64_t kLargestPixels = std::int64_t{1} << 22;

struct checking_sink {
    std::int64_t w, h;
    bool begun;
    std::int64_t next_row;
    unsigned sum;
};

bool begin(void* context, std::int64_t w, std::int64_t h)
{
    checking_sink* s = static_cast<checking_sink*>(context);
    if (s->begun || w <= 0 || h <= 0) {
        std::abort(); // called twice, or a picture of no pixels
    }
    s->begun = true;
    s->w = w;
    s->h = h;
    return w <= kLargestPixels && h <= kLargestPixels && w * h <= kLargestPixels;
}

bool rows(void* context, std::int64_t y, int count, const std::uint16_t* const* given)
{
    checking_sink* s = static_cast<checking_sink*>(context);
    if (!s->begun || y != s->next_row || count < 1 || y + count > s->h) {
        std::abort(); // a row out of order, twice, or outside the picture
    }
    for (int i = 0; i < count; ++i) {
        for (std::int64_t k = 0; k < 4 * s->w; ++k) {
            s->sum += given[i][k]; // every sample must be readable
        }
    }
    s->next_row = y + count;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const deep_picture_decoder* decoder = find_deep_decoder(data, size);
    if (decoder == nullptr) {
        return 0;
    }
    checking_sink s = {0, 0, false, 0, 0};
    std::string why;
    const deep_sink sink = {begin, rows, &s};
    if (decoder->decode(data, size, sink, &why) && s.next_row != s.h) {
        std::abort(); // said it decoded, yet rows are missing
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// One of the program's own picture decoders on arbitrary bytes: whatever it
// recognises, it decodes into a sink that checks every row it is given (in
// order, inside the picture, each byte readable) or refuses with a reason.
// Built once per decoder; OMBRIX_FUZZ_DECODER names the table entry, and for
// a decoder kept in a module, OMBRIX_FUZZ_DECODE its decode function, linked
// in here directly (the entry's own would need the module loaded).
#include "decoder/picture_decoder.h"
#include "decoder/picture_limits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include OMBRIX_FUZZ_HEADER
#if defined(OMBRIX_FUZZ_DECODE)
#include "decoder/module_decoders.h"
#endif

namespace {

// Pictures larger than this are stopped by the sink, as running out of
// memory would: the fuzzer looks for faults, not for big allocations.
constexpr std::int64_t kLargestPixels = std::int64_t{1} << 22;

struct checking_sink {
    row_format format;
    bool begun;
    bool too_large; // the sink stopped the decoder
    std::int64_t next_row;
    unsigned sum;
};

bool begin(void* context, const row_format& format)
{
    checking_sink* s = static_cast<checking_sink*>(context);
    if (s->begun || format.w <= 0 || format.h <= 0 || format.bytes_per_pixel < 1 || format.bytes_per_pixel > 4) {
        std::abort(); // called twice, or a layout no surface can have
    }
    s->begun = true;
    s->format = format;
    // Each side first: their product could overflow.
    s->too_large = format.w > kLargestPixels || format.h > kLargestPixels || format.w * format.h > kLargestPixels;
    return !s->too_large;
}

bool rows(void* context, std::int64_t y, int count, const unsigned char* const* row)
{
    checking_sink* s = static_cast<checking_sink*>(context);
    if (!s->begun || y != s->next_row || count <= 0 || y + count > s->format.h) {
        std::abort(); // rows out of order, repeated, or outside the picture
    }
    const std::int64_t bytes = s->format.w * s->format.bytes_per_pixel;
    for (int i = 0; i < count; ++i) {
        for (std::int64_t x = 0; x < bytes; ++x) {
            s->sum += row[i][x]; // each byte must be there to be read
        }
    }
    s->next_row += count;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
#if defined(OMBRIX_FUZZ_DECODE)
    const picture_decoder decoder = {OMBRIX_FUZZ_DECODER.name, OMBRIX_FUZZ_DECODER.recognises, OMBRIX_FUZZ_DECODE};
#else
    const picture_decoder& decoder = OMBRIX_FUZZ_DECODER;
#endif
    if (!decoder.recognises(data, size)) {
        return 0;
    }
    // Some libraries allocate the whole picture before any row reaches the
    // sink (libjpeg keeps a progressive picture's coefficients whole): a
    // header declaring more pixels than the sink takes is left out, as the
    // decoder's address-space limit would stop it in the program.
    std::uint32_t declared_w = 0;
    std::uint32_t declared_h = 0;
    if (sniffed_size(data, size, &declared_w, &declared_h)
        && std::uint64_t{declared_w} * declared_h > static_cast<std::uint64_t>(kLargestPixels)) {
        return 0;
    }
    checking_sink state{};
    const row_sink sink{begin, rows, &state};
    std::string why;
    const bool decoded = decoder.decode(data, size, sink, &why);
    if (decoded && state.next_row != state.format.h) {
        std::abort(); // said it was done with rows missing
    }
    if (!decoded && why.empty() && !state.too_large) {
        std::abort(); // refused without saying why, though the sink never stopped it
    }
    return 0;
}

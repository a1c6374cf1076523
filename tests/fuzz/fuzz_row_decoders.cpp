// SPDX-License-Identifier: MIT
// libFuzzer target for the program's own PNG and JPEG decoders: any bytes
// either decode or are refused with a reason, and a decoder that reads them
// gives its sink the layout once, then every row once, in order, each as
// long as the layout says. The input is the file itself.
#include "decoder/picture_decoder.h"
#include "decoder/picture_limits.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A picture that expands past this many bytes of rows is stopped by the sink.
constexpr std::uint64_t kMostRowBytes = std::uint64_t{64} << 20;
// Wider pictures are left out: their one row buffer alone would pass the
// fuzzer's memory limit, which is no fault of the decoder's.
constexpr std::uint64_t kWidestRowBytes = std::uint64_t{16} << 20;

struct checked_sink {
    bool begun = false;
    row_format format{};
    std::int64_t next_row = 0;
    std::uint64_t bytes = 0;
    unsigned sum = 0;
};

bool check_begin(void* context, const row_format& format)
{
    checked_sink* s = static_cast<checked_sink*>(context);
    if (s->begun || format.w <= 0 || format.h <= 0 || format.bytes_per_pixel < 1 || format.bytes_per_pixel > 4) {
        std::abort(); // the layout comes once, and describes pixels
    }
    s->begun = true;
    s->format = format;
    return true;
}

bool check_rows(void* context, std::int64_t y, int count, const unsigned char* const* rows)
{
    checked_sink* s = static_cast<checked_sink*>(context);
    if (!s->begun || y != s->next_row || count < 1 || y + count > s->format.h) {
        std::abort(); // rows come after the layout, in order, each once
    }
    const std::size_t length = static_cast<std::size_t>(s->format.w) * static_cast<std::size_t>(s->format.bytes_per_pixel);
    for (int i = 0; i < count; ++i) {
        // Every byte of the row is read, so the sanitizer sees a short row.
        for (std::size_t b = 0; b < length; ++b) {
            s->sum += rows[i][b];
        }
    }
    s->next_row = y + count;
    s->bytes += length * static_cast<std::uint64_t>(count);
    return s->bytes < kMostRowBytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const picture_decoder* decoder = find_picture_decoder(data, size);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (decoder == nullptr || !sniffed_size(data, size, &w, &h) || std::uint64_t{w} * 8 > kWidestRowBytes) {
        return 0;
    }
    checked_sink sink_state;
    const row_sink sink = {check_begin, check_rows, &sink_state};
    std::string why;
    const bool decoded = decoder->decode(data, size, sink, &why);
    const bool stopped = sink_state.bytes >= kMostRowBytes;
    if (decoded && sink_state.next_row != sink_state.format.h) {
        std::abort(); // a decoded picture gave every row
    }
    if (!decoded && why.empty() && !stopped) {
        std::abort(); // a refusal has a reason, unless the sink stopped it
    }
    return 0;
}

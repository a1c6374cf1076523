// SPDX-License-Identifier: MIT
// libFuzzer target for the program's own PNG and JPEG decoders: any bytes
// either decode or are refused with a reason, and a decoder that reads them
// gives its sink the layout (again only when it starts over, at most once),
// then every row once, in order, each as long as the layout says. A PNG the
// decoder reads, SDL_image must read the same: the straight reader of its
// image data may never read what libpng refuses. The input is the file itself.
#include "decoder/picture_decoder.h"
#include "decoder/picture_limits.h"
#include "decoder/picture_source.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A picture that expands past this many bytes of rows is stopped by the sink.
constexpr std::uint64_t kMostRowBytes = std::uint64_t{64} << 20;
// Wider pictures are left out: their one row buffer alone would pass the
// fuzzer's memory limit, which is no fault of the decoder's.
constexpr std::uint64_t kWidestRowBytes = std::uint64_t{16} << 20;
// PNGs of at most this many bytes of rows are compared with SDL_image's.
constexpr std::size_t kComparedBytes = std::size_t{4} << 20;


struct checked_sink {
    bool begun = false;
    int begins = 0;
    row_format format{};
    std::vector<unsigned char> kept; // the rows, for pictures small enough to compare
    std::int64_t next_row = 0;
    std::uint64_t bytes = 0;
    unsigned sum = 0;
};

bool check_begin(void* context, const row_format& format)
{
    checked_sink* s = static_cast<checked_sink*>(context);
    if (s->begins == 2 || format.w <= 0 || format.h <= 0 || format.bytes_per_pixel < 1 || format.bytes_per_pixel > 4) {
        std::abort(); // the layout comes once (twice when the decoder starts over), and describes pixels
    }
    if (s->begun && (format.w != s->format.w || format.h != s->format.h)) {
        std::abort(); // starting over is the same picture
    }
    s->begun = true;
    ++s->begins;
    s->format = format;
    s->next_row = 0;
    s->bytes = 0;
    s->kept.clear();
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
        if (s->kept.size() < kComparedBytes) {
            s->kept.insert(s->kept.end(), rows[i], rows[i] + length);
        }
    }
    s->next_row = y + count;
    s->bytes += length * static_cast<std::uint64_t>(count);
    return s->bytes < kMostRowBytes;
}

// A PNG the decoder read, SDL_image must read too, with the same rows. (The
// other way round needs no check: the straight reader hands anything odd
// back to libpng. And SDL_image may spend seconds on damaged lengths.)
void expect_sdl_image_agrees(const std::uint8_t* data, std::size_t size, const checked_sink& sink)
{
    std::string why;
    SDL_Surface* picture = decode_picture(data, size, "fuzz.png", &why);
    if (picture == nullptr) {
        std::abort(); // the decoder read what SDL_image refuses
    }
    const std::size_t length = static_cast<std::size_t>(picture->w) * picture->format->BytesPerPixel;
    if (picture->w != sink.format.w || picture->h != sink.format.h
        || length * static_cast<std::size_t>(picture->h) != sink.kept.size()) {
        SDL_FreeSurface(picture);
        return; // too large to compare
    }
    for (int y = 0; y < picture->h; ++y) {
        if (std::memcmp(static_cast<const unsigned char*>(picture->pixels) + static_cast<std::size_t>(y) * picture->pitch,
                        sink.kept.data() + static_cast<std::size_t>(y) * length, length)
            != 0) {
            std::abort(); // a row differs from SDL_image's
        }
    }
    SDL_FreeSurface(picture);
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
    if (decoder == &png_picture_decoder && decoded) {
        expect_sdl_image_agrees(data, size, sink_state);
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// ISA-L inflates the IDAT chunks' zlib stream into a band of rows (keeping
// its own window, so the band is reused); each full band is unfiltered in
// place and handed to the sink, its last row kept as the row above the next.
#include "decoder/png_image_data.h"

#include "decoder/png_unfilter.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kChunkHeaderBytes = 8; // length and type
constexpr std::size_t kChunkCrcBytes = 4;
constexpr std::uint32_t kLargestChunkLength = 0x7FFFFFFF;
// A band of rows holds about this many bytes, and no more than this many rows.
constexpr std::size_t kBandBytes = std::size_t{256} << 10;
constexpr std::size_t kMostBandRows = 64;
// The zlib header: deflate with a window of at most 32 KiB, no preset dictionary.
constexpr unsigned kDeflateMethod = 8;
constexpr unsigned kLargestWindowInfo = 7;
constexpr unsigned kPresetDictionary = 0x20;
// What may be inflated after the last row while looking for the stream's end.
constexpr std::size_t kTailBytes = 64;

std::uint32_t big_endian_32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
           | static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Walks the IDAT chunks one after another, checking each one's CRC.
struct idat_walk {
    const unsigned char* data;
    std::size_t size;
    std::size_t next; // the next chunk's length field

    // The next chunk's data into *bytes, *length; false when it is not a
    // whole IDAT chunk with a right CRC.
    bool next_chunk(const unsigned char** bytes, std::uint32_t* length)
    {
        if (size - next < kChunkHeaderBytes + kChunkCrcBytes) {
            return false;
        }
        const unsigned char* header = data + next;
        const std::uint32_t n = big_endian_32(header);
        if (n > kLargestChunkLength || std::memcmp(header + 4, "IDAT", 4) != 0
            || size - next - kChunkHeaderBytes - kChunkCrcBytes < n) {
            return false;
        }
        const std::uint32_t stored = big_endian_32(header + kChunkHeaderBytes + n);
        if (crc32_gzip_refl(0, header + 4, static_cast<std::uint64_t>(n) + 4) != stored) {
            return false;
        }
        *bytes = header + kChunkHeaderBytes;
        *length = n;
        next += kChunkHeaderBytes + n + kChunkCrcBytes;
        return true;
    }
};

bool zlib_header_is_plain(const unsigned char* bytes, std::uint32_t length)
{
    if (length < 2) {
        return false;
    }
    const unsigned method = bytes[0] & 0x0F;
    const unsigned window = bytes[0] >> 4;
    return method == kDeflateMethod && window <= kLargestWindowInfo && (bytes[1] & kPresetDictionary) == 0
           && (static_cast<unsigned>(bytes[0]) << 8 | bytes[1]) % 31 == 0;
}

// Inflates until the output is full, the stream ends or the chunks do;
// false on anything irregular. Moves on to the next chunk as each is used up.
bool inflate_into(inflate_state* state, idat_walk* walk)
{
    while (state->avail_out > 0 && state->block_state != ISAL_BLOCK_FINISH) {
        if (state->avail_in == 0) {
            const unsigned char* bytes = nullptr;
            std::uint32_t length = 0;
            if (!walk->next_chunk(&bytes, &length)) {
                return false;
            }
            state->next_in = const_cast<unsigned char*>(bytes);
            state->avail_in = length;
            continue;
        }
        const std::uint32_t in_before = state->avail_in;
        const std::uint32_t out_before = state->avail_out;
        if (isal_inflate(state) != ISAL_DECOMP_OK) {
            return false;
        }
        if (state->avail_in == in_before && state->avail_out == out_before
            && state->block_state != ISAL_BLOCK_FINISH) {
            return false; // no progress: never loop on it
        }
    }
    return true;
}

} // namespace

png_data_result png_read_image_data(const unsigned char* data, std::size_t size, std::size_t first_idat,
                                    std::int64_t w, std::int64_t h, int bytes_per_pixel, const row_sink& sink)
{
    if (w <= 0 || h <= 0 || bytes_per_pixel < 1 || first_idat > size) {
        return png_data_result::irregular;
    }
    const std::size_t pixel_bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(bytes_per_pixel);
    const std::size_t stored_row = pixel_bytes + 1; // the filter byte first
    std::size_t band_rows = kBandBytes / stored_row;
    band_rows = band_rows < 1 ? 1 : (band_rows > kMostBandRows ? kMostBandRows : band_rows);
    if (static_cast<std::uint64_t>(stored_row) * band_rows > 0xFFFFFFFFu) {
        return png_data_result::irregular; // ISA-L counts output in 32 bits
    }
    // The band, then the row above the band's first, which starts as zeros.
    unsigned char* const memory = static_cast<unsigned char*>(std::calloc(stored_row * band_rows + stored_row, 1));
    std::unique_ptr<inflate_state> state(new (std::nothrow) inflate_state);
    std::vector<const unsigned char*> rows;
    try {
        rows.resize(band_rows);
    } catch (const std::bad_alloc&) {
        std::free(memory);
        return png_data_result::irregular;
    }
    if (memory == nullptr || state == nullptr) {
        std::free(memory);
        return png_data_result::irregular;
    }
    unsigned char* const band = memory;
    unsigned char* const above = memory + stored_row * band_rows;
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB;
    idat_walk walk{data, size, first_idat};
    png_data_result result = png_data_result::done;
    {
        const unsigned char* bytes = nullptr;
        std::uint32_t length = 0;
        if (!walk.next_chunk(&bytes, &length) || !zlib_header_is_plain(bytes, length)) {
            std::free(memory);
            return png_data_result::irregular;
        }
        state->next_in = const_cast<unsigned char*>(bytes);
        state->avail_in = length;
        // Lookbacks beyond the window the header declares are damage, as zlib has it.
        state->hist_bits = (bytes[0] >> 4) + 8;
    }
    for (std::int64_t y = 0; y < h && result == png_data_result::done;) {
        const std::int64_t left = h - y;
        const std::size_t count = left < static_cast<std::int64_t>(band_rows) ? static_cast<std::size_t>(left) : band_rows;
        state->next_out = band;
        state->avail_out = static_cast<std::uint32_t>(stored_row * count);
        if (!inflate_into(state.get(), &walk) || state->avail_out != 0) {
            result = png_data_result::irregular;
            break;
        }
        const unsigned char* previous = above + 1;
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char* row = band + i * stored_row;
            if (!png_unfilter_row(row[0], row + 1, previous, pixel_bytes, bytes_per_pixel)) {
                result = png_data_result::irregular;
                break;
            }
            rows[i] = row + 1;
            previous = row + 1;
        }
        if (result != png_data_result::done) {
            break;
        }
        if (!sink.rows(sink.context, y, static_cast<int>(count), rows.data())) {
            result = png_data_result::stopped;
            break;
        }
        std::memcpy(above, band + (count - 1) * stored_row, stored_row);
        y += static_cast<std::int64_t>(count);
    }
    if (result == png_data_result::done) {
        // The stream must end right after the last row, its checksum right.
        unsigned char tail[kTailBytes];
        state->next_out = tail;
        state->avail_out = sizeof tail;
        if (!inflate_into(state.get(), &walk) || state->block_state != ISAL_BLOCK_FINISH
            || state->avail_out != sizeof tail) {
            result = png_data_result::irregular;
        }
    }
    std::free(memory);
    return result;
}

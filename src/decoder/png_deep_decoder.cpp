// SPDX-License-Identifier: MIT
// 16-bit PNG read with libpng for --deep: every colour type with 16-bit
// samples, its rows given as 16-bit red, green, blue and alpha (grey spread
// to the three colours, tRNS turned into alpha by libpng, which compares all
// 16 bits). Interlaced pictures are read whole first, since their rows are
// complete only at the end. 8-bit PNGs are not taken: their 8-bit census is
// already whole.
#include "decoder/deep_decoder.h"

#include "decoder/picture_limits.h"
#include "decoder/png_memory_input.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kReadError[] = "Error reading the PNG file.";
constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kNoPixels[] = "the picture has no pixels";
constexpr char kNoMemory[] = "no memory for the picture's 16-bit rows";
constexpr png_uint_32 kLargestSide = 0x7FFFFFFF;
constexpr unsigned kDeepBits = 16;
constexpr std::size_t kPixelBytes = 4 * sizeof(std::uint16_t);
constexpr int kBatchRows = 32;

bool recognises(const unsigned char* data, std::size_t size)
{
    png_header header;
    return read_png_header(data, size, &header) && header.whole && header.bit_depth == kDeepBits;
}

// What must survive libpng's longjmp.
struct deep_png_job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_memory_input input{};
    unsigned char* pixels = nullptr; // a batch of rows, or the whole interlaced picture
    png_bytep* rows = nullptr;

    ~deep_png_job()
    {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
        std::free(pixels);
        std::free(rows);
    }
};

// Every 16-bit layout made into RGBA with 16-bit samples in this machine's
// order. Returns whether the picture is interlaced.
bool set_up(deep_png_job* job)
{
    png_structp png = job->png;
    png_infop info = job->info;
    const int colour_type = png_get_color_type(png, info);
    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (has_trns) {
        png_set_tRNS_to_alpha(png);
    }
    if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    if ((colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) {
        png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    }
    const std::uint16_t probe = 1;
    unsigned char first_byte = 0;
    std::memcpy(&first_byte, &probe, 1);
    if (first_byte == 1) {
        png_set_swap(png); // PNG's samples are big-endian
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return passes > 1;
}

// Hands rows [y, y + n) to the sink, row i at pixels + i * row_bytes.
bool yield(const deep_sink& sink, const unsigned char* pixels, std::size_t row_bytes, std::int64_t y, int n)
{
    const std::uint16_t* rows[kBatchRows];
    for (int i = 0; i < n; ++i) {
        rows[i] = reinterpret_cast<const std::uint16_t*>(pixels + static_cast<std::size_t>(i) * row_bytes);
    }
    return sink.rows(sink.context, y, n, rows);
}

bool decode(const unsigned char* data, std::size_t size, const deep_sink& sink, std::string* why)
{
    deep_png_job job;
    job.input = png_memory_input{data, size, 0, false};
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (job.png == nullptr || (job.info = png_create_info_struct(job.png)) == nullptr) {
        *why = kNoMemory;
        return false;
    }
    if (setjmp(png_jmpbuf(job.png)) != 0) {
        *why = job.input.cut ? kTruncated : kReadError;
        return false;
    }
    png_set_user_limits(job.png, kLargestSide, kLargestSide);
    png_set_read_fn(job.png, &job.input, png_read_from_memory);
    png_read_info(job.png, job.info);
    if (png_get_bit_depth(job.png, job.info) != kDeepBits) {
        *why = kReadError;
        return false;
    }
    const bool interlaced = set_up(&job);
    const std::int64_t w = png_get_image_width(job.png, job.info);
    const std::int64_t h = png_get_image_height(job.png, job.info);
    const std::size_t row_bytes = png_get_rowbytes(job.png, job.info);
    if (w <= 0 || h <= 0) {
        *why = kNoPixels;
        return false;
    }
    if (row_bytes != static_cast<std::size_t>(w) * kPixelBytes) {
        *why = kReadError;
        return false;
    }
    if (!sink.begin(sink.context, w, h)) {
        why->clear();
        return false;
    }
    // An interlaced picture whole (bounded by the decoder's address space,
    // which allows 12 bytes a declared pixel); otherwise a batch of rows.
    const std::size_t held_rows = interlaced ? static_cast<std::size_t>(h) : kBatchRows;
    job.pixels = static_cast<unsigned char*>(std::malloc(row_bytes * held_rows + 1));
    job.rows = static_cast<png_bytep*>(std::malloc(held_rows * sizeof(png_bytep)));
    if (job.pixels == nullptr || job.rows == nullptr) {
        *why = kNoMemory;
        return false;
    }
    for (std::size_t i = 0; i < held_rows; ++i) {
        job.rows[i] = job.pixels + i * row_bytes;
    }
    if (interlaced) {
        png_read_image(job.png, job.rows);
        for (std::int64_t y = 0; y < h; y += kBatchRows) {
            const int n = static_cast<int>(h - y < kBatchRows ? h - y : kBatchRows);
            if (!yield(sink, job.pixels + static_cast<std::size_t>(y) * row_bytes, row_bytes, y, n)) {
                why->clear();
                return false;
            }
        }
        return true;
    }
    for (std::int64_t y = 0; y < h; y += kBatchRows) {
        const int n = static_cast<int>(h - y < kBatchRows ? h - y : kBatchRows);
        for (int i = 0; i < n; ++i) {
            png_read_row(job.png, job.rows[i], nullptr);
        }
        if (!yield(sink, job.pixels, row_bytes, y, n)) {
            why->clear();
            return false;
        }
    }
    return true;
}

} // namespace

const deep_picture_decoder kPngDeepDecoder = {"PNG", recognises, decode};

// SPDX-License-Identifier: MIT
// JPEG read scanline by scanline with libjpeg, set up as SDL_image's JPEG
// loader sets it up (RGB out, or raw CMYK for four-channel files, and its
// error message), so the rows and their layout are the ones SDL_image would
// have made, for pictures of any size.
#include "decoder/picture_decoder.h"

#include <SDL.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

constexpr char kLoadingError[] = "JPEG loading error";
constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kNoPixels[] = "the picture has no pixels";
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
constexpr int kMostBatchRows = 64;
const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

// The whole file is the source's one buffer; a request for more means the
// file ends before the picture does, and gets an end-of-picture marker.
struct jpeg_input {
    jpeg_source_mgr manager;
    bool cut;
};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr info)
{
    jpeg_input* input = reinterpret_cast<jpeg_input*>(info->src);
    input->cut = true;
    input->manager.next_input_byte = kFakeEnd;
    input->manager.bytes_in_buffer = sizeof kFakeEnd;
    return TRUE;
}

void skip_input_data(j_decompress_ptr info, long bytes)
{
    jpeg_source_mgr* source = info->src;
    if (bytes <= 0) {
        return;
    }
    while (bytes > static_cast<long>(source->bytes_in_buffer)) {
        bytes -= static_cast<long>(source->bytes_in_buffer);
        source->fill_input_buffer(info);
    }
    source->next_input_byte += bytes;
    source->bytes_in_buffer -= static_cast<std::size_t>(bytes);
}

void term_source(j_decompress_ptr) {}

struct jpeg_failure {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

void on_error(j_common_ptr info)
{
    jpeg_failure* failure = reinterpret_cast<jpeg_failure*>(info->err);
    std::longjmp(failure->back, 1);
}

void on_message(j_common_ptr) {}

// Everything that must survive libjpeg's longjmp lives here.
struct jpeg_job {
    jpeg_decompress_struct info;
    jpeg_failure failure;
    jpeg_input input;
    bool created = false;
    SDL_Surface* layout = nullptr;
    unsigned char* batch = nullptr;
    unsigned char** batch_rows = nullptr;

    ~jpeg_job()
    {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
        if (layout != nullptr) {
            SDL_FreeSurface(layout);
        }
        std::free(batch);
        std::free(batch_rows);
    }
};

bool recognises(const unsigned char* data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Reads the scanlines in batches and hands each batch to the sink; false
// when the sink stopped it. Runs under the job's setjmp.
bool read_rows(jpeg_job* job, const row_format& format, const row_sink& sink)
{
    const std::size_t row_bytes = static_cast<std::size_t>(format.w) * static_cast<std::size_t>(format.bytes_per_pixel);
    std::size_t rows_per_batch = kBatchBytes / row_bytes;
    rows_per_batch = rows_per_batch < 1 ? 1 : (rows_per_batch > kMostBatchRows ? kMostBatchRows : rows_per_batch);
    job->batch = static_cast<unsigned char*>(std::malloc(row_bytes * rows_per_batch));
    job->batch_rows = static_cast<unsigned char**>(std::malloc(rows_per_batch * sizeof(unsigned char*)));
    if (job->batch == nullptr || job->batch_rows == nullptr) {
        std::longjmp(job->failure.back, 1);
    }
    for (std::size_t i = 0; i < rows_per_batch; ++i) {
        job->batch_rows[i] = job->batch + i * row_bytes;
    }
    std::int64_t y = 0;
    while (job->info.output_scanline < job->info.output_height) {
        int n = 0;
        while (n < static_cast<int>(rows_per_batch) && job->info.output_scanline < job->info.output_height) {
            JSAMPROW row = job->batch_rows[n];
            n += static_cast<int>(jpeg_read_scanlines(&job->info, &row, 1));
        }
        if (!sink.rows(sink.context, y, n, job->batch_rows)) {
            return false;
        }
        y += n;
    }
    return true;
}

bool decode(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    jpeg_job job;
    std::memset(&job.info, 0, sizeof job.info);
    job.info.err = jpeg_std_error(&job.failure.manager);
    job.failure.manager.error_exit = on_error;
    job.failure.manager.output_message = on_message;
    if (setjmp(job.failure.back) != 0) {
        *why = job.input.cut ? kTruncated : kLoadingError;
        return false;
    }
    job.input.cut = false;
    jpeg_create_decompress(&job.info);
    job.created = true;
    job.input.manager.init_source = init_source;
    job.input.manager.fill_input_buffer = fill_input_buffer;
    job.input.manager.skip_input_data = skip_input_data;
    job.input.manager.resync_to_restart = jpeg_resync_to_restart;
    job.input.manager.term_source = term_source;
    job.input.manager.next_input_byte = data;
    job.input.manager.bytes_in_buffer = size;
    job.info.src = &job.input.manager;
    jpeg_read_header(&job.info, TRUE);
    int bits = 24;
    std::uint32_t rmask = 0x0000FF, gmask = 0x00FF00, bmask = 0xFF0000, amask = 0;
    if (job.info.num_components == 4) {
        // SDL_image hands the raw CMYK bytes over as 32-bit pixels.
        job.info.out_color_space = JCS_CMYK;
        bits = 32;
        rmask = 0x00FF0000;
        gmask = 0x0000FF00;
        bmask = 0x000000FF;
        amask = 0xFF000000;
    } else {
        job.info.out_color_space = JCS_RGB;
    }
    job.info.quantize_colors = FALSE;
    jpeg_calc_output_dimensions(&job.info);
    job.layout = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, bits, rmask, gmask, bmask, amask);
    if (job.layout == nullptr) {
        *why = "Out of memory";
        return false;
    }
    const row_format format = row_format_of(*job.layout, job.info.output_width, job.info.output_height);
    if (format.w <= 0 || format.h <= 0) {
        *why = kNoPixels;
        return false;
    }
    if (!sink.begin(sink.context, format)) {
        why->clear();
        return false;
    }
    jpeg_start_decompress(&job.info);
    if (!read_rows(&job, format, sink)) {
        why->clear();
        return false;
    }
    jpeg_finish_decompress(&job.info);
    if (job.input.cut) {
        *why = kTruncated;
        return false;
    }
    return true;
}

} // namespace

const picture_decoder jpeg_picture_decoder = {"JPG", recognises, decode};

// SPDX-License-Identifier: MIT
// PNG read row by row with libpng, set up exactly as SDL_image's PNG loader
// sets it up (the same transformations, colour key, palette and messages),
// so the rows and their layout are the ones SDL_image would have made, for
// pictures of any size. Where libpng would hand the stored rows over as they
// are, the image data is read straight (png_image_data), several times
// faster; when that reader meets anything unexpected, libpng reads the
// picture again from the start and its verdict stands. Interlaced PNGs are
// left to SDL_image: their rows are complete only once the whole picture is.
#include "decoder/picture_decoder.h"

#include "decoder/picture_limits.h"
#include "decoder/picture_source.h"
#include "decoder/png_image_data.h"
#include "decoder/png_memory_input.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kReadError[] = "Error reading the PNG file.";
constexpr char kNoReader[] = "Couldn't allocate memory for PNG file or incompatible PNG dll";
constexpr char kNoInformation[] = "Couldn't create image information for PNG file";
constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kNoPixels[] = "the picture has no pixels";
// The sides libpng itself allows (it refuses more than a million by default).
constexpr png_uint_32 kLargestSide = 0x7FFFFFFF;
// Rows are handed to the sink in batches of about this many bytes.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
constexpr int kMostBatchRows = 64;

bool recognises(const unsigned char* data, std::size_t size)
{
    png_header header;
    return read_png_header(data, size, &header) && header.whole && !header.interlaced;
}

// Everything that must survive libpng's longjmp lives here, outside the
// frame that calls setjmp.
struct png_job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_memory_input input{};
    SDL_Surface* layout = nullptr; // a 1 x 1 surface of the picture's layout
    bool rows_as_stored = false;   // libpng would change no byte of the stored rows
    unsigned char* batch = nullptr;
    unsigned char** batch_rows = nullptr;
    bool sink_stopped = false;

    ~png_job()
    {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
        if (layout != nullptr) {
            SDL_FreeSurface(layout);
        }
        std::free(batch);
        std::free(batch_rows);
    }
};

// The transformations and layout SDL_image chooses for the PNG whose
// information libpng has read; fills job->layout. Runs under job's setjmp.
row_format choose_layout(png_job* job)
{
    png_structp png = job->png;
    png_infop info = job->info;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_set_packing(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY) {
        png_set_expand(png);
    }
    // One fully transparent palette entry and every other opaque: a colour
    // key. Any other transparency becomes an alpha channel.
    int key = -1;
    png_color_16p transparent = nullptr;
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_bytep alphas = nullptr;
        int count = 0;
        png_get_tRNS(png, info, &alphas, &count, &transparent);
        if (colour_type == PNG_COLOR_TYPE_PALETTE) {
            int found = -1;
            int i = 0;
            for (; i < count; ++i) {
                if (alphas[i] == 0) {
                    if (found >= 0) {
                        break;
                    }
                    found = i;
                } else if (alphas[i] != 255) {
                    break;
                }
            }
            if (i == count) {
                key = found;
            } else {
                png_set_expand(png);
            }
        } else {
            key = 0; // mapped once the layout is known
        }
    }
    if (colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    // 8-bit samples with no transparency to expand and no grey to spread:
    // every transformation above leaves such rows as they are stored.
    job->rows_as_stored = bit_depth == 8 && png_get_valid(png, info, PNG_INFO_tRNS) == 0
                          && (colour_type == PNG_COLOR_TYPE_RGB || colour_type == PNG_COLOR_TYPE_RGB_ALPHA
                              || colour_type == PNG_COLOR_TYPE_PALETTE || colour_type == PNG_COLOR_TYPE_GRAY);
    png_read_update_info(png, info);
    png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
    const int channels = png_get_channels(png, info);
    std::uint32_t rmask = 0, gmask = 0, bmask = 0, amask = 0;
    if (colour_type != PNG_COLOR_TYPE_PALETTE) {
        rmask = 0x000000FF;
        gmask = 0x0000FF00;
        bmask = 0x00FF0000;
        amask = channels == 4 ? 0xFF000000 : 0;
    }
    job->layout = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, bit_depth * channels, rmask, gmask, bmask, amask);
    if (job->layout == nullptr) {
        png_error(png, "no layout");
    }
    if (key != -1) {
        if (colour_type != PNG_COLOR_TYPE_PALETTE && transparent != nullptr) {
            key = static_cast<int>(SDL_MapRGB(job->layout->format, static_cast<Uint8>(transparent->red),
                                              static_cast<Uint8>(transparent->green),
                                              static_cast<Uint8>(transparent->blue)));
        }
        SDL_SetColorKey(job->layout, SDL_SRCCOLORKEY, static_cast<Uint32>(key));
    }
    SDL_Palette* palette = job->layout->format->palette;
    if (palette != nullptr) {
        if (colour_type == PNG_COLOR_TYPE_GRAY) {
            palette->ncolors = 256;
            for (int i = 0; i < 256; ++i) {
                palette->colors[i].r = static_cast<Uint8>(i);
                palette->colors[i].g = static_cast<Uint8>(i);
                palette->colors[i].b = static_cast<Uint8>(i);
            }
        } else {
            png_colorp colours = nullptr;
            int count = 0;
            png_get_PLTE(png, info, &colours, &count);
            if (count > 0) {
                palette->ncolors = count;
                for (int i = 0; i < count; ++i) {
                    palette->colors[i].b = colours[i].blue;
                    palette->colors[i].g = colours[i].green;
                    palette->colors[i].r = colours[i].red;
                }
            }
        }
    }
    relabel_grey_with_alpha(job->layout);
    return row_format_of(*job->layout, width, height);
}

// Reads the rows into batches and hands each batch to the sink. Runs under
// job's setjmp; false when the sink stopped it.
bool read_rows(png_job* job, const row_format& format, const row_sink& sink)
{
    const std::size_t row_bytes = png_get_rowbytes(job->png, job->info);
    std::size_t rows_per_batch = row_bytes > 0 ? kBatchBytes / row_bytes : 1;
    rows_per_batch = rows_per_batch < 1 ? 1 : (rows_per_batch > kMostBatchRows ? kMostBatchRows : rows_per_batch);
    job->batch = static_cast<unsigned char*>(std::malloc(row_bytes * rows_per_batch + 1));
    job->batch_rows = static_cast<unsigned char**>(std::malloc(rows_per_batch * sizeof(unsigned char*)));
    if (job->batch == nullptr || job->batch_rows == nullptr) {
        png_error(job->png, "no memory for a batch of rows");
    }
    for (std::size_t i = 0; i < rows_per_batch; ++i) {
        job->batch_rows[i] = job->batch + i * row_bytes;
    }
    std::int64_t y = 0;
    while (y < format.h) {
        const std::int64_t left = format.h - y;
        const int n = static_cast<int>(left < static_cast<std::int64_t>(rows_per_batch) ? left : rows_per_batch);
        for (int i = 0; i < n; ++i) {
            png_read_row(job->png, job->batch_rows[i], nullptr);
        }
        if (!sink.rows(sink.context, y, n, job->batch_rows)) {
            return false;
        }
        y += n;
    }
    return true;
}

// Where the first IDAT chunk starts, once png_read_info has read its length
// and type; 0 when the bytes there are not that.
std::size_t first_idat_chunk(const png_memory_input& input)
{
    constexpr std::size_t kChunkHeaderBytes = 8;
    if (input.position < kChunkHeaderBytes || input.position > input.size
        || std::memcmp(input.data + input.position - 4, "IDAT", 4) != 0) {
        return 0;
    }
    return input.position - kChunkHeaderBytes;
}

// One reading of the picture. With straight, rows libpng would not change are
// read by png_image_data; *irregular is then set when that reader gave up,
// after the sink may have seen the layout and some rows.
bool read_picture(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why,
                  bool straight, bool* irregular)
{
    *irregular = false;
    png_job job;
    job.input = png_memory_input{data, size, 0, false};
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (job.png == nullptr) {
        *why = kNoReader;
        return false;
    }
    job.info = png_create_info_struct(job.png);
    if (job.info == nullptr) {
        *why = kNoInformation;
        return false;
    }
    bool stopped = false;
    row_format format;
    if (setjmp(png_jmpbuf(job.png)) != 0) {
        *why = job.input.cut ? kTruncated : kReadError;
        return false;
    }
    png_set_user_limits(job.png, kLargestSide, kLargestSide);
    png_set_read_fn(job.png, &job.input, png_read_from_memory);
    png_read_info(job.png, job.info);
    format = choose_layout(&job);
    if (format.w <= 0 || format.h <= 0) {
        *why = kNoPixels;
        return false;
    }
    const std::size_t first_idat = first_idat_chunk(job.input);
    const bool as_stored = straight && job.rows_as_stored && first_idat != 0
                           && png_get_rowbytes(job.png, job.info)
                                  == static_cast<std::size_t>(format.w) * static_cast<std::size_t>(format.bytes_per_pixel);
    if (!sink.begin(sink.context, format)) {
        stopped = true;
    } else if (as_stored) {
        const png_data_result read =
            png_read_image_data(data, size, first_idat, format.w, format.h, format.bytes_per_pixel, sink);
        if (read == png_data_result::irregular) {
            *irregular = true;
            return false;
        }
        stopped = read == png_data_result::stopped;
    } else if (!read_rows(&job, format, sink)) {
        stopped = true;
    }
    if (stopped) {
        why->clear();
        return false;
    }
    return true;
}

bool decode(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    bool irregular = false;
    const bool decoded = read_picture(data, size, sink, why, true, &irregular);
    if (!irregular) {
        return decoded;
    }
    why->clear();
    return read_picture(data, size, sink, why, false, &irregular);
}

} // namespace

const picture_decoder png_picture_decoder = {"PNG", recognises, decode};

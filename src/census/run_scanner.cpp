// SPDX-License-Identifier: MIT
// The counting behind the census. The picture is read row by row, in memory
// order, since a column-by-column walk touches a new page for every pixel.
// Each colour's slot in a table indexed by the colour keeps its pixel count
// and the position at which a column-by-column scan would first meet it
// (x * height + y, the smallest over its pixels); sorting the colours by that
// position gives the list in the order the column scan would build it.
#include "census/run_scanner.h"

#include "census/pixel_readers.h"

#include <cstdlib>

namespace census_internal {

namespace {

// One run of equal raw values within a stretch: its colour's table index and
// the stretch's column where it starts. It ends where the next run starts.
struct run {
    std::uint32_t index;
    std::uint32_t x;
};

// Room for a stretch's runs and one entry past the last: the splitter
// writes each pixel's entry there, and the last one written is the end mark.
constexpr int kRunsRoom = kStretchPixels + 1;

// The runs of one stretch, a buffer per thread. Taken from the heap on first
// use rather than kept in thread-local storage, which every new thread of the
// process (a census's second half, a reaper) would otherwise have to zero:
// a run over many small pictures paid that per picture. Null when there is no
// memory for it.
run* runs_of_this_thread()
{
    struct buffer {
        run* runs = nullptr;
        ~buffer() { std::free(runs); }
    };
    static thread_local buffer mine;
    if (mine.runs == nullptr) {
        mine.runs = static_cast<run*>(std::malloc(sizeof(run) * kRunsRoom));
    }
    return mine.runs;
}

// Each stretch of a row is read in three passes. The first splits it into
// runs of equal raw values without branching on where a run ends: every
// pixel writes its entry one past the last run, and the run count grows only
// where the value changes (neighbouring pixels of a photograph differ about
// as often as not, so a branch there is mispredicted half the time). The
// second asks for the runs' table slots ahead (the table is far larger than
// the caches, and many requests in flight cost little more than one); the
// third counts them. Rows [y_begin, y_end) go into part; false when memory
// ran out. Column-scan positions x * h + y fit 32 bits (census_rows_begin
// checks).
template <int Bytes, typename Reader>
bool scan(const row_source& picture, const Reader& reader, std::int64_t y_begin, std::int64_t y_end,
          census_part* part)
{
    const std::uint32_t height = static_cast<std::uint32_t>(picture.h);
    if (picture.w <= 0) {
        return true;
    }
    run* const runs = runs_of_this_thread();
    if (runs == nullptr) {
        return false;
    }
    for (std::int64_t y = y_begin; y < y_end; ++y) {
        const Uint8* const row = picture.row(y);
        for (std::int64_t x0 = 0; x0 < picture.w; x0 += kStretchPixels) {
            const int width = static_cast<int>(picture.w - x0 < kStretchPixels ? picture.w - x0 : kStretchPixels);
            const Uint8* p = row + x0 * (Bytes > 0 ? Bytes : 1);
            std::uint32_t run_value = raw_pixel<Bytes>(p);
            runs[0] = {index_of(reader.rgb(run_value)), 0};
            std::size_t last = 0; // the last run found so far
            for (int x = 1; x < width; ++x) {
                p += Bytes;
                const std::uint32_t value = raw_pixel<Bytes>(p);
                runs[last + 1] = {index_of(reader.rgb(value)), static_cast<std::uint32_t>(x)};
                last += value != run_value ? 1 : 0;
                run_value = value;
            }
            runs[last + 1].x = static_cast<std::uint32_t>(width);
            for (std::size_t i = 0; i <= last; ++i) {
                prefetch_slot(*part, runs[i].index);
            }
            const std::uint32_t stretch_start = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x0) * height
                                                                           + static_cast<std::uint64_t>(y));
            for (std::size_t i = 0; i <= last; ++i) {
                count_run(part, runs[i].index, runs[i + 1].x - runs[i].x,
                          stretch_start + runs[i].x * height);
            }
        }
    }
    return true;
}

} // namespace

bool scan_rows(const SDL_PixelFormat& format, const row_source& picture, std::int64_t y_begin, std::int64_t y_end,
               census_part* part)
{
    if (byte_reader::fits(format)) {
        const byte_reader bytes(format);
        if (format.BytesPerPixel == 4) {
            return scan<4>(picture, bytes, y_begin, y_end, part);
        }
        if (format.BytesPerPixel == 3) {
            return scan<3>(picture, bytes, y_begin, y_end, part);
        }
    }
    const colour_reader reader(format);
    switch (format.BytesPerPixel) {
    case 1: return scan<1>(picture, reader, y_begin, y_end, part);
    case 2: return scan<2>(picture, reader, y_begin, y_end, part);
    case 3: return scan<3>(picture, reader, y_begin, y_end, part);
    case 4: return scan<4>(picture, reader, y_begin, y_end, part);
    default: return scan<0>(picture, reader, y_begin, y_end, part); // every pixel reads 0
    }
}

} // namespace census_internal

// SPDX-License-Identifier: MIT
// The decoder's thread fills a band with rows and hands it over under a
// mutex; the census thread counts full bands in order and gives them back.
// Bands are allocated once and reused, so their pages are faulted in once.
#include "decoder/row_census.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kBands = 4;
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
// A batch of at least this many pixels is counted on both cores at once.
constexpr std::uint64_t kWholeBatchPixels = std::uint64_t{1} << 20;

struct band {
    unsigned char* memory = nullptr;
    std::vector<const unsigned char*> rows;
    std::int64_t y = 0;
    int count = 0;
    bool full = false; // waiting to be counted
};

struct census_job {
    std::int64_t w = 0;
    std::int64_t h = 0;
    std::size_t row_bytes = 0;
    int rows_per_band = 0;
    band bands[kBands];
    int filling = 0;          // the band the decoder fills
    int counting = 0;         // the band the census thread counts next
    std::int64_t next_y = 0;  // the row the census expects next
    bool rows_in_order = true;
    std::thread counter;
    bool threaded = false;
    std::mutex lock;
    std::condition_variable changed;
    bool ending = false;
    census_memory_handler no_memory = census_out_of_memory;
};

census_job job;

void count_bands()
{
    for (;;) {
        band* b = nullptr;
        {
            std::unique_lock<std::mutex> hold(job.lock);
            job.changed.wait(hold, [] { return job.bands[job.counting].full || job.ending; });
            if (!job.bands[job.counting].full) {
                return;
            }
            b = &job.bands[job.counting];
        }
        if (!census_rows_count(0, b->y, b->count, b->rows.data())) {
            census_no_memory(job.no_memory);
        }
        {
            std::lock_guard<std::mutex> hold(job.lock);
            b->full = false;
            job.counting = (job.counting + 1) % kBands;
        }
        job.changed.notify_all();
    }
}

// Hands the band being filled to the census thread (or counts it here when
// there is no thread) and waits for the next one to be free.
void hand_over_band()
{
    band& b = job.bands[job.filling];
    if (b.count == 0) {
        return;
    }
    if (!job.threaded) {
        if (!census_rows_count(0, b.y, b.count, b.rows.data())) {
            census_no_memory(job.no_memory);
        }
        b.count = 0;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(job.lock);
        b.full = true;
        job.filling = (job.filling + 1) % kBands;
    }
    job.changed.notify_all();
    std::unique_lock<std::mutex> hold(job.lock);
    band& next = job.bands[job.filling];
    job.changed.wait(hold, [&] { return !next.full; });
    next.count = 0;
}

// Waits until the census thread has counted every band handed over.
void drain()
{
    hand_over_band();
    if (!job.threaded) {
        return;
    }
    std::unique_lock<std::mutex> hold(job.lock);
    job.changed.wait(hold, [] {
        for (const band& b : job.bands) {
            if (b.full) {
                return false;
            }
        }
        return true;
    });
}

// Ends the census thread of a census begun before, once it has counted what
// it was given.
void end_counting()
{
    if (!job.threaded) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.ending = true;
    }
    job.changed.notify_all();
    job.counter.join();
    job.threaded = false;
}

} // namespace

bool row_census_begin(const row_format& format, census_memory_handler no_memory)
{
    // A decoder that starts its picture over begins the census again.
    end_counting();
    job.no_memory = no_memory;
    SDL_Surface* layout = row_format_surface(format);
    if (layout == nullptr) {
        return false;
    }
    const bool begun = census_rows_begin(*layout->format, format.w, format.h, no_memory);
    census_rows_keyed((format.flags & SDL_SRCCOLORKEY) != 0);
    SDL_FreeSurface(layout);
    if (!begun) {
        if (static_cast<std::uint64_t>(format.w) * static_cast<std::uint64_t>(format.h) > kLargestCensusPixels) {
            return false;
        }
        census_no_memory(job.no_memory);
    }
    job.w = format.w;
    job.h = format.h;
    job.row_bytes = static_cast<std::size_t>(format.w) * static_cast<std::size_t>(format.bytes_per_pixel);
    // A band holds about kBandBytes of rows, and never more rows than the
    // picture has: a picture one pixel wide would otherwise get bands of
    // hundreds of thousands of row pointers.
    const std::size_t per_band = job.row_bytes > 0 ? kBandBytes / job.row_bytes : 1;
    const std::size_t rows = format.h > 0 ? static_cast<std::size_t>(format.h) : 1;
    const std::size_t rows_per_band = per_band < 1 ? 1 : (per_band < rows ? per_band : rows);
    job.rows_per_band = static_cast<int>(rows_per_band);
    for (band& b : job.bands) {
        std::free(b.memory);
        b.memory = static_cast<unsigned char*>(std::malloc(job.row_bytes * rows_per_band + 1));
        if (b.memory == nullptr) {
            census_no_memory(job.no_memory);
        }
        try {
            b.rows.resize(rows_per_band);
        } catch (const std::bad_alloc&) {
            census_no_memory(job.no_memory);
        }
        for (std::size_t i = 0; i < rows_per_band; ++i) {
            b.rows[i] = b.memory + i * job.row_bytes;
        }
        b.count = 0;
        b.full = false;
    }
    job.filling = 0;
    job.counting = 0;
    job.next_y = 0;
    job.rows_in_order = true;
    job.ending = false;
    job.threaded = false;
    try {
        job.counter = std::thread(count_bands);
        job.threaded = true;
    } catch (const std::system_error&) {
        // Counted on the decoder's thread instead.
    }
    return true;
}

void row_census_rows(std::int64_t y, int count, const unsigned char* const* rows)
{
    if (y != job.next_y || count < 0 || y + count > job.h) {
        job.rows_in_order = false;
        return;
    }
    job.next_y = y + count;
    if (static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(job.w) >= kWholeBatchPixels) {
        drain();
        if (!census_rows_count_both_cores(y, count, rows)) {
            census_no_memory(job.no_memory);
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        band* b = &job.bands[job.filling];
        if (b->count == 0) {
            b->y = y + i;
        }
        std::memcpy(b->memory + static_cast<std::size_t>(b->count) * job.row_bytes, rows[i], job.row_bytes);
        if (++b->count == job.rows_per_band) {
            hand_over_band();
        }
    }
}

bool row_census_finish(census_colour** colours, std::size_t* n)
{
    drain();
    end_counting();
    const bool complete = job.rows_in_order && job.next_y == job.h;
    *n = census_rows_finish(colours);
    return complete;
}

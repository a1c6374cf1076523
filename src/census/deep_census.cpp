// SPDX-License-Identifier: MIT
// The deep census in one std::unordered_map keyed on red << 48 | green << 32
// | blue << 16 | alpha, counted on the caller's thread: an opt-in mode, kept
// apart from the 8-bit census's tables so those stay as fast as they are.
#include "census/deep_census.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

std::vector<deep_pixel> deep_list;
std::uint32_t deep_list_bits;

namespace {

// Caps the table's first reservation only; a census that finds more colours grows the table as it
// goes.
constexpr std::size_t kExpectedColours = 4096;

// The one census in progress, shared by begin, rows and finish: begin opens it, rows must then
// cover [0, h) in order, and finish closes it. Any refused call clears open, so every later call
// fails until the next begin.
struct deep_job {
    std::int64_t w = 0;
    std::int64_t h = 0;
    std::int64_t next_y = 0; // the row expected next
    bool open = false;
    std::unordered_map<std::uint64_t, deep_colour> found;
};

deep_job job;

// Each 16-bit sample keeps its own 16 bits, so two colours share a key only when all four samples
// match; red 1 with the rest 0 gives 1 << 48.
std::uint64_t key_of(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a)
{
    return static_cast<std::uint64_t>(r) << 48 | static_cast<std::uint64_t>(g) << 32
           | static_cast<std::uint64_t>(b) << 16 | a;
}

} // namespace

bool deep_census_begin(std::int64_t w, std::int64_t h)
{
    // Closing and emptying first means a refused begin leaves no census open and no table from an
    // earlier picture held.
    job.open = false;
    std::unordered_map<std::uint64_t, deep_colour>().swap(job.found);
    if (w < 0 || h < 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kLargestCensusPixels) {
        return false;
    }
    job.w = w;
    job.h = h;
    job.next_y = 0;
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    try {
        // A picture cannot have more colours than pixels: a 10 x 10 picture reserves 100, a large
        // one 4096.
        job.found.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(pixels, kExpectedColours)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    job.open = true;
    return true;
}

// A lookup per run of equal pixels along the row, as the 8-bit hash census does.
bool deep_census_rows(std::int64_t y, int count, const std::uint16_t* const* rows)
{
    // Rows out of order, repeated, or past the bottom close the census, so finish then reports
    // failure.
    if (!job.open || y != job.next_y || count < 0 || y + count > job.h) {
        job.open = false;
        return false;
    }
    const bool keep_alpha = census_settings.alpha;
    const bool skip_transparent = census_settings.skip_transparent;
    const std::uint64_t height = static_cast<std::uint64_t>(job.h);
    try {
        for (int i = 0; i < count; ++i) {
            const std::uint16_t* const row = rows[i];
            const std::uint64_t row_y = static_cast<std::uint64_t>(y + i);
            std::uint64_t previous_key = 0;
            deep_colour* previous = nullptr;
            bool have_previous = false;
            for (std::int64_t x = 0; x < job.w; ++x) {
                const std::uint16_t* p = row + 4 * x;
                const std::uint64_t raw = key_of(p[0], p[1], p[2], p[3]);
                // The comparison is on the raw samples before alpha is dropped, so pixels that
                // differ only in alpha start a new run but still land on the same entry when alpha
                // is not kept.
                if (have_previous && raw == previous_key) {
                    if (previous != nullptr) {
                        ++previous->count; // later in the row: later in the column scan too
                    }
                    continue;
                }
                previous_key = raw;
                have_previous = true;
                if (skip_transparent && p[3] == 0) {
                    previous = nullptr; // a run of pixels that are not counted
                    continue;
                }
                const std::uint16_t alpha = keep_alpha ? p[3] : kDeepOpaque;
                // x * h + y: in a picture 3 rows high, the pixel at x 2, y 1 is at 7. Every
                // position is below w * h, which begin held to kLargestCensusPixels.
                const std::uint32_t position =
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * height + row_y);
                // emplace leaves an existing entry as it was, so a new colour starts at count 0
                // and both kinds then take their count and smallest position the same way.
                const auto inserted = job.found.emplace(key_of(p[0], p[1], p[2], alpha),
                                                        deep_colour{p[0], p[1], p[2], alpha, 0, position});
                previous = &inserted.first->second;
                ++previous->count;
                if (position < previous->first) {
                    previous->first = position;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        job.open = false;
        return false;
    }
    job.next_y = y + count;
    return true;
}

bool deep_census_finish(deep_colour** colours, std::size_t* n)
{
    *colours = nullptr;
    *n = 0;
    // With h 0 no rows are needed, and finish gives an empty list.
    const bool whole = job.open && job.next_y == job.h;
    job.open = false;
    if (!whole) {
        std::unordered_map<std::uint64_t, deep_colour>().swap(job.found);
        return false;
    }
    std::vector<deep_colour> found;
    try {
        found.reserve(job.found.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const auto& entry : job.found) {
        found.push_back(entry.second);
    }
    std::unordered_map<std::uint64_t, deep_colour>().swap(job.found);
    // Each position is one pixel of one colour, so no two colours share a first position and the
    // order is fully fixed though std::sort is not stable.
    std::sort(found.begin(), found.end(),
              [](const deep_colour& a, const deep_colour& b) { return a.first < b.first; });
    *colours = static_cast<deep_colour*>(std::malloc(found.size() * sizeof(deep_colour) + 1));
    if (*colours == nullptr) {
        return false;
    }
    if (!found.empty()) {
        std::memcpy(*colours, found.data(), found.size() * sizeof(deep_colour));
    }
    *n = found.size();
    return true;
}

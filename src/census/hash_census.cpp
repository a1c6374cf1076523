// SPDX-License-Identifier: MIT
// The hash-table census: counting rows into it and listing it in column-scan
// order. Choosing it over the big table is the streamed census's business.
#include "census/hash_census.h"

#include "census/pixel_readers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace census_internal {

std::unordered_map<std::uint32_t, census_colour> hashed[2];

namespace {

// The raw value of the pixel at p, for any pixel size.
std::uint32_t raw_value(const Uint8* p, int bytes)
{
    // Picks the fixed-size reader at run time; any other size reads every pixel as 0, so the whole
    // picture counts as one colour.
    switch (bytes) {
    case 1: return raw_pixel<1>(p);
    case 2: return raw_pixel<2>(p);
    case 3: return raw_pixel<3>(p);
    case 4: return raw_pixel<4>(p);
    default: return 0;
    }
}

} // namespace

// Plain loops, a lookup per run of equal raw values. With skip_transparent
// pixels of alpha 0 are left out.
bool hash_rows(const census_choice& choice, const SDL_PixelFormat& format, bool keyed, const row_source& picture,
               std::int64_t y_begin, std::int64_t y_end, std::unordered_map<std::uint32_t, census_colour>* into)
{
    // The format's channels and palette are worked out once here for every row of the call.
    const colour_reader reader(format);
    const int bytes = format.BytesPerPixel;
    const std::uint64_t height = static_cast<std::uint64_t>(picture.h);
    try {
        for (std::int64_t y = y_begin; y < y_end; ++y) {
            const Uint8* const row = picture.row(y);
            std::uint32_t previous_value = 0;
            census_colour* previous = nullptr;
            bool have_previous = false;
            for (std::int64_t x = 0; x < picture.w; ++x) {
                const std::uint32_t value = raw_value(row + x * bytes, bytes);
                const std::uint32_t position =
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * height + static_cast<std::uint64_t>(y));
                // alpha_of and the colour depend only on the raw value, so a pixel equal to the
                // one before adds to the same entry, or to none when that run was skipped, without
                // a lookup.
                if (have_previous && value == previous_value) {
                    if (previous != nullptr) {
                        ++previous->count; // later in the row: later in the column scan too
                    }
                    continue;
                }
                previous_value = value;
                have_previous = true;
                const std::uint8_t alpha = alpha_of(format, keyed, value);
                if (choice.skip_transparent && alpha == 0) {
                    previous = nullptr; // a run of pixels that are not counted
                    continue;
                }
                const std::uint32_t rgb = reader.rgb(value);
                const std::uint8_t kept_alpha = choice.alpha ? alpha : kOpaque;
                // Key rgb << 8 | alpha: 0x102030 with alpha kept at 0xFF gives 0x102030FF; without
                // alpha every pixel of a colour shares one key.
                const auto inserted = into->emplace(
                    rgb << 8 | kept_alpha,
                    census_colour{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                  static_cast<std::uint8_t>(rgb), kept_alpha, 0, position});
                previous = &inserted.first->second;
                ++previous->count;
                if (position < previous->first) {
                    previous->first = position;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Rows counted before the failure stay in into.
        return false;
    }
    return true;
}

std::size_t hashed_in_column_order(census_colour** colours, census_memory_handler no_memory)
{
    std::vector<census_colour> found;
    try {
        // Part 1 is folded into part 0: a colour in both gets the sum of the counts and the
        // smaller first position, one only in part 1 is copied over.
        for (const auto& entry : hashed[1]) {
            const auto inserted = hashed[0].emplace(entry.first, entry.second);
            if (!inserted.second) {
                census_colour& c = inserted.first->second;
                c.count += entry.second.count;
                c.first = std::min(c.first, entry.second.first);
            }
        }
        // Only part 1 is emptied here; part 0 keeps the merged census until clear_hashed.
        hashed[1].clear();
        found.reserve(hashed[0].size());
        for (const auto& entry : hashed[0]) {
            found.push_back(entry.second);
        }
    } catch (const std::bad_alloc&) {
        // census_no_memory ends the process, so the sort below never runs on a partial list.
        census_no_memory(no_memory);
    }
    // Each position is one pixel, so no two colours tie and the sort gives one order.
    std::sort(found.begin(), found.end(),
              [](const census_colour& a, const census_colour& b) { return a.first < b.first; });
    *colours = static_cast<census_colour*>(std::malloc(found.size() * sizeof(census_colour) + 1));
    if (*colours == nullptr) {
        census_no_memory(no_memory);
    }
    if (!found.empty()) {
        std::memcpy(*colours, found.data(), found.size() * sizeof(census_colour));
    }
    return found.size();
}

void clear_hashed()
{
    for (auto& part : hashed) {
        // Swapping with an empty table frees its buckets, which clear() would keep.
        std::unordered_map<std::uint32_t, census_colour>().swap(part);
    }
}

} // namespace census_internal

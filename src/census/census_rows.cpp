// SPDX-License-Identifier: MIT
// The streamed census: rows counted in batches as they come, in any order,
// each row once, into the big table or (census_settings) a hash table, then
// listed in column-scan order. Reading pixels, scanning, sorting and the
// split over two cores are in files of their own.
#include "census/census_rows.h"

#include "census/census_table.h"
#include "census/column_order.h"
#include "census/hash_census.h"
#include "census/pixel_readers.h"
#include "census/run_scanner.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace census_internal {

rows_layout counted;

} // namespace census_internal

using namespace census_internal;

census_choice census_settings;

std::uint8_t census_alpha(const SDL_PixelFormat& format, std::uint32_t flags, std::uint32_t value)
{
    return alpha_of(format, (flags & SDL_SRCCOLORKEY) != 0, value);
}

void census_rows_keyed(bool keyed)
{
    counted.keyed = keyed;
}

bool census_rows_begin(const SDL_PixelFormat& format, std::int64_t w, std::int64_t h,
                       census_memory_handler no_memory)
{
    counted.open = false;
    counted.no_memory = no_memory;
    counted.keyed = false;
    if (w < 0 || h < 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kLargestCensusPixels) {
        return false;
    }
    counted.format = format;
    counted.format.palette = nullptr;
    if (format.palette != nullptr) {
        const int n = format.palette->ncolors < 0 ? 0 : (format.palette->ncolors > 256 ? 256 : format.palette->ncolors);
        if (n > 0) { // an empty palette may have no colours array at all
            std::memcpy(counted.colours, format.palette->colors, static_cast<std::size_t>(n) * sizeof(SDL_Color));
        }
        counted.palette.ncolors = n;
        counted.palette.colors = counted.colours;
        counted.format.palette = &counted.palette;
    }
    counted.w = w;
    counted.h = h;
    clear_hashed();
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    counted.hashing = census_settings.alpha || census_settings.skip_transparent
                      || (census_settings.small_in_hash && pixels < kSmallPicture);
    if (counted.hashing) {
        try {
            hashed[0].reserve(static_cast<std::size_t>(std::min<std::uint64_t>(pixels, kExpectedColours)));
        } catch (const std::bad_alloc&) {
            return false;
        }
        counted.open = true;
        return true;
    }
    // A table that held an earlier census's counts is replaced by a fresh one.
    if (!open_table(&whole)) {
        return false;
    }
    whole.used = true;
    whole.found_count = 0;
    if (second.used) {
        close_part(&second);
    }
    counted.open = true;
    return true;
}

bool census_rows_count(int part, std::int64_t y, int count, const unsigned char* const* rows)
{
    if (!counted.open || y < 0 || count < 0 || y + count > counted.h || (part != 0 && part != 1)) {
        return false;
    }
    if (counted.hashing) {
        return hash_rows(census_settings, counted.format, counted.keyed, row_source{rows, y, counted.w, counted.h}, y,
                         y + count, &hashed[part]);
    }
    census_part* into = &whole;
    if (part == 1) {
        if (second.directory == nullptr && !open_table(&second)) {
            return false;
        }
        second.used = true;
        into = &second;
    }
    const row_source source{rows, y, counted.w, counted.h};
    return scan_rows(counted.format, source, y, y + count, into);
}

std::size_t census_rows_finish(census_colour** colours)
{
    *colours = nullptr;
    if (!counted.open) {
        return 0;
    }
    counted.open = false;
    if (counted.hashing) {
        const std::size_t n = hashed_in_column_order(colours, counted.no_memory);
        clear_hashed();
        return n;
    }
    if (second.directory != nullptr) {
        merge_second_into_whole();
        close_part(&second);
    }
    const std::size_t n = whole.found_count;
    *colours = colours_in_column_order(static_cast<std::uint64_t>(counted.w) * static_cast<std::uint64_t>(counted.h),
                                       counted.no_memory);
    return n; // the table was given back as it was read
}

void census_release()
{
    counted.open = false;
    clear_hashed();
    close_part(&whole);
    close_part(&second);
}

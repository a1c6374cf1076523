// SPDX-License-Identifier: MIT
// The census's scan of rows into a part's table: each row read in memory
// order as runs of equal pixels. Which part, and when rows arrive, is the
// streamed census's business.
#ifndef OMBRIX_RUN_SCANNER_H
#define OMBRIX_RUN_SCANNER_H

#include "census/census_table.h"

#include <SDL.h>
#include <cstdint>

namespace census_internal {

// Rows are read in stretches of at most this many pixels, so that a row of
// any width needs only this much room for its runs.
constexpr int kStretchPixels = 4096;

// Row y of the rows being counted: rows[y - first_y].
struct row_source {
    const Uint8* const* rows;
    std::int64_t first_y;
    std::int64_t w;
    std::int64_t h;

    const Uint8* row(std::int64_t y) const
    {
        return rows[y - first_y];
    }
};

// Counts rows [y_begin, y_end) of picture, laid out as format says, into
// part. False when memory ran out.
bool scan_rows(const SDL_PixelFormat& format, const row_source& picture, std::int64_t y_begin, std::int64_t y_end,
               census_part* part);

} // namespace census_internal

#endif

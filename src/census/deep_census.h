// SPDX-License-Identifier: MIT
// The census on 16-bit samples (--deep): rows of 16-bit red, green, blue and
// alpha counted in a hash table keyed on all 64 bits, listed in column-scan
// order like the 8-bit census. Decoding the samples is the decoder's; the
// 8-bit census and its tables are untouched by it.
#ifndef OMBRIX_DEEP_CENSUS_H
#define OMBRIX_DEEP_CENSUS_H

#include "census/census.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint16_t kDeepOpaque = 0xFFFF;

// One colour of a deep census: its samples (alpha 65535 unless the census
// keeps alpha), its pixel count and the column-scan position x * h + y of
// its first pixel.
struct deep_colour {
    std::uint16_t r, g, b, a;
    std::uint32_t count;
    std::uint32_t first;
};

// Starts a deep census of a w x h picture, what census_settings asks for
// (alpha kept, transparent pixels skipped). False when the picture has more
// pixels than a census holds or the table cannot get memory.
bool deep_census_begin(std::int64_t w, std::int64_t h);
// Counts rows [y, y + count): row y + i at rows[i], w pixels of four samples
// each (red, green, blue, alpha). Rows must come in order, each once. False
// when they do not, or memory ran out.
bool deep_census_rows(std::int64_t y, int count, const std::uint16_t* const* rows);
// Ends the census: *colours (freed by the caller with std::free) gets the
// list in column-scan order, the result is its length. False when not every
// row was counted, or memory ran out.
bool deep_census_finish(deep_colour** colours, std::size_t* n);

// The tool's copy of a picture's 16-bit list, as the hand-over gave it:
// deep_list_bits is 16 when the picture had 16-bit samples and --deep asked
// for them, 0 otherwise (the list is then empty). census_clear empties it.
struct deep_pixel {
    std::uint16_t r, g, b, a;
    std::uint32_t count;
    std::int32_t x, y; // where the column scan first met the colour
};
extern std::vector<deep_pixel> deep_list;
extern std::uint32_t deep_list_bits;

#endif

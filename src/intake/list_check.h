// SPDX-License-Identifier: MIT
// The checks a colour list handed back by the decoder must pass before the
// tool keeps it: entry by entry, then the whole. Reading the list is
// picture.cpp's; what the census counts is census_settings'.
#ifndef OMBRIX_LIST_CHECK_H
#define OMBRIX_LIST_CHECK_H

#include "decoder/handover.h"

#include <cstdint>

struct list_check {
    std::uint64_t pixels;       // of the picture
    bool every_pixel;           // false when transparent pixels were skipped
    bool alpha;                 // the census kept alpha
    std::uint64_t entries;      // checked so far
    std::uint32_t last_first;   // the previous entry's first position
    std::uint64_t total;        // of the counts so far
};

list_check start_list_check(std::uint64_t pixels, bool every_pixel, bool alpha);

// Entry c can follow those checked so far: a count from 1 to the pixels, a
// first position inside the picture and past the previous one (the first
// entry's at 0 when every pixel is counted), alpha 255 unless kept.
bool next_entry_fits(list_check* check, const handover_colour& c);

// The same for an entry of the 16-bit list (--deep): alpha 65535 unless kept.
bool next_deep_entry_fits(list_check* check, const handover_deep_colour& c);

// The counts add up to the pixels (at most to them when some were skipped).
bool list_is_whole(const list_check& check);

#endif

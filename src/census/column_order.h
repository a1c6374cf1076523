// SPDX-License-Identifier: MIT
// The big table's colours in column-scan order: read from the table chunk
// by chunk, then sorted by first position with a radix sort.
#ifndef OMBRIX_COLUMN_ORDER_H
#define OMBRIX_COLUMN_ORDER_H

#include "census/census.h"

#include <cstdint>

namespace census_internal {

// The found colours in column-scan order, with their counts, in a new array
// of found_count entries (the caller frees it), for a picture of this many
// pixels. The table is read once, in the order of its chunks, into a list
// that is then sorted in place; the table is given back on the way (the
// whole part is closed).
// No memory calls no_memory.
census_colour* colours_in_column_order(std::uint64_t pixels, census_memory_handler no_memory);

} // namespace census_internal

#endif

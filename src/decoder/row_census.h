// SPDX-License-Identifier: MIT
// The census of a decoder's rows: each batch of rows is copied into one of a
// few reused bands and counted on a thread of its own while the decoder
// decodes the next, so the census ends soon after the last row. A batch
// that is a whole picture (SDL_image's surface) is counted on both cores at
// once instead. Choosing and running the decoder is elsewhere.
#ifndef OMBRIX_ROW_CENSUS_H
#define OMBRIX_ROW_CENSUS_H

#include "census/census.h"
#include "decoder/picture_decoder.h"

#include <cstddef>
#include <cstdint>

// Starts the census of a picture of this layout. False when the layout is
// unreadable or has more pixels than a census holds; a table, band or list
// that cannot get memory, now or later, calls no_memory.
bool row_census_begin(const row_format& format, census_memory_handler no_memory = census_out_of_memory);
// Counts rows [y, y + count), row y + i at rows[i]; the rows are copied or
// counted before this returns.
void row_census_rows(std::int64_t y, int count, const unsigned char* const* rows);
// Waits for every row to be counted and gives the list (see census_rows_finish).
// False when the rows counted were not each row of the picture once.
bool row_census_finish(census_colour** colours, std::size_t* n);

#endif

// SPDX-License-Identifier: MIT
// The top-left part of a picture that the window shows, kept from its rows
// as they are decoded, so that no decoder needs the whole picture in memory.
// Asking for the part and handing it over are elsewhere.
#ifndef OMBRIX_CROP_ROWS_H
#define OMBRIX_CROP_ROWS_H

#include <cstddef>
#include <cstdint>

// Keeps at most keep_w x keep_h pixels of bytes_per_pixel bytes from the
// rows that follow. False when the memory for them cannot be had.
bool crop_begin(std::int64_t keep_w, std::int64_t keep_h, int bytes_per_pixel);
// Takes the kept part of rows [y, y + count), row y + i at rows[i].
void crop_take(std::int64_t y, int count, const unsigned char* const* rows);
// From now on keeps only w x h pixels (no more than was being kept).
void crop_narrow(std::int64_t w, std::int64_t h);
// True when the top-left w x h pixels have all been kept.
bool crop_holds(std::int64_t w, std::int64_t h);
// Row y of the part kept (valid while crop_holds says so).
const unsigned char* crop_row(std::int64_t y);

#endif

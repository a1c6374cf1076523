// SPDX-License-Identifier: MIT
// Undoing the filters of PNG rows (None, Sub, Up, Average, Paeth), the step
// between inflating a PNG's image data and having its pixels. Reading chunks
// and inflating are elsewhere.
#ifndef OMBRIX_PNG_UNFILTER_H
#define OMBRIX_PNG_UNFILTER_H

#include <cstddef>

// The filter types a PNG row may name in its first byte.
constexpr int kPngFilterTypes = 5;

// Undoes filter on row (length bytes, without its filter byte) in place,
// given the row above it already unfiltered (all zeros above the first row);
// bytes_per_pixel is what the filters step back by (1 for pictures of fewer
// than 8 bits a pixel). False for a filter type PNG does not have.
bool png_unfilter_row(int filter, unsigned char* row, const unsigned char* above, std::size_t length,
                      int bytes_per_pixel);

#endif

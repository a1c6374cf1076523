// SPDX-License-Identifier: MIT
// A PNG's image data (its IDAT chunks) read straight: CRCs checked, inflated
// with ISA-L a band of rows at a time, unfiltered, and handed to a row sink,
// for pictures whose rows libpng would hand over byte for byte as stored
// (8 bits a sample, no transformation). Reading the header and choosing the
// layout stay with libpng.
#ifndef OMBRIX_PNG_IMAGE_DATA_H
#define OMBRIX_PNG_IMAGE_DATA_H

#include "decoder/picture_decoder.h"

#include <cstddef>
#include <cstdint>

enum class png_data_result {
    done,      // every row went to the sink, and the data ended as it should
    stopped,   // the sink stopped it
    irregular, // anything this reader does not expect: read the picture with libpng instead
};

// Reads the image data whose first IDAT chunk starts at first_idat (its
// length field) and hands rows [0, h) of w pixels of bytes_per_pixel bytes
// to sink.rows. It is strict: a bad CRC, a chunk other than IDAT before the
// data ends, a damaged or short zlib stream, extra data, a bad filter byte,
// or no memory are all irregular, and libpng's reading then decides.
png_data_result png_read_image_data(const unsigned char* data, std::size_t size, std::size_t first_idat,
                                    std::int64_t w, std::int64_t h, int bytes_per_pixel, const row_sink& sink);

#endif

// SPDX-License-Identifier: MIT
// libpng reading a PNG from bytes in memory: the read callback both PNG
// readers hand to png_set_read_fn, noting when libpng asks for bytes past
// the end (a cut file). Choosing transformations is each reader's business.
#ifndef OMBRIX_PNG_MEMORY_INPUT_H
#define OMBRIX_PNG_MEMORY_INPUT_H

#include <png.h>

#include <cstddef>

struct png_memory_input {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
    bool cut; // libpng asked for bytes past the end
};

// png_set_read_fn's callback for a png_memory_input; a read past the end
// sets cut and raises libpng's error.
void png_read_from_memory(png_structp png, png_bytep to, png_size_t length);

#endif

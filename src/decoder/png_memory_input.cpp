// SPDX-License-Identifier: MIT
// The bytes are copied out of the picture's memory as libpng asks for them.
#include "decoder/png_memory_input.h"

#include <cstring>

void png_read_from_memory(png_structp png, png_bytep to, png_size_t length)
{
    png_memory_input* input = static_cast<png_memory_input*>(png_get_io_ptr(png));
    if (length > input->size - input->position) {
        input->cut = true;
        png_error(png, "Read Error");
    }
    std::memcpy(to, input->data + input->position, length);
    input->position += length;
}

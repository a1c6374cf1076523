// SPDX-License-Identifier: MIT
// Runs one of the program's own picture decoders into a whole SDL surface,
// so that its pictures take the same census and hand-over path as SDL_image's
// until the census consumes rows directly. Holds the whole picture.
#ifndef OMBRIX_ROWS_TO_SURFACE_H
#define OMBRIX_ROWS_TO_SURFACE_H

#include "decoder/picture_decoder.h"

#include <SDL.h>
#include <cstddef>
#include <string>

// The decoded picture in the layout the decoder gives, or null with *why set:
// the decoder's reason, a size SDL cannot hold, or no memory for it.
SDL_Surface* decode_to_surface(const picture_decoder& decoder, const unsigned char* data, std::size_t size,
                               std::string* why);

#endif

// SPDX-License-Identifier: MIT
// The streamed census's state: the layout of the rows being counted, which
// table counts them and whom to call when memory runs out. Shared by the
// streamed census and its split over two cores.
#ifndef OMBRIX_CENSUS_ROWS_H
#define OMBRIX_CENSUS_ROWS_H

#include "census/census.h"

#include <SDL.h>
#include <cstdint>

namespace census_internal {

// The layout of the rows being counted: its format (and palette) copied,
// and the picture's size.
struct rows_layout {
    SDL_PixelFormat format;
    SDL_Palette palette;
    SDL_Color colours[256];
    std::int64_t w;
    std::int64_t h;
    bool open;
    census_memory_handler no_memory; // for the rest of the census
    bool keyed;   // the format's colour key marks transparent pixels
    bool hashing; // counted in hashed[] rather than the big table
};
extern rows_layout counted;

} // namespace census_internal

#endif

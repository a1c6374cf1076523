// SPDX-License-Identifier: MIT
// The census of a whole surface in this process: pixify, and census_colours
// and census_count for the tests, the benchmark and the fuzzer. The program's
// own census runs on streamed rows in the decoder instead.
#include "census/census.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

void pixify()
{
    census_lines(image->w, image->h, image->format->BytesPerPixel);
    census_count(image);
}

std::size_t census_colours(SDL_Surface* picture, census_colour** colours)
{
    *colours = nullptr;
    // On failure the list stays null and the count is 0, so census_count adds no colours and frees
    // a null pointer.
    if (SDL_LockSurface(picture) < 0) {
        std::printf("ERROR:  Unable to lock the picture for reading: %s \n", SDL_GetError());
        return 0;
    }
    if (!census_rows_begin(*picture->format, picture->w, picture->h)) {
        census_no_memory();
    }
    census_rows_keyed((picture->flags & SDL_SRCCOLORKEY) != 0);
    std::vector<const unsigned char*> rows;
    try {
        rows.resize(static_cast<std::size_t>(picture->h));
    } catch (const std::bad_alloc&) {
        census_no_memory();
    }
    const Uint8* const pixels = static_cast<const Uint8*>(picture->pixels);
    for (int y = 0; y < picture->h; ++y) {
        // Rows are addressed by pitch, not by width times bytes per pixel, because a surface's
        // rows can carry padding: with pitch 12, row 2 starts at byte 24 whatever the width.
        rows[static_cast<std::size_t>(y)] = pixels + static_cast<std::ptrdiff_t>(y) * picture->pitch;
    }
    if (!census_rows_count_both_cores(0, picture->h, rows.data())) {
        census_no_memory();
    }
    // The list is taken before the surface is unlocked, while the row pointers into its pixels are
    // still valid.
    const std::size_t n = census_rows_finish(colours);
    SDL_UnlockSurface(picture);
    return n;
}

void census_count(SDL_Surface* picture)
{
    census_colour* colours = nullptr;
    const std::size_t n = census_colours(picture, &colours);
    // A height of at least 1 keeps the division and remainder below defined for an empty surface.
    const std::uint32_t height = picture->h > 0 ? static_cast<std::uint32_t>(picture->h) : 1;
    for (std::size_t i = 0; i < n; ++i) {
        addpix(colours[i].r, colours[i].g, colours[i].b);
        last->a = colours[i].a;
        last->count = static_cast<std::int32_t>(colours[i].count);
        // Positions run down each column in turn: with height 100, first 250 gives x 2 and y 50.
        last->x = static_cast<std::int32_t>(colours[i].first / height);
        last->y = static_cast<std::int32_t>(colours[i].first % height);
    }
    // The caller owns the list; the tables are released only after it is read.
    std::free(colours);
    census_release();
}

// SPDX-License-Identifier: MIT
// Corrections to pictures SDL_image reads almost right, made on its surface
// after it loads them: an ILBM whose width is not a multiple of 16 is listed
// with its padding columns.
#ifndef OMBRIX_SDL_CORRECTIONS_H
#define OMBRIX_SDL_CORRECTIONS_H

#include <SDL.h>
#include <cstddef>

// format: SDL_image's name for the loader that made picture ("PCX", "LBM", ...).
void correct_sdl_picture(const char* format, const unsigned char* data, std::size_t size, SDL_Surface* picture);

#endif

// SPDX-License-Identifier: MIT
// Writing a surface as a BMP file with SDL's own writer into a seekable
// stream, with the system's reason for the first write that failed.
#ifndef OMBRIX_CHART_FILE_H
#define OMBRIX_CHART_FILE_H

#include <SDL.h>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes s to out as a BMP file; false with *why set when it could not.
bool write_bmp(SDL_Surface* s, std::FILE* out, std::string* why);

// The size of the file write_bmp makes of s: the two headers, the palette of
// an 8-bit surface, and rows of 8 or 24 bits padded to four bytes. Only a
// foresight, for reserving the file's room: the writer decides.
std::uint64_t bmp_file_bytes(const SDL_Surface& s);

#endif

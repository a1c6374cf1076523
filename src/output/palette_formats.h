// SPDX-License-Identifier: MIT
// The palette file formats -p can write, chosen by the file's extension, and
// their writers onto an open stream. Opening, replacing and closing the file
// is palette_file's business.
#ifndef OMBRIX_PALETTE_FORMATS_H
#define OMBRIX_PALETTE_FORMATS_H

#include "census/census.h"

#include <cstddef>
#include <cstdio>
#include <string>

enum class palette_format {
    gimp,      // .gpl, and any extension not below
    lospec,    // .hex: "rrggbb" lines
    paint_net, // .txt: "AARRGGBB" lines after ";" comments
    jasc,      // .pal: "JASC-PAL", "0100", the count, "R G B" lines (CR LF)
    ase,       // .ase: Adobe Swatch Exchange 1.0, one RGB swatch per colour
    act,       // .act: Adobe Color Table, 256 RGB triples and a count
};

// The format named by path's extension (compared without regard to case).
palette_format palette_format_for(const char* path);

// How many colours the format holds; 0 when it holds any number.
std::size_t palette_capacity(palette_format format);

// Writes the colours of the list that starts at entries in the format, at
// most palette_capacity of them. name is the palette's name where the format
// has one. False when a write failed.
bool write_palette_in(palette_format format, std::FILE* out, const std::string& name, const pixel* entries);

#endif

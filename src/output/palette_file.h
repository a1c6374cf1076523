// SPDX-License-Identifier: MIT
// The colour list written as a GIMP palette (.gpl), which GIMP, Inkscape, Krita
// and Aseprite import. Only the file format lives here; when to write it and
// what to do on failure is the run sequence's business.
#ifndef OMBRIX_PALETTE_FILE_H
#define OMBRIX_PALETTE_FILE_H

#include "census/census.h"
#include "sys/output_target.h"

#include <cstdio>
#include <string>

// The palette's name for a picture argument: its last path component, with any
// control character (a line break would end the Name line) turned into a blank.
// "-" (standard input) is named "stdin".
std::string palette_name(const char* picture_path);

// Writes the palette: the header with name, then one line per colour of the
// list that starts at entries, in list order. False when a write failed.
bool write_palette(std::FILE* out, const std::string& name, const pixel* entries);

// Writes the palette to the target the way every output is written (a file is
// replaced whole, never through a link), in the format the target's extension
// names (palette_formats.h). False, with *error set to the
// reason, when it could not be written.
bool save_palette(const output_target& target, const std::string& name, const pixel* entries, std::string* error);
// The same for the target path names now.
bool save_palette(const char* path, const std::string& name, const pixel* entries, std::string* error);

#endif

// SPDX-License-Identifier: MIT
// The colour listing in the formats scripts read (plain lines, CSV, JSON, hex),
// and the order and cut it is given first. Works on a copy of a colour list so
// that one run can list several pictures; counting and the files written
// beside the listing are elsewhere.
#ifndef OMBRIX_LISTING_H
#define OMBRIX_LISTING_H

#include "census/census.h"
#include "census/deep_census.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class listing_format { plain, csv, json, hex };
enum class listing_order { first_seen, count, rgb };

struct listing_colour {
    std::uint16_t r, g, b, a; // 0..255, or 0..65535 for a colour of 16 bits
    std::uint64_t count;
    std::int32_t x, y;  // where the column scan first met it
    std::uint32_t source; // the picture it was first met in (a file column's index)
    std::uint32_t bits;   // of each channel's value: 8, or 16 (--deep)
    std::uint64_t share; // count / total in units of 10^-share_digits, set by arrange_colours
};

struct colour_listing {
    std::vector<listing_colour> colours;
    int share_digits; // decimals of each share
};

// A listing's colours taken from a colour list, all from picture source, of 8 bits.
std::vector<listing_colour> colours_of_list(const pixel* head, std::size_t source);
// The same from the 16-bit list of --deep, of 16 bits.
std::vector<listing_colour> colours_of_deep_list(const std::vector<deep_pixel>& list, std::size_t source);

// Sets each colour's share of the sum of all counts, rounded to share_digits
// decimals so that the rounded shares still add up to exactly 1 (the largest
// remainders round up); then puts the colours in order and keeps the first
// keep of them (0 keeps all). Shares are of the whole list, before the cut.
colour_listing arrange_colours(std::vector<listing_colour> colours, listing_order order, std::size_t keep);

// The share as a decimal fraction: "0.250000".
std::string share_text(std::uint64_t share, int digits);

struct listing_style {
    listing_format format;
    bool alpha;       // the alpha is a column of its own (plain: a fourth number)
    bool file_column; // CSV and JSON name each colour's picture
    bool bits_column = false; // --deep: CSV and JSON give each colour's bits (8 or 16)
};

// The CSV header row, or nothing for the other formats.
void write_listing_head(std::FILE* out, const listing_style& style);
// The colours of one listing. files[source] names a colour's picture in the
// file column. JSON objects are separated by commas across calls: *first_object
// says whether none has been written yet, and is cleared once one is.
void write_listing_colours(std::FILE* out, const listing_style& style, const colour_listing& listing,
                           const std::vector<const char*>& files, bool* first_object);
// JSON's "[" and "]" around all the objects of a run; nothing for the others.
void write_listing_open(std::FILE* out, const listing_style& style);
void write_listing_close(std::FILE* out, const listing_style& style, bool any_object);

// A colour list rebuilt from a listing's colours (of 8 bits), in their order,
// for the chart and the palette: entries (kept by the caller) linked in order; counts
// above what an entry holds are held at its largest value. Returns the head.
pixel* list_of_colours(const colour_listing& listing, std::vector<pixel>* entries);

// JSON's text for a file name: quotes added, ", \ and control characters
// escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string json_string(const char* text);
// CSV's field for a file name: quoted (quotes doubled) when it holds a comma,
// a quote, or a line break.
std::string csv_field(const char* text);

#endif

// SPDX-License-Identifier: MIT
// Colour census: the distinct colours of a picture, split from each pixel by
// the picture's format (or looked up in its palette), in the order a
// column-by-column scan first meets them, with their pixel counts; and the
// listing that prints them. Decoding the picture is elsewhere.
#ifndef OMBRIX_CENSUS_H
#define OMBRIX_CENSUS_H

#include "sys/exit_status.h"

#include <SDL.h>
#include <cstddef>
#include <cstdint>

struct pixel {
    pixel() = default;
    // An entry as the listing knows it: the colour and its pixel count.
    pixel(pixel* next_entry, std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::int32_t pixels)
        : next(next_entry), r(red), g(green), b(blue), count(pixels)
    {
    }
    pixel* next = nullptr;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    // Beside the colour, where it packs into the padding before count: an
    // entry is 24 bytes rather than 32, and a listing of millions of colours
    // is held by the tool whole.
    std::uint8_t a = 0xFF; // opaque unless the census keeps alpha (census_settings.alpha)
    std::int32_t count = 0;
    std::int32_t x = 0;    // where the column scan first met the colour
    std::int32_t y = 0;
};
static_assert(sizeof(pixel) <= 24, "a listing entry stays within 24 bytes");

extern SDL_Surface* image;
extern pixel* first;
extern pixel* last;
extern std::int32_t color_count;

// The census of image: census_lines for its size and pixel size, then census_count.
void pixify();
// Counts every pixel of picture into the list, printing nothing.
void census_count(SDL_Surface* picture);

// One colour of a census, its pixel count, and the column-scan position
// (x * height + y) of its first pixel.
struct census_colour {
    std::uint8_t r, g, b, a;
    std::uint32_t count;
    std::uint32_t first;
};

// What a census counts, chosen before it starts (the decoder process inherits
// it from the tool). Both off: every pixel by red, green and blue alone.
struct census_choice {
    bool alpha;            // colours keyed on red, green, blue and alpha
    bool skip_transparent; // pixels of alpha 0 are not counted at all
    bool small_in_hash;    // small pictures counted in a hash table, not the big one
    bool deep = false;     // a picture of 16-bit samples is also counted on them (deep_census.h)
};
extern census_choice census_settings;
// The alpha of a raw pixel value in this format: its alpha channel, 0 for the
// colour key of a surface that uses one, 255 otherwise.
std::uint8_t census_alpha(const SDL_PixelFormat& format, std::uint32_t flags, std::uint32_t value);
// The census of picture as an array in list order, without building the
// list: *colours (freed by the caller) gets the entries, the result is their
// number. Prints nothing. The census table is given back as its colours are
// read for the sort.
std::size_t census_colours(SDL_Surface* picture, census_colour** colours);

// Counting a picture's rows as they come, in batches, in any order, each row
// once; census_colours does it for a whole surface. Column-scan positions
// (x * h + y) and counts are 32-bit, so a census holds at most this many pixels.
constexpr std::uint64_t kLargestCensusPixels = 0xFFFFFFFFu;
// What the census calls when it cannot get memory; it must not return.
using census_memory_handler = void (*)();
// The tool's handler: prints the out-of-memory line on standard error and
// ends the process with status 255 after shutting SDL down.
[[noreturn]] void census_out_of_memory();
// Calls handler; should it return, ends the process all the same.
[[noreturn]] void census_no_memory(census_memory_handler handler = census_out_of_memory);
constexpr int kOutOfMemoryStatus = kFailureStatus;

// Starts the census of a w x h picture whose pixels are laid out as format
// says (its palette is copied). False when the table cannot get memory or the
// picture has more pixels than a census holds. Memory that runs out later,
// while the rows are counted or listed, calls no_memory.
bool census_rows_begin(const SDL_PixelFormat& format, std::int64_t w, std::int64_t h,
                       census_memory_handler no_memory = census_out_of_memory);
// After census_rows_begin: whether the format's colour key is in use (SDL
// keeps that in the surface's flags), so that keyed pixels count as
// transparent for census_settings. Off unless called.
void census_rows_keyed(bool keyed);
// Counts rows [y, y + count), row y + i at rows[i], into table 0 or table 1:
// two threads may count at once, each into its own table (merged when the
// census finishes). False when memory ran out.
bool census_rows_count(int table, std::int64_t y, int count, const unsigned char* const* rows);
// Counts a large batch of rows in two halves at once, one per core.
bool census_rows_count_both_cores(std::int64_t y, int count, const unsigned char* const* rows);
// Ends the census: *colours (freed by the caller) gets the list in column-scan
// order, the result is its length. The table is given back on the way.
std::size_t census_rows_finish(census_colour** colours);

// What a census prints besides the listing, fixed by the picture's size and
// pixel size: a warning line per pixel for 2- and 3-byte pixels (standard
// output) and a progress line per column (standard error).
void census_lines(int w, int h, int bytes_per_pixel);
// Appends a new entry for (r, g, b) with count 1 (alpha 255, position 0, 0).
void addpix(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The same, calling no_memory when the list cannot grow.
void addpix(std::uint8_t r, std::uint8_t g, std::uint8_t b, census_memory_handler no_memory);
void pixspit();

// Faults in the tables a census of a picture of this many pixels counts in;
// census_count uses what is prepared and frees it. The benchmark uses it to
// time the counting apart from its page faults (faulting the tables in ahead,
// on a second core while the picture decodes, measured slower than letting
// the census fault in only the pages it touches).
void census_prepare(std::uint64_t pixels);

// Frees the list and the census table and zeroes first, last and color_count, so that
// one process can run several censuses (tests); the program never calls it.
void census_clear();
// Frees the census table (census_clear does this too).
void census_release();

#endif

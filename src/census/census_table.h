// SPDX-License-Identifier: MIT
// The census's big table: a slot per 24-bit colour with its count and first
// column-scan position, and the colours in the order they were found, for
// each of the two parts two threads count into. Reading pixels, scanning
// rows and sorting are elsewhere.
#ifndef OMBRIX_CENSUS_TABLE_H
#define OMBRIX_CENSUS_TABLE_H

#include <cstddef>
#include <cstdint>

namespace census_internal {

constexpr std::size_t kColourKeys = std::size_t{1} << 24;

struct slot {
    std::uint32_t count;
    std::uint32_t first; // column-scan position of the first pixel; valid once count > 0
};

constexpr std::size_t kTableBytes = kColourKeys * sizeof(slot);

// What one scan of some rows builds: the table, null outside a census, and
// the colours in the order that scan found them, as 24-bit RGB values.
struct census_part {
    slot* table;
    std::uint32_t* found;
    std::size_t found_count;
    std::size_t found_capacity;
    bool used; // the table holds counts: a new census needs a new one
};

// Pictures this large are counted in two halves at once, one per core.
constexpr std::uint64_t kSplitPixels = std::uint64_t{1} << 20;

extern census_part whole;  // the first half, and in the end the whole picture
extern census_part second; // the second half of a split census

// The table's index of a colour interleaves the bits of red, green and blue
// (bit i of each channel lands in bits 3i+2, 3i+1 and 3i), so colours that
// differ only in their low bits, as neighbouring pixels of a photograph do,
// share a page of the table.
struct interleave_table {
    std::uint32_t spread[256];
    constexpr interleave_table() : spread{}
    {
        for (std::uint32_t v = 0; v < 256; ++v) {
            std::uint32_t s = 0;
            for (int bit = 0; bit < 8; ++bit) {
                s |= (v >> bit & 1u) << (3 * bit);
            }
            spread[v] = s;
        }
    }
};
inline constexpr interleave_table interleave;

inline std::uint32_t table_index(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return interleave.spread[r] << 2 | interleave.spread[g] << 1 | interleave.spread[b];
}

// 128 MiB of address space; only the pages of colours that occur are
// touched, and the kernel hands them out zeroed (in huge pages where it can).
// A part whose table holds counts gets a fresh one. False without memory.
bool open_table(census_part* part);
void close_part(census_part* part);
// False when the list of found colours cannot grow.
bool note_found(census_part* part, std::uint32_t rgb);
// Adds the second part's counts into the whole's table; false without memory.
bool merge_second_into_whole();

inline std::uint32_t index_of(std::uint32_t rgb)
{
    return table_index(rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
}

// Counts one run of equal raw values that starts at column-scan position
// start; its later pixels lie further along the same row, so further in the
// column scan too.
inline bool count_run(census_part* part, std::uint32_t index, std::uint32_t rgb, std::uint32_t length,
                      std::uint32_t start)
{
    slot& s = part->table[index];
    if (s.count == 0) {
        s.first = start;
        if (!note_found(part, rgb)) {
            return false;
        }
    } else if (start < s.first) {
        s.first = start;
    }
    s.count += length;
    return true;
}

} // namespace census_internal

#endif

// SPDX-License-Identifier: MIT
// Listing the whole part's table in column-scan order: the table read chunk
// by chunk into a list, then a radix sort of the list by first position
// whose second list reuses the table's memory.
// Filling the table is the scanner's business.
#include "census/column_order.h"

#include "census/census_table.h"
#include "census/pixel_readers.h"

#include <cstdlib>
#include <cstring>

namespace census_internal {

namespace {

// Sorts colours by their first positions, of which position_bits are in
// use: a radix sort of 12-bit digits (two passes for pictures up to 16 Mpx),
// moving the entries themselves, so that it needs no room beyond a second
// list as long. The digits' counts are all taken in one read. Returns colours
// or spare, whichever holds the result.
census_colour* sort_by_position(census_colour* colours, census_colour* spare, std::size_t n, int position_bits)
{
    constexpr int kDigitBits = 12;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    constexpr int kMostPasses = 3; // positions take at most 32 bits
    const int passes = (position_bits + kDigitBits - 1) / kDigitBits;
    static std::uint32_t counts[kMostPasses][kBuckets];
    std::memset(counts, 0, sizeof counts);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t position = colours[i].first;
        for (int pass = 0; pass < passes; ++pass) {
            ++counts[pass][position >> (pass * kDigitBits) & (kBuckets - 1)];
        }
    }
    for (int pass = 0; pass < passes; ++pass) {
        std::uint32_t total = 0;
        for (std::uint32_t& c : counts[pass]) {
            const std::uint32_t here = c;
            c = total;
            total += here;
        }
        const int shift = pass * kDigitBits;
        std::uint32_t* const starts = counts[pass];
        for (std::size_t i = 0; i < n; ++i) {
            spare[starts[colours[i].first >> shift & (kBuckets - 1)]++] = colours[i];
        }
        census_colour* swap = colours;
        colours = spare;
        spare = swap;
    }
    return colours;
}

} // namespace

census_colour* colours_in_column_order(std::uint64_t pixels, census_memory_handler no_memory)
{
    const std::size_t n = whole.found_count;
    // One entry more than found: the read below writes every slot's entry
    // and moves on only past a colour in use.
    census_colour* found = static_cast<census_colour*>(std::malloc((n + 1) * sizeof(census_colour)));
    if (found == nullptr) {
        census_no_memory(no_memory);
    }
    // The arena read straight through, chunk after chunk, rather than a
    // colour at a time in the order found, which jumps all over it; without
    // a branch on each slot, since whether a slot is in use is a coin toss
    // in a photograph of millions of colours.
    std::size_t i = 0;
    for (std::uint32_t place = 0; place < whole.chunks_used; ++place) {
        const slot* const chunk = whole.chunks + (static_cast<std::size_t>(place) << kChunkBits);
        const std::uint32_t first_index = whole.chunk_of_place[place] << kChunkBits;
        // A chunk's slots differ only in the low byte of their index.
        const std::uint32_t high_colour = colour_of_index(first_index & ~std::uint32_t{0xFF});
        const std::uint32_t low_byte = first_index & 0xFF;
        for (std::uint32_t slot_in_chunk = 0; slot_in_chunk < kChunkSlots; ++slot_in_chunk) {
            const slot& s = chunk[slot_in_chunk];
            const std::uint32_t rgb = high_colour | deinterleave.colour[0][low_byte | slot_in_chunk];
            found[i] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb), kOpaque, s.count, s.first};
            i += (s.count != 0 && i < n) ? 1 : 0;
        }
    }
    // The sort's second list goes where the arena was, whose pages are in
    // memory already, when it fits there: fresh pages cost a fault each.
    const bool in_arena = (n + 1) * sizeof(census_colour) <= kChunkArenaBytes;
    census_colour* spare = in_arena ? reinterpret_cast<census_colour*>(whole.chunks)
                                    : static_cast<census_colour*>(std::malloc((n + 1) * sizeof(census_colour)));
    if (spare == nullptr) {
        std::free(found);
        census_no_memory(no_memory);
    }
    int position_bits = 0;
    while (position_bits < 32 && (std::uint64_t{1} << position_bits) < pixels) {
        ++position_bits;
    }
    census_colour* sorted = sort_by_position(found, spare, n, position_bits);
    if (sorted == spare) {
        if (in_arena) {
            std::memcpy(found, spare, n * sizeof(census_colour));
            sorted = found;
        } else {
            std::free(found);
        }
    } else if (!in_arena) {
        std::free(spare);
    }
    // The table is read and its arena used: it goes, and the next census takes a new one.
    close_part(&whole);
    return sorted;
}

} // namespace census_internal

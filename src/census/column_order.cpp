// SPDX-License-Identifier: MIT
// Listing the whole part's table in column-scan order: the table read chunk
// by chunk into a list, and given back as it is read, then a radix sort of
// the list by first position, through a second list when the table's room
// allows it and in place when not.
// Filling the table is the scanner's business.
#include "census/column_order.h"

#include "census/census_table.h"
#include "census/pixel_readers.h"

#include <cstdlib>
#include <cstring>

namespace census_internal {

namespace {

// The in-place split takes 8 bits of the positions at a time; a list
// sorted bottom-up through a second list as long takes 12 (two passes for
// pictures up to 16 Mpx).
constexpr int kSplitDigitBits = 8;
constexpr std::uint32_t kSplitBuckets = std::uint32_t{1} << kSplitDigitBits;
constexpr int kWholeDigitBits = 12;
// A bucket of at most this many colours is sorted bottom-up through a
// second list this long (768 KiB); larger ones are split further in place.
constexpr std::size_t kSpareColours = std::size_t{1} << 16;

std::uint32_t digit_of(const census_colour& c, int shift, int bits)
{
    return c.first >> shift & ((std::uint32_t{1} << bits) - 1);
}

// Sorts colours[0, n) by the low position_bits of their first positions,
// bottom-up, DigitBits bits a pass, moving the entries between them and
// spare (at least n long). The digits' counts are all taken in one read;
// the result ends in colours.
template <int DigitBits>
void sort_bottom_up(census_colour* colours, census_colour* spare, std::size_t n, int position_bits)
{
    constexpr std::uint32_t kBuckets = std::uint32_t{1} << DigitBits;
    constexpr int kMostPasses = (32 + DigitBits - 1) / DigitBits; // positions take at most 32 bits
    const int passes = (position_bits + DigitBits - 1) / DigitBits;
    static std::uint32_t counts[kMostPasses][kBuckets];
    std::memset(counts, 0, sizeof counts);
    for (std::size_t i = 0; i < n; ++i) {
        for (int pass = 0; pass < passes; ++pass) {
            ++counts[pass][digit_of(colours[i], pass * DigitBits, DigitBits)];
        }
    }
    census_colour* from = colours;
    census_colour* to = spare;
    for (int pass = 0; pass < passes; ++pass) {
        std::uint32_t total = 0;
        for (std::uint32_t& c : counts[pass]) {
            const std::uint32_t here = c;
            c = total;
            total += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            to[counts[pass][digit_of(from[i], pass * DigitBits, DigitBits)]++] = from[i];
        }
        census_colour* const swap = from;
        from = to;
        to = swap;
    }
    if (from != colours) {
        std::memcpy(colours, from, n * sizeof(census_colour));
    }
}

// Sorts colours[0, n) by the low position_bits of their first positions in
// place: split into buckets by the top 8 of those bits, each entry swapped
// straight into its bucket, then each bucket sorted by the bits below. So
// the sort needs no second list as long as the first, only spare
// (kSpareColours long) for the small buckets.
void sort_by_position(census_colour* colours, std::size_t n, int position_bits, census_colour* spare)
{
    if (n < 2 || position_bits <= 0) {
        return;
    }
    if (n <= kSpareColours) {
        sort_bottom_up<kSplitDigitBits>(colours, spare, n, position_bits);
        return;
    }
    const int shift = position_bits > kSplitDigitBits ? position_bits - kSplitDigitBits : 0;
    const int bits = position_bits - shift;
    std::size_t starts[kSplitBuckets + 1] = {};
    for (std::size_t i = 0; i < n; ++i) {
        ++starts[digit_of(colours[i], shift, bits) + 1];
    }
    for (std::uint32_t b = 0; b < kSplitBuckets; ++b) {
        starts[b + 1] += starts[b];
    }
    // next[b]: the first place of bucket b not yet holding one of its own.
    std::size_t next[kSplitBuckets];
    for (std::uint32_t b = 0; b < kSplitBuckets; ++b) {
        next[b] = starts[b];
    }
    for (std::uint32_t b = 0; b < kSplitBuckets; ++b) {
        while (next[b] < starts[b + 1]) {
            census_colour moving = colours[next[b]];
            std::uint32_t home = digit_of(moving, shift, bits);
            // Follows the cycle: each entry put in its bucket takes out the
            // entry there, until one belongs where the cycle began.
            while (home != b) {
                const census_colour displaced = colours[next[home]];
                colours[next[home]++] = moving;
                moving = displaced;
                home = digit_of(moving, shift, bits);
            }
            colours[next[b]++] = moving;
        }
    }
    for (std::uint32_t b = 0; b < kSplitBuckets; ++b) {
        sort_by_position(colours + starts[b], starts[b + 1] - starts[b], shift, spare);
    }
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
    const std::size_t table_bytes = std::size_t{whole.chunks_used} * kChunkSlots * sizeof(slot);
    // The arena read straight through, chunk after chunk, rather than a
    // colour at a time in the order found, which jumps all over it; without
    // a branch on each slot, since whether a slot is in use is a coin toss
    // in a photograph of millions of colours. The chunks are given back a
    // megabyte at a time once read, so that the list grows as the table
    // shrinks: for millions of colours the two together would otherwise be
    // the decoder's peak.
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
        if ((place + 1) % kChunksPerRelease == 0) {
            release_chunks(&whole, place + 1 - kChunksPerRelease, kChunksPerRelease);
        }
    }
    close_part(&whole);
    int position_bits = 0;
    while (position_bits < 32 && (std::uint64_t{1} << position_bits) < pixels) {
        ++position_bits;
    }
    // Bottom-up through a second list as long, the faster way, when the
    // list and that second list together take no more than the table did:
    // the decoder's peak stays the table's. Otherwise in place.
    const std::size_t list_bytes = (n + 1) * sizeof(census_colour);
    const bool second_list_fits = 2 * list_bytes <= table_bytes;
    const std::size_t spare_colours = second_list_fits ? n + 1 : kSpareColours;
    census_colour* spare = static_cast<census_colour*>(std::malloc(spare_colours * sizeof(census_colour)));
    if (spare == nullptr) {
        std::free(found);
        census_no_memory(no_memory);
    }
    if (second_list_fits) {
        sort_bottom_up<kWholeDigitBits>(found, spare, n, position_bits);
    } else {
        sort_by_position(found, n, position_bits, spare);
    }
    std::free(spare);
    return found;
}

} // namespace census_internal

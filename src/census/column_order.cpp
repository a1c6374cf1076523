// SPDX-License-Identifier: MIT
// Listing the whole part's table in column-scan order: the table read chunk
// by chunk, then a radix sort of the colours' first positions. Filling the table is the scanner's business.
#include "census/column_order.h"

#include "census/census_table.h"
#include "census/pixel_readers.h"

#include <cstdlib>
#include <cstring>

namespace census_internal {

namespace {

// Sorts keys by their bits 24 and up (the column-scan position, of which
// position_bits are in use), keeping equal keys in order: a radix sort of
// 12-bit digits, two passes for pictures up to 16 Mpx. The digits' counts are
// all taken in one read of the keys. Returns keys or spare, whichever holds
// the result.
std::uint64_t* sort_by_position(std::uint64_t* keys, std::uint64_t* spare, std::size_t n, int position_bits)
{
    constexpr int kDigitBits = 12;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    constexpr int kMostPasses = 3; // positions take at most 30 bits
    const int passes = (position_bits + kDigitBits - 1) / kDigitBits;
    static std::uint32_t counts[kMostPasses][kBuckets];
    std::memset(counts, 0, sizeof counts);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t position = keys[i] >> 24;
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
        const int shift = 24 + pass * kDigitBits;
        std::uint32_t* const starts = counts[pass];
        for (std::size_t i = 0; i < n; ++i) {
            spare[starts[keys[i] >> shift & (kBuckets - 1)]++] = keys[i];
        }
        std::uint64_t* swap = keys;
        keys = spare;
        spare = swap;
    }
    return keys;
}

} // namespace

census_colour* colours_in_column_order(std::uint64_t pixels, census_memory_handler no_memory)
{
    const std::size_t n = whole.found_count;
    std::uint64_t* keys = static_cast<std::uint64_t*>(std::malloc(n * 2 * sizeof(std::uint64_t) + 1));
    census_colour* found = static_cast<census_colour*>(std::malloc(n * sizeof(census_colour) + 1));
    census_colour* colours = static_cast<census_colour*>(std::malloc(n * sizeof(census_colour) + 1));
    if (keys == nullptr || found == nullptr || colours == nullptr) {
        census_no_memory(no_memory);
    }
    // The arena read straight through, chunk after chunk, rather than a
    // colour at a time in the order found, which jumps all over it.
    std::size_t i = 0;
    for (std::uint32_t place = 0; place < whole.chunks_used; ++place) {
        const slot* const chunk = whole.chunks + (static_cast<std::size_t>(place) << kChunkBits);
        const std::uint32_t first_index = whole.chunk_of_place[place] << kChunkBits;
        for (std::uint32_t slot_in_chunk = 0; slot_in_chunk < kChunkSlots; ++slot_in_chunk) {
            const slot& s = chunk[slot_in_chunk];
            if (s.count == 0 || i == n) {
                continue;
            }
            const std::uint32_t rgb = colour_of_index(first_index | slot_in_chunk);
            keys[i] = static_cast<std::uint64_t>(s.first) << 24 | i;
            found[i] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb), kOpaque, s.count, s.first};
            ++i;
        }
    }
    int position_bits = 0;
    while (position_bits < 32 && (std::uint64_t{1} << position_bits) < pixels) {
        ++position_bits;
    }
    const std::uint64_t* sorted = sort_by_position(keys, keys + n, n, position_bits);
    for (std::size_t j = 0; j < n; ++j) {
        colours[j] = found[sorted[j] & 0xFFFFFF];
    }
    std::free(found);
    std::free(keys);
    return colours;
}

} // namespace census_internal

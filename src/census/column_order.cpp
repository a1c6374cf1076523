// SPDX-License-Identifier: MIT
// Listing the whole part's table in column-scan order: the table read chunk
// by chunk into a list, and given back as it is read, then a radix sort of
// the list by first position, through a second list when the table's room
// allows it and in place when not. A long list read and sorted through a
// second list is read and sorted on both cores, which are otherwise idle
// once the rows are counted. Filling the table is the scanner's business.
#include "census/column_order.h"

#include "census/census_table.h"
#include "census/pixel_readers.h"

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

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

// A list at least this long is sorted on both cores: below it, starting a
// thread costs more than half the sort.
constexpr std::size_t kSharedSortColours = std::size_t{1} << 18;

// Runs work(1) on a thread of its own and work(0) on this one, and waits for
// both; both on this one when no thread can be had.
template <typename Work>
void on_both_cores(const Work& work)
{
    std::thread helper;
    try {
        helper = std::thread([&work] { work(1); });
    } catch (const std::system_error&) {
        work(1);
    }
    work(0);
    if (helper.joinable()) {
        helper.join();
    }
}

// sort_bottom_up's sort, each pass shared between two threads: each takes
// half of the list, counts its digits, and moves its entries to places after
// those of every lower digit and after the first half's entries of the same
// digit, so the pass keeps the order of equal digits as the sort needs.
template <int DigitBits>
void sort_bottom_up_shared(census_colour* colours, census_colour* spare, std::size_t n, int position_bits)
{
    constexpr std::uint32_t kBuckets = std::uint32_t{1} << DigitBits;
    const int passes = (position_bits + DigitBits - 1) / DigitBits;
    static std::uint32_t counts[2][kBuckets];
    const std::size_t halves[3] = {0, n / 2, n};
    census_colour* from = colours;
    census_colour* to = spare;
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = pass * DigitBits;
        on_both_cores([&](int half) {
            std::uint32_t* const mine = counts[half];
            std::memset(mine, 0, sizeof counts[half]);
            for (std::size_t i = halves[half]; i < halves[half + 1]; ++i) {
                ++mine[digit_of(from[i], shift, DigitBits)];
            }
        });
        std::uint32_t total = 0;
        for (std::uint32_t d = 0; d < kBuckets; ++d) {
            for (int half = 0; half < 2; ++half) {
                const std::uint32_t here = counts[half][d];
                counts[half][d] = total;
                total += here;
            }
        }
        on_both_cores([&](int half) {
            std::uint32_t* const next = counts[half];
            for (std::size_t i = halves[half]; i < halves[half + 1]; ++i) {
                to[next[digit_of(from[i], shift, DigitBits)]++] = from[i];
            }
        });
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

// Reads the colours of the arena's places [from, to) into `into`, which has
// room for room colours and one entry more, and gives back their chunks a
// megabyte at a time (from is a multiple of kChunksPerRelease); returns how
// many it read. The arena is read straight through, chunk after chunk,
// rather than a colour at a time in the order found, which jumps all over
// it; without a branch on each slot, since whether a slot is in use is a
// coin toss in a photograph of millions of colours: every slot's entry is
// written, and the next one goes past it only for a colour in use. The
// chunks are given back as they are read, so that the list grows as the
// table shrinks: for millions of colours the two together would otherwise
// be the decoder's peak.
std::size_t read_places(std::uint32_t from, std::uint32_t to, census_colour* into, std::size_t room)
{
    std::size_t i = 0;
    for (std::uint32_t place = from; place < to; ++place) {
        const slot* const chunk = whole.chunks + (static_cast<std::size_t>(place) << kChunkBits);
        const std::uint32_t first_index = whole.chunk_of_place[place] << kChunkBits;
        // A chunk's slots differ only in the low byte of their index.
        const std::uint32_t high_colour = colour_of_index(first_index & ~std::uint32_t{0xFF});
        const std::uint32_t low_byte = first_index & 0xFF;
        for (std::uint32_t slot_in_chunk = 0; slot_in_chunk < kChunkSlots; ++slot_in_chunk) {
            const slot& s = chunk[slot_in_chunk];
            const std::uint32_t rgb = high_colour | deinterleave.colour[0][low_byte | slot_in_chunk];
            into[i] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                       static_cast<std::uint8_t>(rgb), kOpaque, s.count, s.first};
            i += (s.count != 0 && i < room) ? 1 : 0;
        }
        if ((place + 1) % kChunksPerRelease == 0) {
            release_chunks(&whole, place + 1 - kChunksPerRelease, kChunksPerRelease);
        }
    }
    return i;
}

} // namespace

census_colour* colours_in_column_order(std::uint64_t pixels, census_memory_handler no_memory)
{
    const std::size_t n = whole.found_count;
    const std::size_t table_bytes = std::size_t{whole.chunks_used} * kChunkSlots * sizeof(slot);
    // Bottom-up through a second list as long, the faster way, when the
    // list and that second list together take no more than the table did:
    // the decoder's peak stays the table's. Otherwise in place.
    const std::size_t list_bytes = (n + 1) * sizeof(census_colour);
    const bool second_list_fits = 2 * list_bytes <= table_bytes;
    const bool shared = second_list_fits && n >= kSharedSortColours;
    // One entry more than found in each list: read_places writes one past.
    census_colour* found = static_cast<census_colour*>(std::malloc(list_bytes));
    const std::size_t spare_colours = second_list_fits ? n + 1 : kSpareColours;
    census_colour* spare = found == nullptr ? nullptr
                                            : static_cast<census_colour*>(std::malloc(spare_colours * sizeof(census_colour)));
    if (found == nullptr || spare == nullptr) {
        std::free(found);
        census_no_memory(no_memory);
    }
    if (shared) {
        // Each core reads half of the arena: the first half into the list,
        // the second into the spare list, whose colours then follow the
        // first half's. Their order does not matter before the sort.
        const std::uint32_t middle = whole.chunks_used / 2 / kChunksPerRelease * kChunksPerRelease;
        std::size_t read[2] = {0, 0};
        on_both_cores([&](int half) {
            read[half] = half == 0 ? read_places(0, middle, found, n) : read_places(middle, whole.chunks_used, spare, n);
        });
        const std::size_t second_half = read[1] < n - read[0] ? read[1] : n - read[0];
        std::memcpy(found + read[0], spare, second_half * sizeof(census_colour));
    } else {
        read_places(0, whole.chunks_used, found, n);
    }
    close_part(&whole);
    int position_bits = 0;
    while (position_bits < 32 && (std::uint64_t{1} << position_bits) < pixels) {
        ++position_bits;
    }
    if (shared) {
        sort_bottom_up_shared<kWholeDigitBits>(found, spare, n, position_bits);
    } else if (second_list_fits) {
        sort_bottom_up<kWholeDigitBits>(found, spare, n, position_bits);
    } else {
        sort_by_position(found, n, position_bits, spare);
    }
    std::free(spare);
    return found;
}

} // namespace census_internal

// SPDX-License-Identifier: MIT
// The census's big table: a slot per 24-bit colour in use with its count and
// first column-scan position, for each of the two parts two threads count
// into. Reading pixels, scanning rows and sorting are elsewhere.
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

// The colour space is cut into chunks of neighbouring colours (see
// table_index): a directory holds, for each chunk, its place among the
// chunks in use, and the chunks sit one after another in the order the
// census first met a colour of them. Only the chunks of colours that occur
// take memory, and colours met close together in the picture, as
// neighbouring pixels' colours are, sit close together in memory.
constexpr int kChunkBits = 6;
constexpr std::uint32_t kChunkSlots = std::uint32_t{1} << kChunkBits;
constexpr std::size_t kChunks = kColourKeys >> kChunkBits;
constexpr std::uint32_t kNoChunk = 0; // a directory entry is a chunk number + 1
constexpr std::size_t kDirectoryBytes = kChunks * sizeof(std::uint32_t);
constexpr std::size_t kChunkArenaBytes = kColourKeys * sizeof(slot);
// The arena's pages are faulted in for writing this many chunks at a time,
// ahead of their first use: a first read would map the shared zero page, and
// the write after it would cost a second fault and a TLB flush on every core.
constexpr std::uint32_t kChunksPerClaim = 128;

// What one scan of some rows builds: the table (null outside a census) and
// the number of colours in it. The colours are read back chunk by chunk, in
// arena order: chunk_of_place gives, for each place in the arena, the
// chunk of the colour space it holds.
struct census_part {
    std::uint32_t* directory;
    std::uint32_t* chunk_of_place;
    slot* chunks;
    std::uint32_t chunks_used;
    std::size_t found_count;
    bool used; // the table holds counts: a new census needs a new one
};

// Pictures this large are counted in two halves at once, one per core.
constexpr std::uint64_t kSplitPixels = std::uint64_t{1} << 20;

extern census_part whole;  // the first half, and in the end the whole picture
extern census_part second; // the second half of a split census

// The table's index of a colour interleaves the bits of red, green and blue
// (bit i of each channel lands in bits 3i+2, 3i+1 and 3i), so colours that
// differ only in their low bits, as neighbouring pixels of a photograph do,
// share a chunk of the table.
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

// The colour (0xRRGGBB) of a table index, undoing the interleave a byte of
// the index at a time: byte k holds bits of the channels from bit 8k / 3 on.
struct deinterleave_table {
    std::uint32_t colour[3][256];
    constexpr deinterleave_table() : colour{}
    {
        for (int k = 0; k < 3; ++k) {
            for (std::uint32_t v = 0; v < 256; ++v) {
                std::uint32_t rgb = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int index_bit = 8 * k + bit;
                    const int channel = index_bit % 3; // 2 red, 1 green, 0 blue: its byte in 0xRRGGBB
                    const int channel_bit = index_bit / 3;
                    rgb |= (v >> bit & 1u) << (8 * channel + channel_bit);
                }
                colour[k][v] = rgb;
            }
        }
    }
};
inline constexpr deinterleave_table deinterleave;

inline std::uint32_t colour_of_index(std::uint32_t index)
{
    return deinterleave.colour[0][index & 0xFF] | deinterleave.colour[1][index >> 8 & 0xFF]
           | deinterleave.colour[2][index >> 16 & 0xFF];
}

inline std::uint32_t table_index(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return interleave.spread[r] << 2 | interleave.spread[g] << 1 | interleave.spread[b];
}

// The directory, the places' chunks and 128 MiB of address space for the
// arena; only the pages of chunks in use are touched, and the kernel hands
// them out zeroed. A part whose table holds counts gets a fresh one. False
// without memory.
bool open_table(census_part* part);
void close_part(census_part* part);
// Adds the second part's counts into the whole's table.
void merge_second_into_whole();

inline std::uint32_t index_of(std::uint32_t rgb)
{
    return table_index(rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
}

// The slot of the colour at this table index within its chunk's place
// (a directory entry, so the chunk number + 1).
inline slot* slot_in_place(const census_part& part, std::uint32_t place, std::uint32_t index)
{
    return &part.chunks[static_cast<std::size_t>(place - 1) << kChunkBits | (index & (kChunkSlots - 1))];
}

// The slot of the colour at this table index, null when its chunk has none yet.
inline slot* find_slot(const census_part& part, std::uint32_t index)
{
    const std::uint32_t place = part.directory[index >> kChunkBits];
    return place == kNoChunk ? nullptr : slot_in_place(part, place, index);
}

// Faults in, for writing, the arena's pages from this chunk number on.
void claim_chunks(census_part* part, std::uint32_t first_chunk);
// Chunks are given back this many at a time once read (1 MiB).
constexpr std::uint32_t kChunksPerRelease = 16 * kChunksPerClaim;
// Gives back the pages of count chunks from this chunk number on, once they
// are read; a read of them after this finds zeros.
void release_chunks(census_part* part, std::uint32_t first_chunk, std::uint32_t count);

// The slot of the colour at this table index, giving its chunk the next
// place in the arena when it has none.
inline slot& slot_at(census_part* part, std::uint32_t index)
{
    std::uint32_t& chunk = part->directory[index >> kChunkBits];
    if (chunk == kNoChunk) {
        if (part->chunks_used % kChunksPerClaim == 0) {
            claim_chunks(part, part->chunks_used);
        }
        part->chunk_of_place[part->chunks_used] = index >> kChunkBits;
        chunk = ++part->chunks_used;
    }
    return *slot_in_place(*part, chunk, index);
}

// Asks for the slot of this table index ahead, when its chunk has a place.
inline void prefetch_slot(const census_part& part, std::uint32_t index)
{
    const slot* s = find_slot(part, index);
    if (s != nullptr) {
        __builtin_prefetch(s, 1);
    }
}

// Counts one run of equal raw values that starts at column-scan position
// start; its later pixels lie further along the same row, so further in the
// column scan too. Without a branch on the slot's state: in a photograph
// whether a colour is new, or met earlier in the column scan, cannot be
// foreseen, and a wrong guess costs more than both answers.
inline void count_run(census_part* part, std::uint32_t index, std::uint32_t length, std::uint32_t start)
{
    slot& s = slot_at(part, index);
    const bool fresh = s.count == 0;
    const std::uint32_t earlier = start < s.first ? start : s.first;
    s.first = fresh ? start : earlier;
    part->found_count += fresh ? 1 : 0;
    s.count += length;
}

} // namespace census_internal

#endif

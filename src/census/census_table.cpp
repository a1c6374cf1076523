// SPDX-License-Identifier: MIT
// The census tables' memory: mapped, given back, faulted in ahead for the
// benchmark (census_prepare); the second part added into the first. How rows fill the slots is the scanner's business.
#include "census/census.h"
#include "census/census_table.h"

#include "sys/memory_layout.h"

#include <cstdlib>
#include <sys/mman.h>

namespace census_internal {

census_part whole;
census_part second;

namespace {

void* fresh_memory(std::size_t bytes)
{
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

} // namespace

bool open_table(census_part* part)
{
    if (part->directory != nullptr && !part->used) {
        return true;
    }
    close_part(part);
    // Small pages: fresh huge pages cost several times more to fault in than
    // the small pages of the chunks a census actually touches.
    void* directory = fresh_memory(kDirectoryBytes);
    void* places = fresh_memory(kDirectoryBytes);
    void* chunks = fresh_memory(kChunkArenaBytes);
    if (directory == nullptr || places == nullptr || chunks == nullptr) {
        if (directory != nullptr) {
            munmap(directory, kDirectoryBytes);
        }
        if (places != nullptr) {
            munmap(places, kDirectoryBytes);
        }
        if (chunks != nullptr) {
            munmap(chunks, kChunkArenaBytes);
        }
        return false;
    }
    // Every directory entry is read at least once: faulted in for writing
    // now, so that no page of it is mapped to the zero page first.
    madvise(directory, kDirectoryBytes, MADV_POPULATE_WRITE);
    part->directory = static_cast<std::uint32_t*>(directory);
    part->chunk_of_place = static_cast<std::uint32_t*>(places);
    part->chunks = static_cast<slot*>(chunks);
    part->chunks_used = 0;
    return true;
}

void close_part(census_part* part)
{
    if (part->directory != nullptr) {
        munmap(part->directory, kDirectoryBytes);
        munmap(part->chunk_of_place, kDirectoryBytes);
        munmap(part->chunks, kChunkArenaBytes);
    }
    *part = census_part{};
}

void claim_chunks(census_part* part, std::uint32_t first_chunk)
{
    const std::size_t claim_bytes = std::size_t{kChunksPerClaim} * kChunkSlots * sizeof(slot);
    char* const start = reinterpret_cast<char*>(part->chunks + (static_cast<std::size_t>(first_chunk) << kChunkBits));
    if (madvise(start, claim_bytes, MADV_POPULATE_WRITE) != 0) {
        // Older kernels: a write to each page does the same, one fault each.
        volatile char* bytes = start;
        for (std::size_t offset = 0; offset < claim_bytes; offset += kPageBytes) {
            bytes[offset] = 0;
        }
    }
}

void release_chunks(census_part* part, std::uint32_t first_chunk, std::uint32_t count)
{
    const std::size_t bytes = std::size_t{count} * kChunkSlots * sizeof(slot);
    char* const start = reinterpret_cast<char*>(part->chunks + (static_cast<std::size_t>(first_chunk) << kChunkBits));
    // Advice only: pages it cannot drop now go with the mapping when the part closes.
    madvise(start, bytes, MADV_DONTNEED);
}

void merge_second_into_whole()
{
    for (std::uint32_t place = 0; place < second.chunks_used; ++place) {
        const slot* const chunk = second.chunks + (static_cast<std::size_t>(place) << kChunkBits);
        const std::uint32_t first_index = second.chunk_of_place[place] << kChunkBits;
        for (std::uint32_t i = 0; i < kChunkSlots; ++i) {
            if (chunk[i].count > 0) {
                count_run(&whole, first_index | i, chunk[i].count, chunk[i].first);
            }
        }
    }
}

} // namespace census_internal

using namespace census_internal;

void census_prepare(std::uint64_t pixels)
{
    census_part* const parts[] = {&whole, &second};
    const int used = pixels >= kSplitPixels ? 2 : 1;
    for (int i = 0; i < used; ++i) {
        if (!open_table(parts[i])) {
            return; // the census itself reports a table it cannot have
        }
        // Faults every page in with one call where the kernel can; by touching
        // a byte of each page where it cannot (the pages are zero already).
        void* const regions[] = {parts[i]->directory, parts[i]->chunks};
        const std::size_t sizes[] = {kDirectoryBytes, kChunkArenaBytes};
        for (int r = 0; r < 2; ++r) {
            if (madvise(regions[r], sizes[r], MADV_POPULATE_WRITE) != 0) {
                volatile char* bytes = static_cast<char*>(regions[r]);
                for (std::size_t offset = 0; offset < sizes[r]; offset += kPageBytes) {
                    bytes[offset] = 0;
                }
            }
        }
    }
}

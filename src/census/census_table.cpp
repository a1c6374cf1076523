// SPDX-License-Identifier: MIT
// The census tables' memory: mapped, given back, faulted in ahead for the
// benchmark (census_prepare); the growing list of colours found; the second
// part added into the first. How rows fill the slots is the scanner's business.
#include "census/census.h"
#include "census/census_table.h"

#include "sys/memory_layout.h"

#include <cstdlib>
#include <sys/mman.h>

namespace census_internal {

census_part whole;
census_part second;

namespace {
// The first list of found colours has room for this many; it doubles as it fills.
constexpr std::size_t kFirstFoundCapacity = 4096;
} // namespace

bool open_table(census_part* part)
{
    if (part->table != nullptr && !part->used) {
        return true;
    }
    close_part(part);
    void* memory = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    madvise(memory, kTableBytes, MADV_HUGEPAGE);
    part->table = static_cast<slot*>(memory);
    return true;
}

void close_part(census_part* part)
{
    if (part->table != nullptr) {
        munmap(part->table, kTableBytes);
    }
    std::free(part->found);
    *part = census_part{};
}

bool note_found(census_part* part, std::uint32_t rgb)
{
    if (part->found_count == part->found_capacity) {
        const std::size_t capacity = part->found_capacity == 0 ? kFirstFoundCapacity : part->found_capacity * 2;
        void* grown = std::realloc(part->found, capacity * sizeof *part->found);
        if (grown == nullptr) {
            return false;
        }
        part->found = static_cast<std::uint32_t*>(grown);
        part->found_capacity = capacity;
    }
    part->found[part->found_count++] = rgb;
    return true;
}

bool merge_second_into_whole()
{
    for (std::size_t i = 0; i < second.found_count; ++i) {
        const std::uint32_t rgb = second.found[i];
        const slot& theirs = second.table[index_of(rgb)];
        if (!count_run(&whole, index_of(rgb), rgb, theirs.count, theirs.first)) {
            return false;
        }
    }
    return true;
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
        if (madvise(parts[i]->table, kTableBytes, MADV_POPULATE_WRITE) != 0) {
            volatile char* table = reinterpret_cast<char*>(parts[i]->table);
            for (std::size_t offset = 0; offset < kTableBytes; offset += kPageBytes) {
                table[offset] = 0;
            }
        }
    }
}

// SPDX-License-Identifier: MIT
// The colour list: its entries in first-seen order and the listing that
// prints it. Entries come from blocks of many, since a photograph has
// hundreds of thousands of colours. Counting is in census_rows.cpp and the
// files it names.
#include "census/census.h"

#include "census/deep_census.h"

#include "sys/decimal_text.h"
#include "sys/output_streams.h"

#include <cstdio>
#include <cstdlib>

SDL_Surface* image;
pixel* first;
pixel* last;
std::int32_t color_count;

namespace {

constexpr std::size_t kBlockEntries = 16384;
struct entry_block {
    entry_block* previous;
    std::size_t used;
    pixel entries[kBlockEntries];
};
entry_block* current_block;

// A new list entry, from the current block or a new one.
pixel* new_entry(census_memory_handler no_memory)
{
    if (current_block == nullptr || current_block->used == kBlockEntries) {
        entry_block* block = static_cast<entry_block*>(std::malloc(sizeof(entry_block)));
        if (block == nullptr) {
            census_no_memory(no_memory);
        }
        block->previous = current_block;
        block->used = 0;
        current_block = block;
    }
    return &current_block->entries[current_block->used++];
}

} // namespace

void addpix(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    addpix(r, g, b, census_out_of_memory);
}

void addpix(std::uint8_t r, std::uint8_t g, std::uint8_t b, census_memory_handler no_memory)
{
    pixel* entry = new_entry(no_memory);
    entry->r = r;
    entry->g = g;
    entry->b = b;
    entry->a = 0xFF;
    entry->count = 1;
    entry->x = 0;
    entry->y = 0;
    entry->next = nullptr;
    if (first == nullptr) {
        first = entry;
    } else {
        last->next = entry;
    }
    ++color_count;
    last = entry;
}

void pixspit()
{
    // Formatted by hand: a photograph lists hundreds of thousands of lines.
    char line[48];
    char* const end = line + sizeof line;
    std::FILE* const out = listing_stream();
    for (const pixel* entry = first; entry != nullptr; entry = entry->next) {
        char* p = end;
        *--p = '\n';
        *--p = ' ';
        if (entry->count < 0) {
            p = put_decimal(p, 0u - static_cast<std::uint32_t>(entry->count));
            *--p = '-';
        } else {
            p = put_decimal(p, static_cast<std::uint32_t>(entry->count));
        }
        *--p = ' ';
        *--p = '|';
        *--p = ' ';
        p = put_decimal(p, entry->b);
        *--p = ' ';
        p = put_decimal(p, entry->g);
        *--p = ' ';
        p = put_decimal(p, entry->r);
        fwrite_unlocked(p, 1, static_cast<std::size_t>(end - p), out);
    }
}

void census_clear()
{
    while (current_block != nullptr) {
        entry_block* previous = current_block->previous;
        std::free(current_block);
        current_block = previous;
    }
    first = nullptr;
    last = nullptr;
    color_count = 0;
    std::vector<deep_pixel>().swap(deep_list);
    deep_list_bits = 0;
    census_release();
}

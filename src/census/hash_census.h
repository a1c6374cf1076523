// SPDX-License-Identifier: MIT
// The census in a hash table keyed on the colour (and alpha), which stands in
// for the big table when alpha matters, transparent pixels are skipped, or a
// small picture of a run over many is counted (census_settings).
#ifndef OMBRIX_HASH_CENSUS_H
#define OMBRIX_HASH_CENSUS_H

#include "census/census.h"
#include "census/run_scanner.h"

#include <SDL.h>
#include <cstdint>
#include <unordered_map>

namespace census_internal {

// Pictures smaller than this are counted in the hash table when
// census_settings.small_in_hash asks for it.
constexpr std::uint64_t kSmallPicture = std::uint64_t{1} << 18;
constexpr std::size_t kExpectedColours = 4096;

// The census in a hash table, one per part (two threads may count at once):
// key rgb << 8 | alpha (alpha 255 unless census_settings.alpha).
extern std::unordered_map<std::uint32_t, census_colour> hashed[2];

// Rows [y_begin, y_end) of picture, laid out as format says (keyed: its
// colour key marks transparent pixels), into a hash table, keeping alpha and
// skipping transparent pixels as choice says. False when memory ran out.
bool hash_rows(const census_choice& choice, const SDL_PixelFormat& format, bool keyed, const row_source& picture,
               std::int64_t y_begin, std::int64_t y_end, std::unordered_map<std::uint32_t, census_colour>* into);
// The hashed census in column-scan order, in a new array (the caller frees
// it); the second part's counts added into the first's. No memory calls
// no_memory.
std::size_t hashed_in_column_order(census_colour** colours, census_memory_handler no_memory);
// Empties both tables and gives their memory back.
void clear_hashed();

} // namespace census_internal

#endif

// SPDX-License-Identifier: MIT
// The listing options of a one-picture run: what the census counts, the
// listing in the chosen format, order and cut, and the same order and cut
// given to the chart and the palette. The run sequence is Main_Loop's.
#ifndef OMBRIX_RUN_LISTING_H
#define OMBRIX_RUN_LISTING_H

#include "app/options.h"
#include "census/census.h"
#include "output/listing.h"

#include <cstddef>

// Sets census_settings from the options; call before any census starts.
void choose_census();

// The listing style the options ask for.
listing_style chosen_style(bool file_column);
listing_order chosen_order();

// --deep: the picture's listing from its 16-bit list, of 16 bits, when it has
// one; otherwise from the colour list (first), of 8 bits. Ordered and cut as
// the options ask; every colour from picture source.
colour_listing deep_listing(std::size_t source);

// Lists the colour list (first) as the options ask, then relinks first, last
// and color_count to the listed colours, in the listed order, so the chart
// and the palette show what was listed.
void list_chosen_colours();

// A palette format that holds fewer colours than the list has: one warning
// line on standard error saying how many were written.
void warn_if_palette_cut(const char* palette_path, std::size_t colours);

#endif

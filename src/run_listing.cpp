// SPDX-License-Identifier: MIT
// The one-picture listing with -f, -s, -t, --alpha or --skip-transparent:
// the colour list is copied, arranged, written, and linked again in its new
// order for the chart and the palette.
#include "run_listing.h"

#include "output/palette_formats.h"
#include "sys/output_streams.h"
#include "sys/printable_text.h"

#include <cstdio>
#include <vector>

void choose_census()
{
    census_settings.alpha = options.alpha;
    census_settings.skip_transparent = options.skip_transparent;
    census_settings.deep = options.deep;
    // Many small pictures: zeroing the big table's huge pages for each would
    // cost more than counting them.
    census_settings.small_in_hash = options.many;
}

listing_style chosen_style(bool file_column)
{
    listing_style style;
    switch (options.format) {
    case format_choice::plain: style.format = listing_format::plain; break;
    case format_choice::csv: style.format = listing_format::csv; break;
    case format_choice::json: style.format = listing_format::json; break;
    case format_choice::hex: style.format = listing_format::hex; break;
    }
    style.alpha = options.alpha;
    style.file_column = file_column;
    style.bits_column = options.deep;
    return style;
}

listing_order chosen_order()
{
    switch (options.order) {
    case order_choice::count: return listing_order::count;
    case order_choice::rgb: return listing_order::rgb;
    case order_choice::first_seen: break;
    }
    return listing_order::first_seen;
}

colour_listing deep_listing(std::size_t source)
{
    if (deep_list_bits == 0) {
        return arrange_colours(colours_of_list(first, source), chosen_order(), options.top);
    }
    return arrange_colours(colours_of_deep_list(deep_list, source), chosen_order(), options.top);
}

void list_chosen_colours()
{
    // The chart and the palette keep the 8-bit list, arranged the same way,
    // whatever --deep lists.
    const colour_listing listing = arrange_colours(colours_of_list(first, 0), chosen_order(), options.top);
    const listing_style style = chosen_style(false);
    const std::vector<const char*> files = {options.picture};
    std::FILE* const out = listing_stream();
    bool first_object = true;
    write_listing_head(out, style);
    write_listing_open(out, style);
    write_listing_colours(out, style, options.deep ? deep_listing(0) : listing, files, &first_object);
    write_listing_close(out, style, !first_object);

    // The entries live as long as the run, as the list's own blocks do.
    static std::vector<pixel> entries;
    first = list_of_colours(listing, &entries);
    last = entries.empty() ? nullptr : &entries.back();
    color_count = static_cast<std::int32_t>(entries.size());
}

void warn_if_palette_cut(const char* palette_path, std::size_t colours)
{
    const std::size_t capacity = palette_capacity(palette_format_for(palette_path));
    if (capacity != 0 && colours > capacity) {
        std::fprintf(stderr, "WARNING: The palette format holds at most %zu colours: wrote the first %zu of %zu to %s \n",
                     capacity, capacity, colours, printable_text(palette_path).c_str());
    }
}

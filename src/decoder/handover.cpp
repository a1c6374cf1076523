// SPDX-License-Identifier: MIT
// Offsets within the hand-over file, shared by the decoder and the tool.
#include "decoder/handover.h"

#include "sys/memory_layout.h"

// Each part starts on a page of its own.
std::size_t handover_list_offset()
{
    return page_ceiling(sizeof(handover_header));
}

std::size_t handover_deep_list_offset(std::uint64_t colour_count)
{
    return handover_list_offset() + page_ceiling(static_cast<std::size_t>(colour_count) * sizeof(handover_colour));
}

std::size_t handover_crop_offset(std::uint64_t colour_count, std::uint64_t deep_count)
{
    return handover_deep_list_offset(colour_count)
           + page_ceiling(static_cast<std::size_t>(deep_count) * sizeof(handover_deep_colour));
}

std::size_t handover_crop_pitch(std::int32_t w, std::uint32_t bytes_per_pixel)
{
    return surface_row_pitch(static_cast<std::size_t>(w), bytes_per_pixel);
}

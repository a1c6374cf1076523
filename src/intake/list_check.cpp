// SPDX-License-Identifier: MIT
// The colour list's checks: a list is in first-seen order, so the first
// positions grow strictly along it; nothing in it may point outside the
// picture or add up to more pixels than it has.
#include "intake/list_check.h"

namespace {
constexpr std::uint8_t kOpaque = 0xFF;
constexpr std::uint16_t kDeepOpaque = 0xFFFF;

// An entry's count and first position, and whether its alpha may be what it is.
bool entry_fits(list_check* check, std::uint32_t count, std::uint32_t first, bool alpha_fits)
{
    const bool in_order = check->entries == 0 ? (!check->every_pixel || first == 0) : first > check->last_first;
    if (count == 0 || count > check->pixels || first >= check->pixels || !in_order || !alpha_fits) {
        return false;
    }
    ++check->entries;
    check->last_first = first;
    check->total += count;
    return check->total <= check->pixels;
}
} // namespace

list_check start_list_check(std::uint64_t pixels, bool every_pixel, bool alpha)
{
    return list_check{pixels, every_pixel, alpha, 0, 0, 0};
}

bool next_entry_fits(list_check* check, const handover_colour& c)
{
    return entry_fits(check, c.count, c.first, check->alpha || c.a == kOpaque);
}

bool next_deep_entry_fits(list_check* check, const handover_deep_colour& c)
{
    return entry_fits(check, c.count, c.first, check->alpha || c.a == kDeepOpaque);
}

bool list_is_whole(const list_check& check)
{
    return check.every_pixel ? check.total == check.pixels : check.total <= check.pixels;
}

// SPDX-License-Identifier: MIT
// The colour list's checks: a list is in first-seen order, so the first
// positions grow strictly along it; nothing in it may point outside the
// picture or add up to more pixels than it has.
#include "intake/list_check.h"

namespace {
constexpr std::uint8_t kOpaque = 0xFF;
}

list_check start_list_check(std::uint64_t pixels, bool every_pixel, bool alpha)
{
    return list_check{pixels, every_pixel, alpha, 0, 0, 0};
}

bool next_entry_fits(list_check* check, const handover_colour& c)
{
    const bool in_order = check->entries == 0 ? (!check->every_pixel || c.first == 0) : c.first > check->last_first;
    if (c.count == 0 || c.count > check->pixels || c.first >= check->pixels || !in_order
        || (!check->alpha && c.a != kOpaque)) {
        return false;
    }
    ++check->entries;
    check->last_first = c.first;
    check->total += c.count;
    return check->total <= check->pixels;
}

bool list_is_whole(const list_check& check)
{
    return check.every_pixel ? check.total == check.pixels : check.total <= check.pixels;
}

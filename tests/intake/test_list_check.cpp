// SPDX-License-Identifier: MIT
// The checks on a handed-back colour list: lists a census can make pass,
// lists it cannot make are refused, whatever field is wrong.
#include "intake/list_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Whether the whole list passes, for a picture of pixels pixels.
bool passes(const std::vector<handover_colour>& list, std::uint64_t pixels, bool every_pixel, bool alpha)
{
    // The check state is made once per list from the picture's pixel total, whether every pixel is
    // counted, and whether alpha is kept, then passed by pointer to each entry check in turn.
    list_check check = start_list_check(pixels, every_pixel, alpha);
    for (const handover_colour& c : list) {
        // The first entry that does not fit decides the result at once, so later entries are never
        // checked.
        if (!next_entry_fits(&check, c)) {
            return false;
        }
    }
    // The last verdict comes from list_is_whole, which is all an empty list ever reaches: for 6
    // pixels it passes only when not every pixel is counted, per the last two cases.
    return list_is_whole(check);
}

handover_colour entry(std::uint32_t count, std::uint32_t first, std::uint8_t a = 255)
{
    // Every entry has the same colour, so cases differ only in alpha, count and first position.
    return {1, 2, 3, a, count, first};
}

} // namespace

TEST(ListCheck, OnlyListsACensusCouldMakePass)
{
    struct list_case {
        const char* what;
        std::vector<handover_colour> list;
        std::uint64_t pixels;
        bool every_pixel;
        bool alpha;
        bool passes;
    };
    // In the wrapping case the counts sum to 6 + 0xFFFFFFFF, which in 32 bits wraps to 5, short of
    // 6 rather than past it, yet the list must still be refused.
    const list_case cases[] = {
        {"a whole list in first-seen order", {entry(3, 0), entry(2, 1), entry(1, 4)}, 6, true, false, true},
        {"one colour", {entry(6, 0)}, 6, true, false, true},
        {"the first entry not at the first pixel", {entry(3, 1), entry(3, 2)}, 6, true, false, false},
        {"positions out of order", {entry(3, 0), entry(2, 4), entry(1, 1)}, 6, true, false, false},
        {"two entries at one position", {entry(3, 0), entry(2, 2), entry(1, 2)}, 6, true, false, false},
        {"a position past the picture", {entry(5, 0), entry(1, 6)}, 6, true, false, false},
        {"a count of 0", {entry(6, 0), entry(0, 1)}, 6, true, false, false},
        {"counts short of the pixels", {entry(3, 0), entry(2, 1)}, 6, true, false, false},
        {"counts past the pixels", {entry(4, 0), entry(4, 1)}, 6, true, false, false},
        {"a count past the pixels, wrapping the sum", {entry(6, 0), entry(0xFFFFFFFF, 1)}, 6, true, false, false},
        {"alpha handed back when not kept", {entry(6, 0, 128)}, 6, true, false, false},
        {"alpha when kept", {entry(3, 0, 0), entry(3, 1, 128)}, 6, true, true, true},
        {"skipped pixels: fewer counted, a later start", {entry(2, 3), entry(1, 5)}, 6, false, false, true},
        {"skipped pixels: still in order", {entry(2, 3), entry(1, 2)}, 6, false, false, false},
        {"skipped pixels: still within the picture", {entry(5, 0), entry(2, 1)}, 6, false, false, false},
        {"skipped pixels: nothing left", {}, 6, false, false, true},
        {"an empty list for a picture with pixels", {}, 6, true, false, false},
    };
    for (const list_case& c : cases) {
        // The case's name is streamed into any failure message, so a failing row says which case
        // it was.
        EXPECT_EQ(passes(c.list, c.pixels, c.every_pixel, c.alpha), c.passes) << c.what;
    }
}

// SPDX-License-Identifier: MIT
// The census on 16-bit samples: colours told apart by their low bytes, alpha
// kept or not, transparent pixels skipped, first-seen column-scan order and
// positions as the 8-bit census defines them, and rows that do not come in
// order, each once, refused.
#include "census/deep_census.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using sample_row = std::vector<std::uint16_t>; // four samples a pixel

// The census of rows (each handed over in a call of its own when one_by_one,
// else all at once) as "r g b a count @first" entries.
std::string counted(const std::vector<sample_row>& rows, bool one_by_one)
{
    const std::int64_t h = static_cast<std::int64_t>(rows.size());
    const std::int64_t w = rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size() / 4);
    if (!deep_census_begin(w, h)) {
        return "(not begun)";
    }
    std::vector<const std::uint16_t*> pointers;
    for (const sample_row& r : rows) {
        pointers.push_back(r.data());
    }
    if (one_by_one) {
        for (std::int64_t y = 0; y < h; ++y) {
            if (!deep_census_rows(y, 1, &pointers[static_cast<std::size_t>(y)])) {
                return "(rows refused)";
            }
        }
    } else if (!deep_census_rows(0, static_cast<int>(h), pointers.data())) {
        return "(rows refused)";
    }
    deep_colour* colours = nullptr;
    std::size_t n = 0;
    if (!deep_census_finish(&colours, &n)) {
        return "(not finished)";
    }
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        const deep_colour& c = colours[i];
        text += (text.empty() ? "" : ", ") + std::to_string(c.r) + " " + std::to_string(c.g) + " "
                + std::to_string(c.b) + " " + std::to_string(c.a) + " " + std::to_string(c.count) + " @"
                + std::to_string(c.first);
    }
    std::free(colours);
    return text;
}

census_choice choice(bool alpha, bool skip_transparent)
{
    census_choice c = {};
    c.alpha = alpha;
    c.skip_transparent = skip_transparent;
    c.deep = true;
    return c;
}

} // namespace

TEST(DeepCensus, CountsOnAllSixteenBitsInColumnScanOrder)
{
    constexpr std::uint16_t O = 0xFFFF; // opaque
    // 3 x 2: columns scanned top to bottom, position x * 2 + y.
    const std::vector<sample_row> low_bytes = {
        {1000, 1000, 1000, O, 1001, 1000, 1000, O, 1000, 1000, 1000, O},
        {1000, 1000, 1001, O, 1000, 1000, 1000, O, 1001, 1000, 1000, O},
    };
    // One colour at three alphas, one of them 0.
    const std::vector<sample_row> alphas = {
        {7, 8, 9, 0, 7, 8, 9, 0x8000},
        {7, 8, 9, O, 0x0102, 0x0304, 0x0506, 0},
    };
    struct census_case {
        const char* name;
        const std::vector<sample_row>& rows;
        census_choice settings;
        std::string expected;
    };
    const census_case cases[] = {
        {"colours that differ only in the low byte", low_bytes, choice(false, false),
         "1000 1000 1000 65535 3 @0, 1000 1000 1001 65535 1 @1, 1001 1000 1000 65535 2 @2"},
        {"alpha not kept: one colour whatever its alpha", alphas, choice(false, false),
         "7 8 9 65535 3 @0, 258 772 1286 65535 1 @3"},
        {"alpha kept: one colour at each alpha", alphas, choice(true, false),
         "7 8 9 0 1 @0, 7 8 9 65535 1 @1, 7 8 9 32768 1 @2, 258 772 1286 0 1 @3"},
        {"transparent skipped", alphas, choice(false, true), "7 8 9 65535 2 @1"},
        {"transparent skipped, alpha kept", alphas, choice(true, true), "7 8 9 65535 1 @1, 7 8 9 32768 1 @2"},
    };
    for (const census_case& c : cases) {
        for (const bool one_by_one : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (one_by_one ? ", a row a call" : ", all rows at once"));
            census_settings = c.settings;
            EXPECT_EQ(counted(c.rows, one_by_one), c.expected) << "each colour, its count and first position";
        }
    }
    census_settings = census_choice{};
}

TEST(DeepCensus, RowsOutOfOrderOrMissingAreRefused)
{
    const sample_row row = {1, 2, 3, 0xFFFF};
    const std::uint16_t* rows[] = {row.data(), row.data()};
    deep_colour* colours = nullptr;
    std::size_t n = 0;

    ASSERT_TRUE(deep_census_begin(1, 2)) << "begun";
    EXPECT_FALSE(deep_census_rows(1, 1, rows)) << "row 1 before row 0";
    EXPECT_FALSE(deep_census_finish(&colours, &n)) << "a census whose rows went wrong gives no list";

    ASSERT_TRUE(deep_census_begin(1, 2)) << "begun again";
    ASSERT_TRUE(deep_census_rows(0, 1, rows)) << "row 0";
    EXPECT_FALSE(deep_census_finish(&colours, &n)) << "row 1 never came";

    ASSERT_TRUE(deep_census_begin(1, 2)) << "begun a third time";
    EXPECT_FALSE(deep_census_rows(0, 3, rows)) << "more rows than the picture has";

    EXPECT_FALSE(deep_census_begin(0x10000, 0x10000)) << "more pixels than a census holds";
}

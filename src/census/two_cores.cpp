// SPDX-License-Identifier: MIT
// A large batch of rows counted in two halves at once, one per core, each
// into a part of its own (the census adds the second into the first when it
// finishes). Each half's counting is the streamed census's.
#include "census/census.h"
#include "census/census_rows.h"
#include "census/census_table.h"

#include <system_error>
#include <thread>

using namespace census_internal;

bool census_rows_count_both_cores(std::int64_t y, int count, const unsigned char* const* rows)
{
    const std::uint64_t pixels = static_cast<std::uint64_t>(counted.w) * static_cast<std::uint64_t>(count);
    if (pixels < kSplitPixels || count < 2) {
        return census_rows_count(0, y, count, rows);
    }
    const int half = count / 2;
    bool second_done = false;
    std::thread helper;
    try {
        helper = std::thread([&] { second_done = census_rows_count(1, y + half, count - half, rows + half); });
    } catch (const std::system_error&) {
        return census_rows_count(0, y, count, rows);
    }
    const bool first_done = census_rows_count(0, y, half, rows);
    helper.join();
    return first_done && second_done;
}

// SPDX-License-Identifier: MIT
// The census of a decoder's rows: whatever the batches the rows come in
// (single rows, bands, a whole picture at once, bands wider than a band's
// memory), the list is the one counted from the whole picture; rows that
// come twice, out of order or not at all are reported.
#include "decoder/row_census.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct listed {
    std::vector<census_colour> colours;
    bool complete;
};

bool same_list(const std::vector<census_colour>& a, const std::vector<census_colour>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].count != b[i].count) {
            return false;
        }
    }
    return true;
}

// A surface of many colours in small blocks.
SDL_Surface* blocks(int w, int h)
{
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 24, 0xFF, 0xFF00, 0xFF0000, 0);
    for (int y = 0; y < h; ++y) {
        Uint8* row = static_cast<Uint8*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < w; ++x) {
            const Uint32 v = ((x / 3) * 2654435761u ^ (y / 2) * 40503u) & 0xFFFFFF;
            row[x * 3] = static_cast<Uint8>(v);
            row[x * 3 + 1] = static_cast<Uint8>(v >> 8);
            row[x * 3 + 2] = static_cast<Uint8>(v >> 16);
        }
    }
    return s;
}

std::vector<census_colour> counted_whole(SDL_Surface* s)
{
    census_colour* colours = nullptr;
    const std::size_t n = census_colours(s, &colours);
    std::vector<census_colour> list(colours, colours + n);
    std::free(colours);
    return list;
}

// Hands the surface's rows over as the batches say: each batch is (first
// row, number of rows).
listed through_row_census(SDL_Surface* s, const std::vector<std::pair<int, int>>& batches)
{
    const row_format format = row_format_of(*s, s->w, s->h);
    EXPECT_TRUE(row_census_begin(format)) << "the census starts";
    std::vector<const unsigned char*> rows;
    for (int y = 0; y < s->h; ++y) {
        rows.push_back(static_cast<const unsigned char*>(s->pixels) + y * s->pitch);
    }
    for (const auto& batch : batches) {
        row_census_rows(batch.first, batch.second, rows.data() + batch.first);
    }
    listed got;
    census_colour* colours = nullptr;
    std::size_t n = 0;
    got.complete = row_census_finish(&colours, &n);
    got.colours.assign(colours, colours + n);
    std::free(colours);
    return got;
}

std::vector<std::pair<int, int>> in_batches_of(int h, int size)
{
    std::vector<std::pair<int, int>> batches;
    for (int y = 0; y < h; y += size) {
        batches.emplace_back(y, y + size <= h ? size : h - y);
    }
    return batches;
}

} // namespace

TEST(RowCensus, AnyBatchingListsAsTheWholePicture)
{
    struct shape {
        const char* name;
        int w, h;
        int batch;
    };
    const shape cases[] = {
        {"one row at a time", 200, 90, 1},
        {"batches of seven rows", 200, 90, 7},
        {"rows wider than a band's memory", 16000, 40, 3},
        {"a whole picture at once, counted on both cores", 1100, 1000, 1000},
    };
    for (const shape& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Surface* s = blocks(c.w, c.h);
        const std::vector<census_colour> expected = counted_whole(s);
        const listed got = through_row_census(s, in_batches_of(c.h, c.batch));
        EXPECT_TRUE(got.complete) << "every row came once, in order";
        EXPECT_TRUE(same_list(got.colours, expected)) << "the list counted from the whole picture";
        SDL_FreeSurface(s);
    }
}

TEST(RowCensus, RowsTwiceMissingOrOutOfOrderAreReported)
{
    const int w = 50, h = 30;
    struct wrong {
        const char* name;
        std::vector<std::pair<int, int>> batches;
    };
    const wrong cases[] = {
        {"a row counted twice", {{0, 10}, {9, 21}}},
        {"a row missed", {{0, 10}, {11, 19}}},
        {"the last row missed", {{0, 29}}},
        {"batches out of order", {{10, 20}, {0, 10}}},
    };
    SDL_Surface* s = blocks(w, h);
    for (const wrong& c : cases) {
        SCOPED_TRACE(c.name);
        const listed got = through_row_census(s, c.batches);
        EXPECT_FALSE(got.complete) << "the census says its rows were not the picture's";
    }
    SDL_FreeSurface(s);
}

TEST(RowCensus, ACensusBegunAgainForgetsTheRowsBefore)
{
    // A decoder that starts its picture over (a faster reader gave up on it
    // half-way) begins the census again and sends every row anew.
    SDL_Surface* s = blocks(300, 200);
    const std::vector<census_colour> expected = counted_whole(s);
    const row_format format = row_format_of(*s, s->w, s->h);
    std::vector<const unsigned char*> rows;
    for (int y = 0; y < s->h; ++y) {
        rows.push_back(static_cast<const unsigned char*>(s->pixels) + y * s->pitch);
    }
    ASSERT_TRUE(row_census_begin(format)) << "the first census starts";
    for (int y = 0; y < 150; y += 5) {
        row_census_rows(y, 5, rows.data() + y);
    }
    ASSERT_TRUE(row_census_begin(format)) << "the census starts over";
    for (int y = 0; y < s->h; y += 5) {
        row_census_rows(y, 5, rows.data() + y);
    }
    census_colour* colours = nullptr;
    std::size_t n = 0;
    EXPECT_TRUE(row_census_finish(&colours, &n)) << "every row came once since the census began again";
    const std::vector<census_colour> got(colours, colours + n);
    std::free(colours);
    EXPECT_TRUE(same_list(got, expected)) << "the list of the whole picture, no row counted twice";
    SDL_FreeSurface(s);
}

// SPDX-License-Identifier: MIT
// The census over small pictures built in memory: the split of each pixel
// format, palette lookup, column-by-column order, counts, progress lines and
// the listing's exact text.
#include "census/census.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace {

struct colour {
    int r, g, b;
    int count;
    bool operator==(const colour& o) const { return r == o.r && g == o.g && b == o.b && count == o.count; }
};

std::ostream& operator<<(std::ostream& out, const colour& c)
{
    return out << "(" << c.r << " " << c.g << " " << c.b << " | " << c.count << ")";
}

// The list of a 32-bit picture (red, green and blue in its low 24 bits) by
// the plainest walk there is: column by column, each colour listed where it
// is first met.
std::vector<colour> column_walk(const SDL_Surface* s)
{
    std::vector<colour> expected;
    std::vector<int> where(1 << 24, -1);
    const Uint32* pixels = static_cast<const Uint32*>(s->pixels);
    for (int x = 0; x < s->w; ++x) {
        for (int y = 0; y < s->h; ++y) {
            const Uint32 v = pixels[y * (s->pitch / 4) + x] & 0xFFFFFF;
            if (where[v] < 0) {
                where[v] = static_cast<int>(expected.size());
                expected.push_back({int(v >> 16), int(v >> 8 & 0xFF), int(v & 0xFF), 0});
            }
            ++expected[static_cast<std::size_t>(where[v])].count;
        }
    }
    return expected;
}

std::vector<colour> listed()
{
    std::vector<colour> list;
    for (const pixel* p = first; p != nullptr; p = p->next) {
        list.push_back({p->r, p->g, p->b, p->count});
    }
    return list;
}

// Runs the census on picture and returns what it printed on stdout and stderr.
struct census_output {
    std::string out;
    std::string err;
};

census_output run_census(SDL_Surface* picture)
{
    census_clear();
    image = picture;
    capture_output();
    pixify();
    census_output result;
    result.out = captured_stdout();
    result.err = captured_stderr();
    return result;
}

class CensusTest : public testing::Test {
protected:
    void TearDown() override
    {
        census_settings = census_choice{};
        census_clear();
        image = nullptr;
        for (SDL_Surface* s : made_) {
            SDL_FreeSurface(s);
        }
    }
    SDL_Surface* make(int w, int h, int depth, Uint32 rmask, Uint32 gmask, Uint32 bmask, Uint32 amask)
    {
        SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, depth, rmask, gmask, bmask, amask);
        EXPECT_NE(s, nullptr) << SDL_GetError();
        made_.push_back(s);
        return s;
    }
    // Writes the raw value into pixel (x, y) in the surface's own byte layout.
    static void put(SDL_Surface* s, int x, int y, Uint32 value)
    {
        Uint8* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
        switch (s->format->BytesPerPixel) {
        case 1: *p = static_cast<Uint8>(value); break;
        case 2: { Uint16 v = static_cast<Uint16>(value); std::memcpy(p, &v, 2); break; }
        case 3: p[0] = value & 0xFF; p[1] = (value >> 8) & 0xFF; p[2] = (value >> 16) & 0xFF; break;
        default: std::memcpy(p, &value, 4); break;
        }
    }
    std::vector<SDL_Surface*> made_;
};

} // namespace

TEST_F(CensusTest, SplitsEachPixelFormatByItsMasksShiftsAndLosses)
{
    struct split_case {
        const char* name;
        int depth;
        Uint32 rmask, gmask, bmask, amask;
        Uint32 value;
        colour expected;
    };
    const split_case cases[] = {
        {"XRGB, top byte 0", 32, 0xFF0000, 0xFF00, 0xFF, 0, 0x00336699, {51, 102, 153, 1}},
        {"ARGB, alpha FF", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0xFF336699, {51, 102, 153, 1}},
        {"XRGB, top byte ignored", 32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF336699, {51, 102, 153, 1}},
        {"ABGR", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0x80112233, {0x33, 0x22, 0x11, 1}},
        {"5-6-5 white", 16, 0xF800, 0x07E0, 0x001F, 0, 0xFFFF, {248, 252, 248, 1}},
        {"5-6-5 top bits", 16, 0xF800, 0x07E0, 0x001F, 0, (1u << 15) | (1u << 10) | (1u << 4), {128, 128, 128, 1}},
        {"5-6-5 low bits", 16, 0xF800, 0x07E0, 0x001F, 0, (1u << 11) | (1u << 5) | 1u, {8, 4, 8, 1}},
        {"5-5-5 top bit ignored", 15, 0x7C00, 0x03E0, 0x001F, 0, 0x8000 | 0x7FFF, {248, 248, 248, 1}},
        {"3 bytes 10 20 30", 24, 0xFF0000, 0xFF00, 0xFF, 0, 0x302010, {0x30, 0x20, 0x10, 1}},
        {"1 byte with masks 3-3-2", 8, 0xE0, 0x1C, 0x03, 0, 0xFF, {224, 224, 192, 1}},
        {"1 byte with masks 3-3-2, red only", 8, 0xE0, 0x1C, 0x03, 0, 0xE0, {224, 0, 0, 1}},
        {"10-10-10 keeps each channel's top 8 bits", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0,
         (0x3FFu << 20) | (0x200u << 10) | 0x007u, {255, 128, 1, 1}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Surface* s = make(1, 1, c.depth, c.rmask, c.gmask, c.bmask, c.amask);
        ASSERT_NE(s, nullptr);
        // A masked 8-bit surface still gets a made-up palette from SDL, as XV
        // thumbnails do: the masks decide, not the palette.
        put(s, 0, 0, c.value);
        run_census(s);
        ASSERT_EQ(listed().size(), 1u) << "one pixel, one colour";
        EXPECT_EQ(listed()[0], c.expected) << "split of raw value " << std::hex << c.value;
    }
}

TEST_F(CensusTest, ScansColumnByColumnAndListsInFirstSeenOrder)
{
    // Top row red, green; bottom row blue, red.
    SDL_Surface* s = make(2, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    put(s, 0, 0, 0xFF0000);
    put(s, 1, 0, 0x00FF00);
    put(s, 0, 1, 0x0000FF);
    put(s, 1, 1, 0xFF0000);
    const census_output printed = run_census(s);

    const std::vector<colour> expected = {{255, 0, 0, 2}, {0, 0, 255, 1}, {0, 255, 0, 1}};
    EXPECT_EQ(listed(), expected) << "red, blue, green: column order, not row order";
    EXPECT_EQ(color_count, 3) << "three distinct colours";
    EXPECT_EQ(last, first->next->next) << "last is the tail";
    EXPECT_EQ(last->next, nullptr) << "the tail ends the list";
    EXPECT_EQ(printed.err, "LINE FINISHED 0 \nLINE FINISHED 1 \n") << "one progress line per column";
    EXPECT_EQ(printed.out, "") << "a 32-bit picture prints nothing while counted";

    capture_output();
    pixspit();
    const std::string listing = captured_stdout();
    captured_stderr();
    EXPECT_EQ(listing, "255 0 0 | 2 \n0 0 255 | 1 \n0 255 0 | 1 \n") << "the listing, one line per colour";
}

TEST_F(CensusTest, LooksPaletteIndicesUpInThePalette)
{
    SDL_Surface* s = make(3, 2, 8, 0, 0, 0, 0);
    ASSERT_NE(s->format->palette, nullptr);
    SDL_Color colours[3] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    SDL_SetColors(s, colours, 0, 3);
    s->format->palette->ncolors = 3;
    put(s, 0, 0, 2);
    put(s, 0, 1, 0);
    put(s, 1, 0, 1);
    put(s, 1, 1, 2);
    put(s, 2, 0, 3);   // at ncolors: no colour
    put(s, 2, 1, 200); // far beyond
    run_census(s);
    const std::vector<colour> expected = {{0, 0, 255, 2}, {255, 0, 0, 1}, {0, 255, 0, 1}, {0, 0, 0, 2}};
    EXPECT_EQ(listed(), expected) << "palette colours in first-seen order; indices at or past ncolors read black";
}

TEST_F(CensusTest, PixelsDifferingOnlyInAlphaAreOneColour)
{
    SDL_Surface* s = make(1, 3, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    put(s, 0, 0, 0x00102030);
    put(s, 0, 1, 0x80102030);
    put(s, 0, 2, 0xFF102030);
    run_census(s);
    const std::vector<colour> expected = {{0x10, 0x20, 0x30, 3}};
    EXPECT_EQ(listed(), expected) << "alpha is no part of a colour";
}

TEST_F(CensusTest, TwoAndThreeBytePicturesWarnForEveryPixel)
{
    struct warn_case {
        int depth;
        const char* line;
    };
    const warn_case cases[] = {{16, "WARNING: Using a 16-bit image - surface->get_pixel\n"},
                               {24, "WARNING: Using a 24-bit image - surface->get_pixel\n"}};
    for (const warn_case& c : cases) {
        SCOPED_TRACE(c.depth);
        SDL_Surface* s = make(3, 2, c.depth, 0, 0, 0, 0);
        const census_output printed = run_census(s);
        std::string six;
        for (int i = 0; i < 6; ++i) {
            six += c.line;
        }
        EXPECT_EQ(printed.out, six) << "one warning per pixel read";
        const std::vector<colour> expected = {{0, 0, 0, 6}};
        EXPECT_EQ(listed(), expected) << "a zero-filled picture is one black colour";
    }
}

TEST_F(CensusTest, EmptyPicturesGiveAnEmptyList)
{
    struct size_case {
        int w, h;
        const char* progress;
    };
    const size_case cases[] = {{0, 4, ""}, {3, 0, "LINE FINISHED 0 \nLINE FINISHED 1 \nLINE FINISHED 2 \n"}};
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        SDL_Surface* s = make(c.w, c.h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        ASSERT_NE(s, nullptr);
        const census_output printed = run_census(s);
        EXPECT_EQ(printed.err, c.progress) << "one progress line per column, none without columns";
        EXPECT_EQ(first, nullptr) << "no colour listed";
        EXPECT_EQ(color_count, 0) << "no colour counted";
        capture_output();
        pixspit();
        EXPECT_EQ(captured_stdout(), "") << "an empty list prints nothing";
        captured_stderr();
    }
}

TEST_F(CensusTest, ManyColoursAreEachCountedOnceInOrder)
{
    // Enough colours to make the index grow several times; every colour
    // appears in two separate places so a lookup miss would duplicate it.
    const int w = 300, h = 100;
    SDL_Surface* s = make(w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            const Uint32 n = static_cast<Uint32>((x % 150) * h + y); // columns 150.. repeat 0..
            put(s, x, y, n * 7919u & 0xFFFFFF);
        }
    }
    run_census(s);
    const std::vector<colour> list = listed();
    ASSERT_EQ(list.size(), 15000u) << "150 columns of 100 distinct colours";
    EXPECT_EQ(color_count, 15000) << "color_count matches the list";
    std::set<std::tuple<int, int, int>> seen;
    long long total = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(seen.insert({list[i].r, list[i].g, list[i].b}).second) << "colour listed twice at " << i;
        EXPECT_EQ(list[i].count, 2) << "each colour appears twice, entry " << i;
        const Uint32 n = static_cast<Uint32>(i) * 7919u & 0xFFFFFF;
        EXPECT_EQ(list[i], (colour{int(n >> 16), int(n >> 8 & 0xFF), int(n & 0xFF), 2})) << "entry " << i << " in scan order";
        total += list[i].count;
    }
    EXPECT_EQ(total, static_cast<long long>(w) * h) << "counts add up to width x height";
}

TEST_F(CensusTest, LargePicturesListAsAColumnScanWouldFindThem)
{
    // Over a million pixels, so the census splits the rows between two
    // threads; colours recur across both halves and at smaller columns in
    // later rows, so every merge and first-position rule is exercised.
    const int w = 1500, h = 800;
    SDL_Surface* s = make(w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const std::uint32_t shade = (seed >> 16) % 4000; // repeats: about 300 pixels per colour
            put(s, x, y, (shade * 2654435761u) & 0xFFFFFF);
        }
    }
    const std::vector<colour> expected = column_walk(s);
    run_census(s);
    EXPECT_EQ(listed(), expected) << "the same colours, order and counts as a column-by-column walk";
}

TEST(Listing, PrintsWideCountsAndNegativeNumbersExactly)
{
    census_clear();
    addpix(0, 0, 0);
    first->count = 2147483647;
    addpix(255, 128, 7);
    last->count = -5;
    capture_output();
    pixspit();
    const std::string out = captured_stdout();
    captured_stderr();
    EXPECT_EQ(out, "0 0 0 | 2147483647 \n255 128 7 | -5 \n") << "decimal, no leading zeros, sign kept";
    census_clear();
}

TEST_F(CensusTest, RowsCountedInAnyBatchesListAsTheWholePicture)
{
    // Rows handed over in batches (one row at a time, uneven batches, both
    // cores, two parts counted apart) give the list of the whole picture
    // counted at once: same colours, same column-scan order, same counts.
    const int w = 300, h = 97;
    SDL_Surface* s = make(w, h, 24, 0xFF, 0xFF00, 0xFF0000, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            put(s, x, y, ((x / 5) * 2654435761u ^ (y / 3) * 40503u) & 0xFFFFFF);
        }
    }
    census_colour* whole = nullptr;
    const std::size_t n = census_colours(s, &whole);
    ASSERT_GT(n, 100u) << "a picture of many colours";
    const std::vector<census_colour> expected(whole, whole + n);
    std::free(whole);
    std::vector<const unsigned char*> rows;
    for (int y = 0; y < h; ++y) {
        rows.push_back(static_cast<const unsigned char*>(s->pixels) + y * s->pitch);
    }
    struct batching {
        const char* name;
        std::vector<int> sizes; // batch sizes in order; each batch's part alternates when two_parts
        bool two_parts;
        bool both_cores;
    };
    const batching cases[] = {
        {"one row at a time", std::vector<int>(h, 1), false, false},
        {"uneven batches", {1, 2, 30, 7, 50, 7}, false, false},
        {"two parts, alternating", {10, 20, 30, 37}, true, false},
        {"all at once on both cores", {h}, false, true},
    };
    for (const batching& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(census_rows_begin(*s->format, w, h));
        int y = 0;
        int part = 0;
        for (int size : c.sizes) {
            if (c.both_cores) {
                ASSERT_TRUE(census_rows_count_both_cores(y, size, rows.data() + y));
            } else {
                ASSERT_TRUE(census_rows_count(part, y, size, rows.data() + y));
            }
            y += size;
            part = c.two_parts ? 1 - part : 0;
        }
        ASSERT_EQ(y, h) << "the batches cover the picture";
        census_colour* colours = nullptr;
        const std::size_t got = census_rows_finish(&colours);
        ASSERT_EQ(got, n) << "as many colours as the whole picture has";
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(colours[i].r == expected[i].r && colours[i].g == expected[i].g && colours[i].b == expected[i].b
                        && colours[i].count == expected[i].count)
                << "entry " << i << " as counted from the whole picture";
        }
        std::free(colours);
    }
}

TEST_F(CensusTest, RowsWiderThanSdlAllowsAreCountedInColumnOrder)
{
    // 20000 x 3 pixels, counted from rows (SDL cannot hold so wide a
    // surface): one colour at column 19000, one at column 4096 (the first of
    // a new stretch of the row), the background everywhere else. The column
    // scan meets the background, then column 4096's, then column 19000's.
    const std::int64_t w = 20000, h = 3;
    SDL_Surface* layout = make(1, 1, 32, 0xFF, 0xFF00, 0xFF0000, 0);
    std::vector<std::vector<Uint32>> pixels(h, std::vector<Uint32>(w, 0x102030));
    pixels[2][19000] = 0x0000AA;
    pixels[1][4096] = 0x00BB00;
    std::vector<const unsigned char*> rows;
    for (const auto& row : pixels) {
        rows.push_back(reinterpret_cast<const unsigned char*>(row.data()));
    }
    ASSERT_TRUE(census_rows_begin(*layout->format, w, h));
    ASSERT_TRUE(census_rows_count(0, 0, static_cast<int>(h), rows.data()));
    census_colour* colours = nullptr;
    ASSERT_EQ(census_rows_finish(&colours), 3u) << "three colours";
    EXPECT_EQ(colours[0].count, static_cast<std::uint32_t>(w * h - 2)) << "the background, first";
    EXPECT_EQ(colours[1].g, 0xBB) << "then column 4096's colour";
    EXPECT_EQ(colours[2].r, 0xAA) << "then column 19000's colour (red in the low byte)";
    std::free(colours);
}

TEST_F(CensusTest, ColumnPositionsPastTwentyFourBitsKeepTheirOrder)
{
    // 16383 x 1025 pixels: column-scan positions reach past 2^24, so sorting
    // by position takes a third digit. The colour met first row by row sits at
    // position 2^24 + 10 (column 16368, row 26); the one a column scan meets
    // first is at position 20,000 (column 19, row 525). Compared on their low
    // 24 bits alone they would swap.
    const int w = 16383, h = 1025;
    SDL_Surface* s = make(w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, 0x102030);
    put(s, 16368, 26, 0xAA0000);
    put(s, 19, 525, 0x00BB00);
    run_census(s);
    const std::uint64_t pixels = std::uint64_t{w} * h;
    const std::vector<colour> expected = {
        {0x10, 0x20, 0x30, static_cast<int>(pixels - 2)}, {0, 0xBB, 0, 1}, {0xAA, 0, 0, 1}};
    EXPECT_EQ(listed(), expected) << "the background, then column 19's colour, then column 16368's";
}

TEST_F(CensusTest, ManyNeighbouringColoursMetInTheFirstColumnsKeepTheirOrder)
{
    // 16383 x 1025 pixels whose first 131,072 column-scan positions each
    // hold a colour of their own, all of them red and green below 64 and
    // blue below 32, before a white background. Colours that close together
    // fill few slots' worth of table, so the list is sorted in place; and
    // since all their positions share the top digit the sort splits by
    // first, that one part is too large for its small second list and is
    // split again. Colour k sits at position k, so the list must follow k.
    const int w = 16383, h = 1025;
    constexpr Uint32 kDistinct = Uint32{1} << 17;
    SDL_Surface* s = make(w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, 0xFFFFFF);
    // An odd multiplier permutes the 17-bit numbers: neighbouring positions
    // get colours far apart in the table.
    auto colour_at = [](Uint32 k) {
        const Uint32 m = k * 2654435761u & (kDistinct - 1);
        return (m & 63) << 16 | (m >> 6 & 63) << 8 | (m >> 12 & 31);
    };
    for (Uint32 k = 0; k < kDistinct; ++k) {
        put(s, static_cast<int>(k / h), static_cast<int>(k % h), colour_at(k));
    }
    run_census(s);
    const std::vector<colour> list = listed();
    ASSERT_EQ(list.size(), std::size_t{kDistinct} + 1) << "each of the first positions' colours, then the background";
    for (Uint32 k = 0; k < kDistinct; ++k) {
        const Uint32 c = colour_at(k);
        ASSERT_EQ(list[k], (colour{int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF), 1}))
            << "entry " << k << " is the colour at column-scan position " << k;
    }
    const std::uint64_t rest = std::uint64_t{w} * h - kDistinct;
    EXPECT_EQ(list[kDistinct], (colour{0xFF, 0xFF, 0xFF, static_cast<int>(rest)})) << "the background comes last";
}

TEST_F(CensusTest, HundredsOfThousandsOfScatteredColoursListAsAColumnScanWouldFindThem)
{
    // Colours scattered all over the colour space, a few per chunk of the
    // table: the list is long enough to be read and sorted on both cores,
    // and small enough beside the table to be sorted through a second list.
    // Some colours recur, at smaller columns in later rows too. The tall
    // picture's positions pass 2^24, so the sort takes an odd number of
    // passes; its scattered colours sit in its first columns only. Rows
    // wider than a stretch of 4096 pixels, all unlike their neighbours, fill
    // the scanner's room for runs to the last entry.
    struct scatter_case {
        const char* name;
        int w, h;
        int coloured_columns; // the rest of the picture is one grey
    };
    const scatter_case cases[] = {
        {"a million pixels of 700,000 colours", 1250, 800, 1250},
        {"positions past 2^24, 300,000 colours in the first columns", 16383, 1025, 400},
        {"rows of a whole stretch and more, each pixel unlike its neighbour", 4100, 100, 4100},
    };
    for (const scatter_case& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Surface* s = make(c.w, c.h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        ASSERT_NE(s, nullptr);
        SDL_FillRect(s, nullptr, 0x808080);
        std::uint32_t seed = 2024;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.coloured_columns; ++x) {
                seed = seed * 1103515245u + 12345u;
                const std::uint32_t shade = (seed >> 8) % 700000;
                put(s, x, y, shade * 2654435761u & 0xFFFFFF);
            }
        }
        const std::vector<colour> expected = column_walk(s);
        ASSERT_GT(expected.size(), std::size_t{1} << 18) << "enough colours for the list to be shared";
        run_census(s);
        EXPECT_EQ(listed(), expected) << "the same colours, order and counts as a column-by-column walk";
    }
}

TEST_F(CensusTest, ACensusAfterAnotherCountsOnlyItsOwnPicture)
{
    // The table of one census stays until the next (the decoder never frees
    // it); the next must not add its pixels to the earlier counts.
    SDL_Surface* red = make(3, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    SDL_FillRect(red, nullptr, 0xFF0000);
    SDL_Surface* mixed = make(2, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    SDL_FillRect(mixed, nullptr, 0xFF0000);
    put(mixed, 1, 1, 0x0000FF);
    census_colour* colours = nullptr;
    ASSERT_EQ(census_colours(red, &colours), 1u);
    EXPECT_EQ(colours[0].count, 6u) << "six red pixels";
    std::free(colours);
    ASSERT_EQ(census_colours(mixed, &colours), 2u) << "red and blue, right after the first census";
    EXPECT_EQ(colours[0].count, 3u) << "three red pixels of the second picture only";
    EXPECT_EQ(colours[1].count, 1u) << "one blue pixel";
    std::free(colours);
}

TEST_F(CensusTest, EachColourKeepsWhereTheColumnScanFirstMetIt)
{
    // Sizes on both sides of the switch from the hash table (small pictures,
    // when asked for) to the big table, with colours that recur at smaller
    // columns in later rows.
    // A picture of over a million pixels with alpha kept is counted in two
    // hash tables at once, merged at the end.
    struct size_case {
        int w, h;
        bool small_in_hash;
        bool alpha;
    };
    const size_case sizes[] = {{1, 1, false, false},    {5, 3, false, false},   {3, 7, false, false},
                               {1, 1, true, false},     {5, 3, true, false},    {3, 7, true, false},
                               {511, 512, true, false}, {512, 512, true, false}, {1100, 1000, false, true}};
    for (const size_case& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << (size.small_in_hash ? " hash" : "")
                                        << (size.alpha ? " alpha" : ""));
        census_clear();
        census_settings.small_in_hash = size.small_in_hash;
        census_settings.alpha = size.alpha;
        SDL_Surface* s = make(size.w, size.h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        std::uint32_t seed = 99;
        for (int y = 0; y < size.h; ++y) {
            for (int x = 0; x < size.w; ++x) {
                seed = seed * 1103515245u + 12345u;
                put(s, x, y, ((seed >> 16) % 700) * 2654435761u & 0xFFFFFF);
            }
        }
        struct found {
            int r, g, b, count, x, y;
            bool operator==(const found& o) const
            {
                return r == o.r && g == o.g && b == o.b && count == o.count && x == o.x && y == o.y;
            }
        };
        std::vector<found> expected;
        std::map<Uint32, std::size_t> where;
        for (int x = 0; x < size.w; ++x) {
            for (int y = 0; y < size.h; ++y) {
                Uint32 v;
                std::memcpy(&v, static_cast<Uint8*>(s->pixels) + y * s->pitch + x * 4, 4);
                v &= 0xFFFFFF;
                const auto added = where.emplace(v, expected.size());
                if (added.second) {
                    expected.push_back({int(v >> 16), int(v >> 8 & 0xFF), int(v & 0xFF), 0, x, y});
                }
                ++expected[added.first->second].count;
            }
        }
        image = s;
        census_count(s);
        std::vector<found> got;
        for (const pixel* p = first; p != nullptr; p = p->next) {
            got.push_back({p->r, p->g, p->b, p->count, p->x, p->y});
            EXPECT_EQ(p->a, 0xFF) << "alpha stays opaque unless asked for";
        }
        ASSERT_EQ(got.size(), expected.size()) << "one entry per colour";
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(got[i] == expected[i]) << "entry " << i << ": colour, count and first x, y of a column walk";
        }
    }
}

TEST_F(CensusTest, AlphaChoicesKeyOnAlphaOrSkipTransparentPixels)
{
    // A 32-bit RGBA picture: (0x102030) at alphas 0, 128, 255, 0, and a
    // transparent (0xA0B0C0) between them; plus a palette picture whose
    // colour key marks index 1 as transparent.
    SDL_Surface* rgba = make(1, 5, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    const Uint32 column[] = {0x00102030, 0x80102030, 0x00A0B0C0, 0xFF102030, 0x00102030};
    for (int y = 0; y < 5; ++y) {
        put(rgba, 0, y, column[y]);
    }
    SDL_Surface* keyed = make(3, 1, 8, 0, 0, 0, 0);
    SDL_Color colours[2] = {{9, 8, 7, 0}, {1, 2, 3, 0}};
    SDL_SetColors(keyed, colours, 0, 2);
    put(keyed, 0, 0, 1);
    put(keyed, 1, 0, 0);
    put(keyed, 2, 0, 1);
    SDL_SetColorKey(keyed, SDL_SRCCOLORKEY, 1);

    struct alpha_case {
        SDL_Surface* picture;
        census_choice choice;
        std::string expected; // "r g b a count @where" per entry (the one column's y, the one row's x)
    };
    const alpha_case cases[] = {
        {rgba, {false, false, false}, "16 32 48 255 4 @0, 160 176 192 255 1 @2"},
        {rgba, {true, false, false}, "16 32 48 0 2 @0, 16 32 48 128 1 @1, 160 176 192 0 1 @2, 16 32 48 255 1 @3"},
        {rgba, {false, true, false}, "16 32 48 255 2 @1"},
        {rgba, {true, true, false}, "16 32 48 128 1 @1, 16 32 48 255 1 @3"},
        {keyed, {false, false, false}, "1 2 3 255 2 @0, 9 8 7 255 1 @1"},
        {keyed, {true, false, false}, "1 2 3 0 2 @0, 9 8 7 255 1 @1"},
        {keyed, {false, true, false}, "9 8 7 255 1 @1"},
    };
    for (const alpha_case& c : cases) {
        SCOPED_TRACE(c.expected);
        census_clear();
        census_settings = c.choice;
        census_count(c.picture);
        std::string got;
        for (const pixel* p = first; p != nullptr; p = p->next) {
            got += (got.empty() ? "" : ", ") + std::to_string(p->r) + " " + std::to_string(p->g) + " "
                   + std::to_string(p->b) + " " + std::to_string(p->a) + " " + std::to_string(p->count) + " @"
                   + std::to_string(p->x + p->y);
        }
        EXPECT_EQ(got, c.expected) << "the colours, alphas, counts and first rows this choice gives";
    }
}

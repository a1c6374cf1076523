// SPDX-License-Identifier: MIT
// The listing formats: shares that add up, the orders and the cut, each
// format's exact text, and the quoting of file names in CSV and JSON.
#include "output/listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds an 8-bit listing entry, by default opaque and found at (0, 0). The ninth field, 8 here,
// is the bit depth that the deep tests set to 16 and the listings print as "bits".
listing_colour colour(int r, int g, int b, std::uint64_t count, int x = 0, int y = 0, int a = 255)
{
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
            static_cast<std::uint8_t>(a), count, x, y, 0, 8, 0};
}

// Drives the four writers in order (head, open, colours, close) into an open_memstream buffer.
// first_object stays true while no entry has been written. The close step receives its negation,
// so an empty JSON listing closes as "[]".
std::string written(const listing_style& style, const colour_listing& listing, const std::vector<const char*>& files)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    bool first_object = true;
    write_listing_head(out, style);
    write_listing_open(out, style);
    write_listing_colours(out, style, listing, files, &first_object);
    write_listing_close(out, style, !first_object);
    // The memstream's text and size are only final after fclose, so the string is built afterwards
    // and the buffer freed.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

} // namespace

TEST(Listing, SharesAddUpToExactlyOne)
{
    struct share_case {
        std::vector<std::uint64_t> counts;
        // Expected decimal places: one more than the digits of the total, at least 2. A total of 3
        // gives 2, 49 gives 3, 100000 gives 7, and 4000000001 gives 11.
        int digits;
    };
    const share_case cases[] = {
        {{1, 1, 1}, 2},                    // thirds: 0.34 0.33 0.33
        {{2, 1, 1}, 2},
        {{1}, 2},
        {{7, 7, 7, 7, 7, 7, 7}, 3},        // 49 pixels
        {{1, 99998, 1}, 7},                // one pixel in 100000 is not rounded away
        {{3000000000u, 1000000000u, 1}, 11}, // past 32 bits
    };
    for (const share_case& c : cases) {
        std::vector<listing_colour> colours;
        std::uint64_t total = 0;
        for (std::uint64_t n : c.counts) {
            colours.push_back(colour(0, 0, static_cast<int>(colours.size()), n));
            total += n;
        }
        const colour_listing listing = arrange_colours(colours, listing_order::first_seen, 0);
        EXPECT_EQ(listing.share_digits, c.digits) << "one decimal more than the total has digits, at least 2";
        // unit is 10 to the power of digits, the share of a whole picture; 10^11 still fits in 64
        // bits.
        std::uint64_t unit = 1;
        for (int i = 0; i < c.digits; ++i) {
            unit *= 10;
        }
        std::uint64_t sum = 0;
        for (const listing_colour& l : listing.colours) {
            sum += l.share;
            // Computed in long double because count × unit can pass 64 bits. For example,
            // 3000000000 × 10^11 = 3 × 10^20.
            const long double exact = static_cast<long double>(l.count) * unit / total;
            EXPECT_LT(std::abs(static_cast<long double>(l.share) - exact), 1.0L) << "within one unit of the exact share";
            EXPECT_GT(l.share, 0u) << "no colour's share rounds to nothing";
        }
        EXPECT_EQ(sum, unit) << "the rounded shares add up to 1";
    }
    // share_text prints an integer share with that many decimals after "0." or "1.".
    EXPECT_EQ(share_text(34, 2), "0.34") << "decimals after 0.";
    EXPECT_EQ(share_text(100, 2), "1.00") << "a whole picture";
    EXPECT_EQ(share_text(5, 4), "0.0005") << "leading zeros kept";
}

TEST(Listing, OrdersAndCutsWithSharesOfTheWholeList)
{
    // Counts 1, 3, 3 and 5, 12 pixels in all. The last two arguments of each colour are x and y.
    const std::vector<listing_colour> colours = {colour(9, 0, 0, 1, 0, 0), colour(0, 5, 0, 3, 0, 1),
                                                 colour(0, 0, 7, 3, 1, 0), colour(0, 0, 1, 5, 2, 0)};
    struct order_case {
        listing_order order;
        std::size_t keep;
        std::string expected; // the entries' "r.g.b" in order
    };
    const order_case cases[] = {
        {listing_order::first_seen, 0, "9.0.0 0.5.0 0.0.7 0.0.1"},
        {listing_order::count, 0, "0.0.1 0.5.0 0.0.7 9.0.0"}, // 3 and 3 keep their first-seen order
        {listing_order::rgb, 0, "0.0.1 0.0.7 0.5.0 9.0.0"},
        {listing_order::count, 2, "0.0.1 0.5.0"},
        {listing_order::first_seen, 9, "9.0.0 0.5.0 0.0.7 0.0.1"},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.expected);
        const colour_listing listing = arrange_colours(colours, c.order, c.keep);
        std::string got;
        for (const listing_colour& l : listing.colours) {
            got += (got.empty() ? "" : " ") + std::to_string(l.r) + "." + std::to_string(l.g) + "." + std::to_string(l.b);
        }
        EXPECT_EQ(got, c.expected) << "the order and the cut";
    }
    const colour_listing top = arrange_colours(colours, listing_order::count, 1);
    ASSERT_EQ(top.colours.size(), 1u) << "one colour kept";
    // Shares stay relative to all 12 pixels. 12 has 2 digits, so 3 decimals, and 5 / 12 = 0.41666…
    // rounds to 0.417.
    EXPECT_EQ(share_text(top.colours[0].share, top.share_digits), "0.417") << "5 of 12 pixels, not of the 5 kept";
}

TEST(Listing, EachFormatWritesItsExactText)
{
    // Counts 3 and 1, 4 pixels, so 2 decimals: 0.75 and 0.25. The first colour has alpha 128,
    // printed as hex 80.
    colour_listing listing = arrange_colours({colour(255, 0, 16, 3, 0, 0, 128), colour(1, 2, 3, 1, 4, 5)},
                                             listing_order::first_seen, 0);
    // The second entry comes from file 1, so its file column holds the name with a comma and
    // quotes.
    listing.colours[1].source = 1;
    const std::vector<const char*> files = {"a.png", "b, \"c\".png"};
    struct format_case {
        listing_style style;
        std::string expected;
    };
    const format_case cases[] = {
        {{listing_format::plain, false, false}, "255 0 16 | 3 \n1 2 3 | 1 \n"},
        {{listing_format::plain, true, false}, "255 0 16 128 | 3 \n1 2 3 255 | 1 \n"},
        {{listing_format::hex, false, false}, "#ff0010\n#010203\n"},
        {{listing_format::hex, true, false}, "#ff001080\n#010203ff\n"},
        {{listing_format::csv, false, false},
         "r,g,b,hex,count,share,x,y\n255,0,16,#ff0010,3,0.75,0,0\n1,2,3,#010203,1,0.25,4,5\n"},
        {{listing_format::csv, true, true},
         "file,r,g,b,a,hex,count,share,x,y\na.png,255,0,16,128,#ff001080,3,0.75,0,0\n"
         "\"b, \"\"c\"\".png\",1,2,3,255,#010203ff,1,0.25,4,5\n"},
        {{listing_format::json, false, false},
         "[\n  {\"r\": 255, \"g\": 0, \"b\": 16, \"hex\": \"#ff0010\", \"count\": 3, \"share\": 0.75, \"x\": 0, \"y\": 0},\n"
         "  {\"r\": 1, \"g\": 2, \"b\": 3, \"hex\": \"#010203\", \"count\": 1, \"share\": 0.25, \"x\": 4, \"y\": 5}\n]\n"},
        {{listing_format::json, true, true},
         "[\n  {\"file\": \"a.png\", \"r\": 255, \"g\": 0, \"b\": 16, \"a\": 128, \"hex\": \"#ff001080\", \"count\": 3, "
         "\"share\": 0.75, \"x\": 0, \"y\": 0},\n"
         "  {\"file\": \"b, \\\"c\\\".png\", \"r\": 1, \"g\": 2, \"b\": 3, \"a\": 255, \"hex\": \"#010203ff\", "
         "\"count\": 1, \"share\": 0.25, \"x\": 4, \"y\": 5}\n]\n"},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(written(c.style, listing, files), c.expected) << "the format's text, byte for byte";
    }
    const colour_listing empty = arrange_colours({}, listing_order::first_seen, 0);
    // With no entries, JSON writes an empty array and CSV writes its header row alone.
    EXPECT_EQ(written({listing_format::json, false, false}, empty, files), "[]\n") << "an empty JSON array";
    EXPECT_EQ(written({listing_format::csv, false, false}, empty, files), "r,g,b,hex,count,share,x,y\n")
        << "the header row alone";
}

TEST(Listing, FileNamesAreQuotedForEachFormat)
{
    struct name_case {
        const char* name;
        std::string json;
        std::string csv;
    };
    const name_case cases[] = {
        {"plain.png", "\"plain.png\"", "plain.png"},
        {"a\"b\\c.png", "\"a\\\"b\\\\c.png\"", "\"a\"\"b\\c.png\""},
        {"line\nbreak\t.png", "\"line\\u000abreak\\u0009.png\"", "\"line\nbreak\t.png\""},
        {"caf\xc3\xa9.png", "\"caf\xc3\xa9.png\"", "caf\xc3\xa9.png"},         // UTF-8 kept
        {"bad\xff\xc3.png", "\"bad\\ufffd\\ufffd.png\"", "bad\xff\xc3.png"},   // not UTF-8
        {"\xed\xa0\x80.png", "\"\\ufffd\\ufffd\\ufffd.png\"", "\xed\xa0\x80.png"}, // a surrogate is not UTF-8
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_string(c.name), c.json) << "a JSON string of valid UTF-8";
        EXPECT_EQ(csv_field(c.name), c.csv) << "a CSV field, quoted only when it must be";
    }
}

TEST(Listing, TheChartAndPaletteListFollowTheListing)
{
    const colour_listing listing =
        arrange_colours({colour(1, 1, 1, 1), colour(2, 2, 2, 5, 3, 4, 0), colour(3, 3, 3, 3000000000u)},
                        listing_order::count, 2);
    std::vector<pixel> entries;
    // The list is built from the listing's order and cut, with entries passed in alongside; head
    // is the first node.
    const pixel* head = list_of_colours(listing, &entries);
    ASSERT_NE(head, nullptr) << "a list";
    EXPECT_EQ(head->r, 3) << "the commonest first";
    EXPECT_EQ(head->count, INT32_MAX) << "a count past the entry's range held at its largest";
    ASSERT_NE(head->next, nullptr) << "two entries kept";
    EXPECT_EQ(head->next->r, 2) << "then the next commonest";
    EXPECT_EQ(head->next->a, 0) << "alpha carried";
    EXPECT_EQ(head->next->x, 3) << "x carried";
    EXPECT_EQ(head->next->next, nullptr) << "the cut ends the list";
}

TEST(Listing, DeepListingsNameTheirBitsAndWriteFourHexDigitsAChannel)
{
    // Builds a 16-bit entry; the 16 sits where the 8-bit helper puts 8.
    const auto deep = [](std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a, std::uint64_t count,
                         int x) { return listing_colour{r, g, b, a, count, x, 0, 0, 16, 0}; };
    const colour_listing sixteen = arrange_colours({deep(0x1201, 0, 0xABCD, 0xFFFF, 3, 0), deep(0x1200, 0, 0xABCD, 0, 1, 1)},
                                             listing_order::first_seen, 0);
    const colour_listing eight = arrange_colours({colour(255, 0, 16, 3)}, listing_order::first_seen, 0);
    const std::vector<const char*> files = {"a.png"};
    struct deep_case {
        listing_style style;
        const colour_listing& listing;
        std::string expected;
    };
    const deep_case cases[] = {
        {{listing_format::hex, false, false, true}, sixteen, "#12010000abcd\n#12000000abcd\n"},
        {{listing_format::hex, true, false, true}, sixteen, "#12010000abcdffff\n#12000000abcd0000\n"},
        {{listing_format::csv, false, false, true}, sixteen,
         "bits,r,g,b,hex,count,share,x,y\n16,4609,0,43981,#12010000abcd,3,0.75,0,0\n"
         "16,4608,0,43981,#12000000abcd,1,0.25,1,0\n"},
        {{listing_format::csv, true, true, true}, sixteen,
         "file,bits,r,g,b,a,hex,count,share,x,y\na.png,16,4609,0,43981,65535,#12010000abcdffff,3,0.75,0,0\n"
         "a.png,16,4608,0,43981,0,#12000000abcd0000,1,0.25,1,0\n"},
        {{listing_format::json, false, false, true}, sixteen,
         "[\n  {\"bits\": 16, \"r\": 4609, \"g\": 0, \"b\": 43981, \"hex\": \"#12010000abcd\", \"count\": 3, "
         "\"share\": 0.75, \"x\": 0, \"y\": 0},\n"
         "  {\"bits\": 16, \"r\": 4608, \"g\": 0, \"b\": 43981, \"hex\": \"#12000000abcd\", \"count\": 1, "
         "\"share\": 0.25, \"x\": 1, \"y\": 0}\n]\n"},
        // An 8-bit picture under --deep: its values as always, with bits 8.
        {{listing_format::csv, false, false, true}, eight, "bits,r,g,b,hex,count,share,x,y\n8,255,0,16,#ff0010,3,1.00,0,0\n"},
        {{listing_format::json, false, true, true}, eight,
         "[\n  {\"file\": \"a.png\", \"bits\": 8, \"r\": 255, \"g\": 0, \"b\": 16, \"hex\": \"#ff0010\", \"count\": 3, "
         "\"share\": 1.00, \"x\": 0, \"y\": 0}\n]\n"},
    };
    for (const deep_case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(written(c.style, c.listing, files), c.expected) << "the format's text, byte for byte";
    }
    // Ordering by rgb compares the full 16-bit values, so 0x1200 comes before 0x1201 even though
    // their high bytes match.
    const colour_listing by_rgb = arrange_colours(sixteen.colours, listing_order::rgb, 0);
    ASSERT_EQ(by_rgb.colours.size(), 2u) << "both colours";
    EXPECT_EQ(by_rgb.colours[0].r, 0x1200) << "the low byte orders colours whose high bytes are equal";
}

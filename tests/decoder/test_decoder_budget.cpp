// SPDX-License-Identifier: MIT
// The decoder's CPU budget: a PNG or JPEG read row by row gets time for the
// pixels its header declares, however small the file, and no budget exceeds
// the largest the tool allows for.
#include "census/census.h"
#include "decoder/decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string big_endian(std::uint32_t v, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>(v >> (8 * i) & 0xFF);
    }
    return out;
}

// A PNG signature and header chunk for w x h RGB of 8 (or 16) bits a sample
// (the CRC is not checked here).
std::string png_header_bytes(std::uint32_t w, std::uint32_t h, char bits = 8)
{
    return std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13, 4) + "IHDR" + big_endian(w, 4) + big_endian(h, 4)
           + std::string(1, bits) + std::string("\x02\x00\x00\x00", 4) + big_endian(0, 4);
}

// A JPEG's start and its frame header for w x h.
std::string jpeg_header_bytes(std::uint32_t w, std::uint32_t h)
{
    return std::string("\xFF\xD8\xFF\xC0", 4) + big_endian(17, 2) + std::string("\x08", 1) + big_endian(h, 2)
           + big_endian(w, 2) + std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
}

std::uint32_t budget_of(const std::string& bytes)
{
    return decoder_budget_seconds(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

} // namespace

TEST(DecoderBudget, GrowsWithThePixelsAPngOrJpegDeclares)
{
    struct budget_case {
        const char* name;
        std::string small;  // a header declaring a small picture
        std::string large;  // the same header declaring a huge one
        std::uint32_t at_least; // seconds the huge one must get
    };
    const budget_case cases[] = {
        {"PNG 40000 x 25000", png_header_bytes(40, 25), png_header_bytes(40000, 25000), 30},
        {"JPEG 60000 x 60000", jpeg_header_bytes(60, 60), jpeg_header_bytes(60000, 60000), 100},
    };
    for (const budget_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t small = budget_of(c.small);
        const std::uint32_t large = budget_of(c.large);
        EXPECT_LE(small, 3u) << "a small picture in a small file gets the base budget";
        EXPECT_GE(large, c.at_least) << "a huge picture gets time for its pixels, though its file is as small";
        EXPECT_LE(large, decoder_largest_budget_seconds()) << "within the largest budget the tool allows";
    }
}

TEST(DecoderBudget, DeepGivesA16BitPictureTimeForItsSecondReading)
{
    const std::string sixteen = png_header_bytes(40000, 25000, 16);
    const std::string eight = png_header_bytes(40000, 25000, 8);
    const std::uint32_t plain = budget_of(sixteen);
    census_settings.deep = true;
    const std::uint32_t deep = budget_of(sixteen);
    const std::uint32_t deep_eight = budget_of(eight);
    const std::uint32_t most = decoder_largest_budget_seconds();
    census_settings = census_choice{};
    EXPECT_GE(deep, 2 * plain - 3) << "the pixels' time twice over, for the 16-bit reading and census";
    EXPECT_EQ(deep_eight, budget_of(eight)) << "an 8-bit picture is read once, --deep or not";
    EXPECT_LE(deep, most) << "within the largest budget the tool allows with --deep";
}

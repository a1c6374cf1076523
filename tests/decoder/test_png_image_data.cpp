// SPDX-License-Identifier: MIT
// PNG image data read straight: the filters undone against their plain
// definition, and PNGs put together here chunk by chunk (regular ones, and
// ones damaged or odd in the ways the straight reader must not judge alone)
// decoded by the PNG decoder exactly as SDL_image decodes them, or refused
// with its reason.
#include "decoder/picture_decoder.h"
#include "decoder/picture_source.h"
#include "decoder/png_image_data.h"
#include "decoder/png_unfilter.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The filters as the PNG format defines them, byte by byte.
void plain_unfilter(int filter, std::vector<unsigned char>* row, const std::vector<unsigned char>& above, int bpp)
{
    // Each byte's prediction uses a, the byte bpp places to the left in the row being undone
    // (already restored, since the loop runs left to right), b, the byte above, and c, the byte
    // above and to the left; a and c are 0 for the first pixel, so a width of 1 never looks left.
    for (std::size_t i = 0; i < row->size(); ++i) {
        const int a = i >= static_cast<std::size_t>(bpp) ? (*row)[i - bpp] : 0;
        const int b = above[i];
        const int c = i >= static_cast<std::size_t>(bpp) ? above[i - bpp] : 0;
        int predicted = 0;
        if (filter == 1) {
            predicted = a;
        } else if (filter == 2) {
            predicted = b;
        } else if (filter == 3) {
            // The sum is taken in int, so it does not wrap before halving: a = 200 and b = 101
            // give 301 / 2 = 150.
            predicted = (a + b) / 2;
        } else if (filter == 4) {
            const int p = a + b - c;
            const int pa = std::abs(p - a);
            const int pb = std::abs(p - b);
            const int pc = std::abs(p - c);
            // Ties go to a first, then b: for a = 10, b = 20, c = 15, p is 15, pa and pb are both
            // 5 and pc is 0, so c is chosen.
            predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        }
        (*row)[i] = static_cast<unsigned char>((*row)[i] + predicted);
    }
}

void put_big_endian(std::string* to, std::uint32_t v)
{
    // Most significant byte first, as PNG stores numbers: 20000 (0x4E20) becomes 00 00 4E 20.
    for (int shift = 24; shift >= 0; shift -= 8) {
        to->push_back(static_cast<char>(v >> shift & 0xFF));
    }
}

std::string chunk(const char* type, const std::string& data)
{
    std::string c;
    // A chunk is its data length, a 4-byte type, the data, then a CRC-32 over type and data but
    // not the length; type must hold at least 4 characters, because the CRC reads exactly 4.
    put_big_endian(&c, static_cast<std::uint32_t>(data.size()));
    c += type;
    c += data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    put_big_endian(&c, static_cast<std::uint32_t>(crc));
    return c;
}

// How a PNG of the tests is put together.
struct png_plan {
    int colour_type = 2; // 2 RGB, 6 RGBA, 3 palette, 0 grey
    int w = 37;
    int h = 29;
    std::string extra_after_rows;       // compressed after the rows, inside the stream
    std::size_t idat_pieces = 3;        // the stream cut into this many IDAT chunks
    bool empty_idat_between = false;    // an IDAT of no bytes between two pieces
    int bad_filter_row = -1;            // this row names filter type 7
    bool bad_adler = false;             // the stream's checksum flipped
    // The last IDAT's stored CRC gets one bit flipped after the chunk is built.
    bool bad_crc_last_idat = false;
    bool text_between_idats = false;    // a tEXt chunk between the first two pieces
    bool drop_stream_end = false;       // the last 4 bytes of the stream (its checksum) left out
};

int channels(int colour_type)
{
    // Only colour types 6 and 2 have more than one byte a pixel at bit depth 8; palette and grey
    // both have one.
    return colour_type == 6 ? 4 : (colour_type == 2 ? 3 : 1);
}

std::string make_png(const png_plan& plan, unsigned seed)
{
    // A fixed seed gives the same PNG for the same plan, so a failure can be repeated.
    std::mt19937 random(seed);
    const int bpp = channels(plan.colour_type);
    std::string raw;
    for (int y = 0; y < plan.h; ++y) {
        // Rows cycle through filters 0 to 4. The pixel bytes are random and are stored as already
        // filtered, so undoing the filters gives arbitrary but fixed pixels.
        const int filter = y == plan.bad_filter_row ? 7 : y % 5; // every filter, in turn
        raw.push_back(static_cast<char>(filter));
        for (int i = 0; i < plan.w * bpp; ++i) {
            // Palette indices stay within the 16 entries of PLTE below.
            raw.push_back(static_cast<char>(plan.colour_type == 3 ? random() % 16 : random() & 0xFF));
        }
    }
    // These bytes are compressed together with the rows, so the zlib stream inflates to more than
    // h rows of 1 + w * bpp bytes.
    raw += plan.extra_after_rows;
    // compress2 writes the zlib format, which ends in a 4-byte Adler-32 checksum. Flipping the
    // last byte therefore spoils the checksum, and dropping 4 bytes removes it.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    packed.resize(packed_size);
    if (plan.bad_adler) {
        packed[packed.size() - 1] ^= 0x01;
    }
    if (plan.drop_stream_end) {
        packed.resize(packed.size() - 4);
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_big_endian(&header, static_cast<std::uint32_t>(plan.w));
    put_big_endian(&header, static_cast<std::uint32_t>(plan.h));
    // Bit depth 8, then compression, filter and interlace methods all 0, so every test PNG is
    // non-interlaced.
    header += static_cast<char>(8);
    header += static_cast<char>(plan.colour_type);
    header += std::string(3, '\0');
    png += chunk("IHDR", header);
    if (plan.colour_type == 3) {
        std::string palette;
        // 16 entries of 0, 5, 10, ... 235, enough for the indices 0 to 15 written above.
        for (int i = 0; i < 16 * 3; ++i) {
            palette.push_back(static_cast<char>(i * 5));
        }
        png += chunk("PLTE", palette);
    }
    // Adding 1 makes the pieces cover the whole stream: 100 bytes in 3 pieces gives 34, 34 and 32.
    // A piece starting past the end becomes an IDAT with no data.
    const std::size_t piece = packed.size() / plan.idat_pieces + 1;
    for (std::size_t i = 0; i < plan.idat_pieces; ++i) {
        const std::size_t start = i * piece;
        std::string idat = chunk("IDAT", start < packed.size() ? packed.substr(start, piece) : "");
        if (i + 1 == plan.idat_pieces && plan.bad_crc_last_idat) {
            idat[idat.size() - 1] ^= 0x10;
        }
        png += idat;
        // The empty IDAT and the tEXt chunk both go only after the first piece, so the stream is
        // split around them.
        if (i == 0 && plan.empty_idat_between) {
            png += chunk("IDAT", "");
        }
        if (i == 0 && plan.text_between_idats) {
            png += chunk("tEXt", std::string("Comment\0between", 15));
        }
    }
    png += chunk("IEND", "");
    return png;
}

struct collected {
    row_format format{};
    int begins = 0;
    std::vector<std::string> rows;
};

// The format is kept because collect_rows sizes each row from its w and bytes_per_pixel.
bool collect_begin(void* context, const row_format& format)
{
    collected* c = static_cast<collected*>(context);
    c->format = format;
    ++c->begins;
    c->rows.clear(); // a decoder starting over sends every row again
    return true;
}

bool collect_rows(void* context, std::int64_t y, int count, const unsigned char* const* rows)
{
    collected* c = static_cast<collected*>(context);
    // A begin clears the rows, so after a restart y counts from 0 again.
    EXPECT_EQ(y, static_cast<std::int64_t>(c->rows.size())) << "rows in order, each once";
    const std::size_t bytes = static_cast<std::size_t>(c->format.w) * static_cast<std::size_t>(c->format.bytes_per_pixel);
    for (int i = 0; i < count; ++i) {
        c->rows.emplace_back(reinterpret_cast<const char*>(rows[i]), bytes);
    }
    return true;
}

// The PNG decoder's verdict on bytes must be SDL_image's: the same rows, or
// the same refusal. Returns how many times the decoder began (2: started over).
int expect_sdl_image_verdict(const std::string& bytes)
{
    // SDL_image's reading through decode_picture is the reference that the PNG decoder's own
    // reading must match.
    std::string sdl_why;
    SDL_Surface* picture =
        decode_picture(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "picture.png", &sdl_why);
    collected own;
    std::string why;
    const row_sink sink = {collect_begin, collect_rows, &own};
    const bool read =
        png_picture_decoder.decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sink, &why);
    if (picture == nullptr) {
        EXPECT_FALSE(read) << "SDL_image refuses it (" << sdl_why << "), so does the decoder";
        EXPECT_EQ(why, sdl_why) << "with SDL_image's reason";
        return own.begins;
    }
    EXPECT_TRUE(read) << "SDL_image reads it, so does the decoder: " << why;
    EXPECT_EQ(own.rows.size(), static_cast<std::size_t>(picture->h)) << "every row";
    // Only w * BytesPerPixel bytes are compared; the surface's pitch may add padding after each
    // row.
    const std::size_t row_bytes = static_cast<std::size_t>(picture->w) * picture->format->BytesPerPixel;
    // Bounded by both counts, so that fewer rows from the decoder, already reported above, cannot
    // index past own.rows.
    for (int y = 0; y < picture->h && static_cast<std::size_t>(y) < own.rows.size(); ++y) {
        const std::string sdl_row(static_cast<const char*>(picture->pixels) + static_cast<std::size_t>(y) * picture->pitch,
                                  row_bytes);
        EXPECT_EQ(own.rows[static_cast<std::size_t>(y)], sdl_row) << "row " << y << " as SDL_image has it";
    }
    SDL_FreeSurface(picture);
    return own.begins;
}

} // namespace

TEST(PngUnfilter, EveryFilterAndPixelSizeMatchesTheFormatsDefinition)
{
    std::mt19937 random(7);
    const int pixel_sizes[] = {1, 2, 3, 4, 6, 8};
    const int widths[] = {1, 2, 5, 64, 333};
    for (int bpp : pixel_sizes) {
        for (int w : widths) {
            for (int filter = 0; filter < kPngFilterTypes; ++filter) {
                SCOPED_TRACE("filter " + std::to_string(filter) + ", " + std::to_string(bpp) + " bytes a pixel, "
                             + std::to_string(w) + " pixels");
                const std::size_t length = static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp);
                std::vector<unsigned char> above(length);
                std::vector<unsigned char> row(length);
                for (std::size_t i = 0; i < length; ++i) {
                    above[i] = static_cast<unsigned char>(random());
                    row[i] = static_cast<unsigned char>(random());
                }
                // png_unfilter_row works in place on row, so the expected result is computed on a
                // copy.
                std::vector<unsigned char> expected = row;
                plain_unfilter(filter, &expected, above, bpp);
                ASSERT_TRUE(png_unfilter_row(filter, row.data(), above.data(), length, bpp)) << "a filter PNG has";
                EXPECT_EQ(row, expected) << "the row undone as the definition has it";
            }
        }
    }
}

TEST(PngUnfilter, AFilterTypePngDoesNotHaveIsRefused)
{
    unsigned char row[3] = {1, 2, 3};
    const unsigned char above[3] = {0, 0, 0};
    // Filter types run from 0 to 4, so 5 is the first value past the end.
    EXPECT_FALSE(png_unfilter_row(5, row, above, 3, 3)) << "filter type 5 does not exist";
    EXPECT_FALSE(png_unfilter_row(-1, row, above, 3, 3)) << "nor does -1";
}

TEST(PngImageData, RegularPicturesAreReadStraightAsSdlImageReadsThem)
{
    const struct {
        const char* name;
        int colour_type;
        int w;
        int h;
        std::size_t pieces;
    } cases[] = {
        {"RGB", 2, 37, 29, 3},
        {"RGBA", 6, 37, 29, 3},
        {"palette", 3, 37, 29, 2},
        {"grey", 0, 37, 29, 1},
        {"RGB one pixel wide", 2, 1, 70, 4},
        {"RGB, more rows than a band", 2, 5000, 70, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        png_plan plan;
        plan.colour_type = c.colour_type;
        plan.w = c.w;
        plan.h = c.h;
        plan.idat_pieces = c.pieces;
        // Seed 3; a result of 1 begin means the decoder never started over.
        EXPECT_EQ(expect_sdl_image_verdict(make_png(plan, 3)), 1) << "read once, straight, with no second reading";
    }
}

// PNGs odd or damaged in the ways the straight reader must not judge alone.
struct odd_case {
    const char* name;
    void (*change)(png_plan*);
    bool irregular; // the straight reader gives up on it (the rest it reads)
};
// The lambdas capture nothing, so they convert to the plain function pointer in odd_case.
const odd_case kOddCases[] = {
    {"more data in the stream than the rows", [](png_plan* p) { p->extra_after_rows = std::string(300, 'x'); }, true},
    {"a few bytes more in the stream than the rows", [](png_plan* p) { p->extra_after_rows = "xyz"; }, true},
    {"an empty IDAT between two", [](png_plan* p) { p->empty_idat_between = true; }, false},
    {"a filter type that does not exist", [](png_plan* p) { p->bad_filter_row = 11; }, true},
    {"a wrong stream checksum", [](png_plan* p) { p->bad_adler = true; }, true},
    {"a wrong CRC on the last IDAT", [](png_plan* p) { p->bad_crc_last_idat = true; }, true},
    {"a text chunk between the IDATs", [](png_plan* p) { p->text_between_idats = true; }, true},
    {"the stream's checksum left out", [](png_plan* p) { p->drop_stream_end = true; }, true},
};

TEST(PngImageData, OddOrDamagedDataIsLeftToLibpngsVerdict)
{
    for (const odd_case& c : kOddCases) {
        SCOPED_TRACE(c.name);
        png_plan plan;
        c.change(&plan);
        // Only the verdict is compared; the number of begins is not checked, because a decoder
        // that gave up may start over.
        expect_sdl_image_verdict(make_png(plan, 5));
    }
}

TEST(PngImageData, TheStraightReaderGivesUpOnWhatItDoesNotExpect)
{
    // Called directly: each of these is irregular, so that libpng decides.
    for (const odd_case& c : kOddCases) {
        if (!c.irregular) {
            continue;
        }
        SCOPED_TRACE(c.name);
        png_plan plan;
        c.change(&plan);
        const std::string bytes = make_png(plan, 9);
        // Offset of the first IDAT chunk's length field, 4 bytes before its type.
        const std::size_t first_idat = bytes.find("IDAT") - 4;
        collected own;
        // Every odd case keeps colour type 2 from png_plan, so 3 bytes a pixel is right. The
        // format is filled in so that collect_rows can size rows even if none begins.
        own.format.w = plan.w;
        own.format.bytes_per_pixel = 3;
        const row_sink sink = {collect_begin, collect_rows, &own};
        EXPECT_EQ(png_read_image_data(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), first_idat,
                                      plan.w, plan.h, 3, sink),
                  png_data_result::irregular)
            << "irregular";
    }
}

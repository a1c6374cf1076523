// SPDX-License-Identifier: MIT
// The palette formats: which extension picks which, how many colours each
// holds, and the exact bytes each writes for a short list.
#include "output/palette_formats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks which palette format each file extension selects, how many colours each format holds, and
// the exact bytes each writer produces. written runs write_palette_in into an open_memstream
// buffer under the fixed name pic.png, closes the stream so buffer and size are final, and returns
// the bytes. bytes builds expected strings from integer lists, so embedded zero bytes are kept. A
// two-colour list is compared byte for byte in every format, and a 300-entry list shows that
// fixed-size formats keep only the leading colours.
std::string written(palette_format format, const pixel* entries)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_TRUE(write_palette_in(format, out, "pic.png", entries)) << "the writer reports success";
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// Each int is narrowed to char, so values above 127 become negative chars but keep their byte
// pattern. Zeros are kept, unlike in a C string literal.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

} // namespace

TEST(PaletteFormats, TheExtensionChoosesTheFormat)
{
    struct extension_case {
        const char* path;
        palette_format format;
        std::size_t capacity;
    };
    // An extension inside a folder name is ignored ("dir.hex/p"), and an unknown or missing one
    // falls back to GIMP. Matching ignores case (".HEX", ".Act"). Capacity 0 means any number of
    // colours.
    const extension_case cases[] = {
        {"p.gpl", palette_format::gimp, 0},        {"p", palette_format::gimp, 0},
        {"p.png", palette_format::gimp, 0},        {"dir.hex/p", palette_format::gimp, 0},
        {"p.hex", palette_format::lospec, 0},      {"p.HEX", palette_format::lospec, 0},
        {"p.txt", palette_format::paint_net, 96},  {"p.pal", palette_format::jasc, 0},
        {"p.ase", palette_format::ase, 0},         {"p.Act", palette_format::act, 256},
    };
    for (const extension_case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(palette_format_for(c.path), c.format) << "the format its extension names";
        EXPECT_EQ(palette_capacity(c.format), c.capacity) << "how many colours it holds (0: any number)";
    }
}

TEST(PaletteFormats, EachFormatWritesItsExactBytes)
{
    // Alpha 0 on the second colour shows in paint.net's leading byte (00010203 against FFFF8000
    // for the opaque head) and in the ACT trailer.
    pixel second{nullptr, 1, 2, 3, 4};
    second.a = 0;
    pixel head{&second, 255, 128, 0, 9};
    // The two colours fill the first six of 768 bytes and the rest stay zero. The trailer appended
    // after them stores each 16-bit number high byte first.
    std::string act(256 * 3, '\0');
    act.replace(0, 6, bytes({255, 128, 0, 1, 2, 3}));
    act += bytes({0, 2, 0, 1}); // two colours; the second (alpha 0) is transparent
    const std::string ase_block_head = bytes({0, 1, 0, 0, 0, 36, 0, 8}); // colour entry of 36 bytes: 2 + 16 (name) + 4 + 12 + 2
    struct format_case {
        palette_format format;
        std::string expected;
    };
    // Lospec writes lowercase hex without "#". paint.net writes uppercase alpha-red-green-blue.
    // JASC uses CRLF line ends with a 0100 line and the count. In ASE, each colour's name is
    // UTF-16 big-endian: a zero byte before each character, then a closing zero pair.
    const format_case cases[] = {
        {palette_format::lospec, "ff8000\n010203\n"},
        {palette_format::paint_net, "; paint.net Palette File\n; Palette Name: pic.png\n; Colors: 2\nFFFF8000\n00010203\n"},
        {palette_format::jasc, "JASC-PAL\r\n0100\r\n2\r\n255 128 0\r\n1 2 3\r\n"},
        {palette_format::act, act},
        {palette_format::ase,
         std::string("ASEF") + bytes({0, 1, 0, 0, 0, 0, 0, 2}) + ase_block_head
             + bytes({0, '#', 0, 'f', 0, 'f', 0, '8', 0, '0', 0, '0', 0, '0', 0, 0}) + "RGB "
             + bytes({0x3f, 0x80, 0, 0, 0x3f, 0x00, 0x80, 0x81, 0, 0, 0, 0, 0, 2}) + ase_block_head
             + bytes({0, '#', 0, '0', 0, '1', 0, '0', 0, '2', 0, '0', 0, '3', 0, 0}) + "RGB "
             + bytes({0x3b, 0x80, 0x80, 0x81, 0x3c, 0x00, 0x80, 0x81, 0x3c, 0x40, 0xc0, 0xc1, 0, 2})},
    };
    for (const format_case& c : cases) {
        // The enum is traced as its integer value.
        SCOPED_TRACE(static_cast<int>(c.format));
        EXPECT_EQ(written(c.format, &head), c.expected) << "the format's bytes";
    }
}

TEST(PaletteFormats, FormatsOfFixedSizeKeepTheFirstColours)
{
    std::vector<pixel> entries(300);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entry i links to entry i+1 and has red equal to i, so a triple shows which list entry it
        // came from. The cast wraps at 256, so entries 256 to 299 would repeat red 0 to 43, but
        // neither format reaches them.
        entries[i] = pixel{i + 1 < entries.size() ? &entries[i + 1] : nullptr, static_cast<std::uint8_t>(i), 0, 0, 1};
    }
    const std::string act = written(palette_format::act, &entries[0]);
    // 772 = 256 × 3 + 4.
    ASSERT_EQ(act.size(), 772u) << "256 triples and two 16-bit numbers";
    EXPECT_EQ(act.substr(768), bytes({1, 0, 0xFF, 0xFF})) << "256 colours in use, none transparent";
    // Offset 255 × 3 = 765 is the red byte of triple index 255, which must be 255.
    EXPECT_EQ(static_cast<unsigned char>(act[255 * 3]), 255) << "the 256th colour is the list's 256th";
    const std::string paint_net = written(palette_format::paint_net, &entries[0]);
    EXPECT_NE(paint_net.find("; Colors: 96\n"), std::string::npos) << "the count says 96";
    // Each paint.net colour line is eight hex digits plus a newline, so 96 lines add 96 × 9 = 864
    // bytes after the header.
    EXPECT_EQ(paint_net.size(), std::string("; paint.net Palette File\n; Palette Name: pic.png\n; Colors: 96\n").size() + 96 * 9)
        << "96 colour lines";
}

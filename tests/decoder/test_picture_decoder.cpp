// SPDX-License-Identifier: MIT
// The program's own PNG and JPEG decoders against SDL_image: for a table of
// PNG and JPEG kinds made here, the layout (pixel size, masks, flags, colour
// key, alpha, palette) and every row's bytes must be what SDL_image makes of
// the same file, and damaged or cut files are refused with SDL_image's reason.
#include "decoder/picture_decoder.h"
#include "decoder/picture_source.h"
#include "test_support.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// What a PNG of the table is made of.
struct png_kind {
    const char* name;
    int colour_type;
    int bit_depth;
    bool interlaced;
    int palette_size;              // entries of PLTE, for palette PNGs
    std::vector<unsigned char> transparency; // the tRNS chunk's values, empty for none
};

void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

// Samples a pixel for each colour type; grey and palette have one each, a palette index counting
// as one sample.
int channels_of(int colour_type)
{
    switch (colour_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    default: return 1;
    }
}

// A w x h PNG of this kind with pseudo-random samples (palette indices kept
// within the palette).
std::string make_png(const png_kind& kind, int w, int h, unsigned seed)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &bytes, append_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), kind.bit_depth,
                 kind.colour_type, kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::mt19937 random(seed);
    // The palette always has at least one entry and is filled for every kind, but only palette
    // kinds write it.
    std::vector<png_color> palette(static_cast<std::size_t>(kind.palette_size > 0 ? kind.palette_size : 1));
    for (png_color& c : palette) {
        c = {static_cast<png_byte>(random()), static_cast<png_byte>(random()), static_cast<png_byte>(random())};
    }
    if (kind.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette.data(), kind.palette_size);
    }
    // tRNS is a list of palette alphas for palette PNGs and a single transparent level or colour
    // for the others.
    if (!kind.transparency.empty()) {
        if (kind.colour_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, kind.transparency.data(), static_cast<int>(kind.transparency.size()), nullptr);
        } else {
            png_color_16 value{};
            const std::vector<unsigned char>& t = kind.transparency;
            // The first two bytes, high byte first, give the grey level: {0, 0x41} gives 0x0041.
            // Six bytes give red, green and blue in turn: {0, 0x41, 0, 0x82, 0, 3} gives 0x41,
            // 0x82 and 3.
            value.gray = static_cast<png_uint_16>(t[0] << 8 | t[1]);
            if (t.size() >= 6) {
                value.red = static_cast<png_uint_16>(t[0] << 8 | t[1]);
                value.green = static_cast<png_uint_16>(t[2] << 8 | t[3]);
                value.blue = static_cast<png_uint_16>(t[4] << 8 | t[5]);
            }
            png_set_tRNS(png, info, nullptr, 0, &value);
        }
    }
    png_write_info(png, info);
    const int samples = w * channels_of(kind.colour_type);
    // Packed samples rounded up to whole bytes: 45 pixels of 1-bit grey need (45 + 7) / 8 = 6
    // bytes, and 45 pixels of 16-bit RGB need 45 * 3 * 16 / 8 = 270.
    const std::size_t row_bytes = (static_cast<std::size_t>(samples) * kind.bit_depth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(h), std::vector<png_byte>(row_bytes));
    for (auto& row : rows) {
        for (png_byte& b : row) {
            b = static_cast<png_byte>(random() & 0xC3); // runs of equal samples, and many values
        }
        if (kind.colour_type == PNG_COLOR_TYPE_PALETTE) {
            // Each packed index kept below the palette's size.
            const int per_byte = 8 / kind.bit_depth;
            // Every byte is rebuilt from per_byte indices; at 4 bits with 11 entries each byte
            // holds two indices from 0 to 10, and the padding past the last pixel is drawn the
            // same way.
            for (std::size_t i = 0; i < row.size(); ++i) {
                png_byte packed = 0;
                for (int k = 0; k < per_byte; ++k) {
                    // Shifting left by the depth before adding the next index leaves the first
                    // index in the highest bits, the order PNG packs them in.
                    packed = static_cast<png_byte>(packed << kind.bit_depth
                                                   | static_cast<png_byte>(random() % kind.palette_size));
                }
                row[i] = packed;
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        pointers.push_back(row.data());
    }
    // png_write_image takes whole rows even for interlaced kinds and makes the passes itself.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

struct jpeg_kind {
    const char* name;
    int components; // 1 grey, 3 RGB, 4 CMYK
    bool progressive;
};

// Encodes w x h pseudo-random pixels with libjpeg into memory at quality 85, progressive when the
// kind asks for it.
std::string make_jpeg(const jpeg_kind& kind, int w, int h, unsigned seed)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and sets out and size as compression proceeds; the bytes
    // are copied out before the buffer is freed below.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = kind.components;
    // Four components are given as CMYK, in line with jpeg_kind's comment.
    info.in_color_space = kind.components == 1 ? JCS_GRAYSCALE : (kind.components == 3 ? JCS_RGB : JCS_CMYK);
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    if (kind.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    std::mt19937 random(seed);
    std::vector<unsigned char> row(static_cast<std::size_t>(w * kind.components));
    while (info.next_scanline < info.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // A diagonal ramp, 7 a byte across and 3 a row down, with its low five bits disturbed
            // by noise, then cut to a byte.
            row[i] = static_cast<unsigned char>((i * 7 + info.next_scanline * 3) ^ (random() & 0x1F));
        }
        JSAMPROW pointer = row.data();
        // One scanline a call; next_scanline advances after each, ending the loop after the last
        // row.
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// What a decoder handed its sink.
struct collected {
    // The layout from the last begin call; zero until then.
    row_format format{};
    bool begun = false;
    std::vector<std::string> rows;
    int stop_after = -1; // rows after which the sink stops the decoder; -1: never
};

bool collect_begin(void* context, const row_format& format)
{
    collected* c = static_cast<collected*>(context);
    c->format = format;
    c->begun = true;
    c->rows.clear(); // a decoder starting over sends every row again
    return true;
}

bool collect_rows(void* context, std::int64_t y, int count, const unsigned char* const* rows)
{
    collected* c = static_cast<collected*>(context);
    // Each batch has to start at the number of rows already held; a gap or a repeat records a
    // failure and stops the decoder by returning false.
    if (y != static_cast<std::int64_t>(c->rows.size())) {
        ADD_FAILURE() << "rows come in order, each once: expected row " << c->rows.size() << ", got " << y;
        return false;
    }
    // Rows are copied at w * bytes_per_pixel, the size the sink was told in begin.
    const std::size_t bytes = static_cast<std::size_t>(c->format.w) * static_cast<std::size_t>(c->format.bytes_per_pixel);
    for (int i = 0; i < count; ++i) {
        c->rows.emplace_back(reinterpret_cast<const char*>(rows[i]), bytes);
    }
    // True lets the decoder go on; with stop_after 1 the first batch brings the count to 1 and the
    // sink answers false.
    return c->stop_after < 0 || static_cast<int>(c->rows.size()) < c->stop_after;
}

// With the table's choice, or with the decoder given.
bool own_decode(const std::string& bytes, collected* into, std::string* why, const picture_decoder* chosen = nullptr)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // A given decoder bypasses the table, which the JPEG test needs because the table hands
    // four-component JPEG to another decoder.
    const picture_decoder* decoder = chosen != nullptr ? chosen : find_picture_decoder(data, bytes.size());
    if (decoder == nullptr) {
        *why = "no decoder of the program's own took it";
        return false;
    }
    const row_sink sink = {collect_begin, collect_rows, into};
    return decoder->decode(data, bytes.size(), sink, why);
}

// The decoder's layout and rows must be SDL_image's, field by field and byte by byte.
void expect_as_sdl_image(const std::string& bytes, const char* file_name, const picture_decoder* chosen = nullptr)
{
    std::string why;
    // SDL_image's decode of the same bytes is the reference the decoder is held to.
    SDL_Surface* picture = decode_picture(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                          file_name, &why);
    ASSERT_NE(picture, nullptr) << "SDL_image reads it: " << why;
    collected own;
    ASSERT_TRUE(own_decode(bytes, &own, &why, chosen)) << "the decoder reads it: " << why;
    // SDL's surface is turned into a row_format so its fields compare one to one with what the
    // decoder announced.
    const row_format sdl = row_format_of(*picture, picture->w, picture->h);
    const row_format& got = own.format;
    EXPECT_EQ(got.w, sdl.w) << "width";
    EXPECT_EQ(got.h, sdl.h) << "height";
    EXPECT_EQ(got.flags, sdl.flags) << "surface flags (colour key, alpha)";
    EXPECT_EQ(got.bits_per_pixel, sdl.bits_per_pixel) << "bits per pixel";
    EXPECT_EQ(got.bytes_per_pixel, sdl.bytes_per_pixel) << "bytes per pixel";
    EXPECT_EQ(got.rmask, sdl.rmask) << "red mask";
    EXPECT_EQ(got.gmask, sdl.gmask) << "green mask";
    EXPECT_EQ(got.bmask, sdl.bmask) << "blue mask";
    EXPECT_EQ(got.amask, sdl.amask) << "alpha mask";
    EXPECT_EQ(got.colorkey, sdl.colorkey) << "colour key";
    EXPECT_EQ(got.alpha, sdl.alpha) << "surface alpha";
    // ASSERT rather than EXPECT, because the loop below indexes both palettes up to sdl.ncolors;
    // -1 skips the loop.
    ASSERT_EQ(got.ncolors, sdl.ncolors) << "palette size (-1: none)";
    for (int i = 0; i < sdl.ncolors; ++i) {
        EXPECT_TRUE(got.colours[i].r == sdl.colours[i].r && got.colours[i].g == sdl.colours[i].g
                    && got.colours[i].b == sdl.colours[i].b)
            << "palette entry " << i;
    }
    ASSERT_EQ(own.rows.size(), static_cast<std::size_t>(picture->h)) << "every row, once";
    // Only a row's pixel bytes are compared: SDL rows sit pitch bytes apart, which can be more
    // than w times the pixel size.
    const std::size_t bytes_per_row = static_cast<std::size_t>(picture->w) * picture->format->BytesPerPixel;
    for (int y = 0; y < picture->h; ++y) {
        const std::string sdl_row(static_cast<const char*>(picture->pixels) + static_cast<std::size_t>(y) * picture->pitch,
                                  bytes_per_row);
        ASSERT_EQ(own.rows[static_cast<std::size_t>(y)], sdl_row) << "row " << y << " byte for byte";
    }
    SDL_FreeSurface(picture);
}

// Turns a list of int literals into bytes, each cast to unsigned char.
std::vector<unsigned char> bytes_of(std::initializer_list<int> values)
{
    std::vector<unsigned char> v;
    for (int value : values) {
        v.push_back(static_cast<unsigned char>(value));
    }
    return v;
}

} // namespace

TEST(PictureDecoder, PngKindsDecodeAsSdlImageDecodesThem)
{
    const png_kind kinds[] = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, 0, {}},
        {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, false, 0, {}},
        {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, false, 0, {}},
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, false, 0, {}},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, false, 0, {}},
        {"grey 8-bit with a transparent level", PNG_COLOR_TYPE_GRAY, 8, false, 0, bytes_of({0, 0x41})},
        {"grey 4-bit with a transparent level", PNG_COLOR_TYPE_GRAY, 4, false, 0, bytes_of({0, 3})},
        {"grey 16-bit with a transparent level", PNG_COLOR_TYPE_GRAY, 16, false, 0, bytes_of({0x41, 0x02})},
        {"grey and alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 0, {}},
        {"grey and alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, 0, {}},
        {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8, false, 0, {}},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false, 0, {}},
        {"RGB 8-bit with a transparent colour", PNG_COLOR_TYPE_RGB, 8, false, 0, bytes_of({0, 0x41, 0, 0x82, 0, 3})},
        {"RGB 16-bit with a transparent colour", PNG_COLOR_TYPE_RGB, 16, false, 0,
         bytes_of({0x41, 0x42, 0x82, 0x01, 3, 0xC3})},
        {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 0, {}},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 0, {}},
        {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1, false, 2, {}},
        {"palette 2-bit", PNG_COLOR_TYPE_PALETTE, 2, false, 4, {}},
        {"palette 4-bit, short", PNG_COLOR_TYPE_PALETTE, 4, false, 11, {}},
        {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8, false, 256, {}},
        {"palette, one entry transparent (a colour key)", PNG_COLOR_TYPE_PALETTE, 8, false, 200,
         bytes_of({255, 255, 0, 255})},
        {"palette, two entries transparent", PNG_COLOR_TYPE_PALETTE, 8, false, 200, bytes_of({0, 255, 0})},
        {"palette, a translucent entry", PNG_COLOR_TYPE_PALETTE, 4, false, 16, bytes_of({255, 128})},
    };
    for (const png_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // 45 x 33 with seed 17 for every kind: at 1, 2 and 4 bits a row of 45 pixels ends part-way
        // through a byte.
        const std::string bytes = make_png(kind, 45, 33, 17);
        ASSERT_FALSE(bytes.empty()) << "the PNG was written";
        // No decoder is given, so each kind also has to be taken by one of the program's own
        // through the table.
        expect_as_sdl_image(bytes, "picture.png");
    }
}

TEST(PictureDecoder, InterlacedPngsAreLeftToSdlImage)
{
    // Their rows are complete only at the end, so decoding them row by row
    // would need the whole picture anyway.
    const std::string bytes = make_png({"interlaced", PNG_COLOR_TYPE_RGB, 8, true, 0, {}}, 20, 20, 3);
    EXPECT_EQ(find_picture_decoder(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), nullptr)
        << "no decoder of the program's own takes an interlaced PNG";
}

TEST(PictureDecoder, JpegKindsDecodeAsSdlImageDecodesThem)
{
    const jpeg_kind kinds[] = {
        {"RGB baseline", 3, false},
        {"RGB progressive", 3, true},
        {"grey", 1, false},
        {"CMYK", 4, false},
    };
    for (const jpeg_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // 83 x 61: neither side a multiple of the 8- or 16-pixel blocks. The
        // JPEG decoder itself: the table gives four-component JPEG to the
        // CMYK decoder first, which converts it to RGB (tests/e2e/test_formats.py).
        expect_as_sdl_image(make_jpeg(kind, 83, 61, 5), "picture.jpg", &jpeg_picture_decoder);
    }
}

TEST(PictureDecoder, DamagedAndCutFilesAreRefusedWithSdlImagesReason)
{
    // Both pictures are 60 x 40 with seed 9, and each damaged case starts from one of these valid
    // files.
    const std::string png = make_png({"RGB", PNG_COLOR_TYPE_RGB, 8, false, 0, {}}, 60, 40, 9);
    const std::string jpeg = make_jpeg({"RGB", 3, false}, 60, 40, 9);
    std::string damaged_png = png;
    damaged_png[damaged_png.size() / 2] ^= 0x55; // inside the image data: its checksum fails
    std::string damaged_jpeg = jpeg;
    // The height follows the frame marker's two bytes, its two-byte length and its one-byte
    // precision, so it sits at frame + 5 and frame + 6.
    const std::size_t frame = damaged_jpeg.find("\xFF\xC0");
    damaged_jpeg[frame + 5] = 0; // the frame's height: 0 rows
    damaged_jpeg[frame + 6] = 0;
    const struct {
        const char* name;
        std::string bytes;
        const char* file_name;
    } cases[] = {
        {"a PNG cut in half", png.substr(0, png.size() / 2), "cut.png"},
        {"a PNG with damaged data", damaged_png, "damaged.png"},
        {"a JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), "cut.jpg"},
        {"a JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), "end.jpg"},
        {"a JPEG with a damaged header", damaged_jpeg, "damaged.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sdl_why;
        SDL_Surface* picture = decode_picture(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(),
                                              c.file_name, &sdl_why);
        EXPECT_EQ(picture, nullptr) << "SDL_image refuses it";
        collected own;
        std::string why;
        // Without a chosen decoder the table picks one, so a cut or damaged file still has to be
        // recognised for its reason to match.
        EXPECT_FALSE(own_decode(c.bytes, &own, &why)) << "the decoder refuses it";
        // Exact equality: the decoder's message has to be SDL_image's text word for word.
        EXPECT_EQ(why, sdl_why) << "with SDL_image's reason";
    }
}

TEST(PictureDecoder, ASinkThatStopsEndsTheDecodeWithNoReason)
{
    const std::string png = make_png({"RGB", PNG_COLOR_TYPE_RGB, 8, false, 0, {}}, 30, 300, 4);
    // Progressive as well as baseline JPEG decoding has to honour the sink's stop.
    const std::string jpeg = make_jpeg({"RGB", 3, true}, 30, 300, 4);
    for (const std::string* bytes : {&png, &jpeg}) {
        collected own;
        own.stop_after = 1;
        // why starts non-empty so an untouched value cannot pass the empty-reason check.
        std::string why = "unset";
        EXPECT_FALSE(own_decode(*bytes, &own, &why)) << "the decoder stops";
        EXPECT_EQ(why, "") << "the sink, not the picture, stopped it";
        // Fewer than all 300 rows shows the decoder stopped, rather than finishing and then
        // reporting failure.
        EXPECT_LT(own.rows.size(), 300u) << "no further rows after the sink said stop";
    }
}

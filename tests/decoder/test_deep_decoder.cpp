// SPDX-License-Identifier: MIT
// The deep decoders against the samples they were written from: 16-bit PNGs
// of every colour type (tRNS compared on all 16 bits, interlaced or not),
// 16-bit TIFFs (strips and tiles, contiguous and separate planes, grey that
// is white at 0, alpha), PNMs past 255; and 8-bit pictures left alone.
#include "decoder/deep_decoder.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A picture's 16-bit samples, as the test writes them: channels a pixel.
struct samples {
    // Sizes as given; values holds w * h * channels samples, pixel after pixel and row after row
    // from the top, each pixel's channels together.
    int w, h, channels;
    std::vector<std::uint16_t> values;

    // Sample c of pixel (x, y) sits at (y * w + x) * channels + c; for w 37 and 3 channels, pixel
    // (2, 1) starts at (37 + 2) * 3 = 117. No bounds are checked.
    std::uint16_t at(int x, int y, int c) const
    {
        return values[(static_cast<std::size_t>(y) * w + x) * channels + c];
    }
};

// Samples whose low bytes vary while their high bytes hardly do, with
// repeats, and with value as every fifth pixel's grey or red sample (for
// tRNS to find).
samples make_samples(int w, int h, int channels, std::uint16_t value)
{
    samples s{w, h, channels, {}};
    // A fixed starting state, so every run and every case builds the same samples from the same
    // arguments.
    unsigned state = 12345;
    for (int i = 0; i < w * h; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Each sample advances the state by a multiply and an add in unsigned arithmetic,
            // which wraps modulo 2^32.
            state = state * 1103515245u + 12345u;
            // Bits 16 and 17 of the state give a low part of 0 to 3 under a fixed high byte 0x41,
            // so samples run 0x4100 to 0x4103 and differ only in their low bits; the keys 0x4101
            // and 0x4102 used below lie in this range, so random pixels can equal them too.
            std::uint16_t v = static_cast<std::uint16_t>(0x4100 | ((state >> 16) & 0x3));
            // Only channels below 3 are overwritten, so an RGBA pixel's alpha stays random, while
            // with two channels both the grey and the alpha sample take value.
            if (i % 5 == 0 && c < 3) {
                v = value;
            }
            s.values.push_back(v);
        }
    }
    return s;
}

// libpng's write callback: the io pointer set by png_set_write_fn is the output string, and each
// block is appended to it.
void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Nothing is buffered outside the string, so libpng's flush requests need no action.
void flush_nothing(png_structp) {}

// A 16-bit PNG of the samples; trns, when set, names the transparent grey or
// (all three samples) colour.
std::string write_png(const samples& s, int colour_type, bool interlaced, const std::uint16_t* trns, int bit_depth = 16)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; the structures are freed and an empty string
    // tells the caller the write failed, which the tests assert against.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &bytes, append_bytes, flush_nothing);
    // Each row below writes s.channels samples a pixel, so the samples must carry as many channels
    // as colour_type has.
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.w), static_cast<png_uint_32>(s.h), bit_depth, colour_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (trns != nullptr) {
        png_color_16 value{};
        // The same level goes into grey and into all three colour members, so one setter serves
        // grey and RGB pictures; libpng writes the members the colour type uses.
        value.gray = value.red = value.green = value.blue = *trns;
        png_set_tRNS(png, info, nullptr, 0, &value);
    }
    png_write_info(png, info);
    // Two bytes a sample at depth 16, one at depth 8; the row loop handles only these two depths.
    const int bytes_per_sample = bit_depth / 8;
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(s.h));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            for (int c = 0; c < s.channels; ++c) {
                const std::uint16_t v = s.at(x, y, c);
                // PNG stores 16-bit samples high byte first, so the high byte goes in before the
                // low one; at depth 8 only the low byte is kept, which is why callers mask samples
                // to 0xFF first.
                if (bytes_per_sample == 2) {
                    rows[static_cast<std::size_t>(y)].push_back(static_cast<png_byte>(v >> 8));
                }
                rows[static_cast<std::size_t>(y)].push_back(static_cast<png_byte>(v));
            }
        }
        // Each pointer is taken only after its row is complete, and the outer vector was sized up
        // front, so these row buffers do not move while libpng reads them.
        pointers.push_back(rows[static_cast<std::size_t>(y)].data());
    }
    png_set_rows(png, info, pointers.data());
    png_write_image(png, pointers.data());
    // Only after png_write_end has closed the stream is bytes a complete PNG.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// What the deep decoder should give: red, green, blue and alpha a pixel.
// grey: one colour sample; alpha: the last sample is alpha; trns: a pixel
// whose colour samples all equal it is transparent, every other opaque.
std::vector<std::uint16_t> expected_rgba(const samples& s, bool grey, bool alpha, const std::uint16_t* trns)
{
    std::vector<std::uint16_t> out;
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            const std::uint16_t r = s.at(x, y, 0);
            // For grey the single sample is copied to green and blue.
            const std::uint16_t g = grey ? r : s.at(x, y, 1);
            const std::uint16_t b = grey ? r : s.at(x, y, 2);
            // With alpha the last channel is alpha, channel 1 for grey-and-alpha and channel 3 for
            // RGBA; otherwise the pixel is opaque at 0xFFFF.
            std::uint16_t a = alpha ? s.at(x, y, s.channels - 1) : 0xFFFF;
            if (trns != nullptr) {
                // tRNS replaces any alpha: a pixel is transparent only if every colour sample
                // equals the key on all 16 bits, so 0x4103 against a key of 0x4102 stays opaque
                // although the high bytes match.
                a = r == *trns && g == *trns && b == *trns ? 0 : 0xFFFF;
            }
            out.insert(out.end(), {r, g, b, a});
        }
    }
    return out;
}

// What a deep decoder yielded, and whether its rows came in order.
struct collected {
    // Width and height as the decoder announced them through collect_begin.
    std::int64_t w = 0, h = 0;
    // The row the next batch must start at; after the last batch it equals the height if every row
    // came.
    std::int64_t next_y = 0;
    // Stays true only while each batch starts exactly where the previous one ended.
    bool in_order = true;
    // Four 16-bit samples a pixel, rows appended one after another.
    std::vector<std::uint16_t> rgba;
};

bool collect_begin(void* context, std::int64_t w, std::int64_t h)
{
    collected& got = *static_cast<collected*>(context);
    got.w = w;
    got.h = h;
    return true;
}

bool collect_rows(void* context, std::int64_t y, int count, const std::uint16_t* const* rows)
{
    collected& got = *static_cast<collected*>(context);
    // A batch starting anywhere but next_y, for instance at row 5 after rows 0 to 3, clears
    // in_order for good; next_y then follows that batch, so later batches are judged against it.
    got.in_order = got.in_order && y == got.next_y;
    got.next_y = y + count;
    for (int i = 0; i < count; ++i) {
        // Each row is taken as 4 * w samples using the width from collect_begin, so begin has to
        // come before any rows.
        got.rgba.insert(got.rgba.end(), rows[i], rows[i] + 4 * got.w);
    }
    return true;
}

// Decodes bytes with the deep decoder that takes them, which must be named name.
collected decode_deep(const std::string& bytes, const char* name)
{
    collected got;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The decoder is picked from the bytes alone, so this also checks that the format is
    // recognised as deep.
    const deep_picture_decoder* decoder = find_deep_decoder(data, bytes.size());
    EXPECT_NE(decoder, nullptr) << "a deep decoder takes the picture";
    // Without a decoder there is nothing to call; the empty result makes the caller's size and
    // sample checks fail as well.
    if (decoder == nullptr) {
        return got;
    }
    EXPECT_STREQ(decoder->name, name) << "the format's deep decoder";
    std::string why;
    // The sink's context is got, so both callbacks fill this one value.
    const deep_sink sink = {collect_begin, collect_rows, &got};
    EXPECT_TRUE(decoder->decode(data, bytes.size(), sink, &why)) << "decoded: " << why;
    EXPECT_TRUE(got.in_order) << "rows in order, each once";
    // Together with in_order this shows rows 0 to h - 1 each arrived once: batches run on from row
    // 0 without gaps and the last ends at h.
    EXPECT_EQ(got.next_y, got.h) << "every row";
    return got;
}

// A TIFF of the samples written with libtiff into a scratch file.
std::string write_tiff(const samples& s, std::uint16_t photometric, bool alpha, bool separate, bool tiled)
{
    // dir has to outlive both the write and the read below, since the file is named only by a
    // relative path.
    scratch_dir dir;
    TIFF* tif = TIFFOpen("picture.tif", "w");
    if (tif == nullptr) {
        return "";
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(s.channels));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // libtiff reads separate planes row by row only from strips it can enter
    // anywhere: those are left uncompressed.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, separate ? COMPRESSION_NONE : COMPRESSION_ADOBE_DEFLATE);
    // One unassociated alpha sample is declared, so the last channel is alpha that is not
    // premultiplied into the colour.
    if (alpha) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Separate planes store each channel as a plane of one sample a pixel; contiguous storage is
    // one plane holding all channels.
    const int planes = separate ? s.channels : 1;
    const int per_pixel = separate ? 1 : s.channels;
    if (tiled) {
        constexpr int kTile = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
        // One 16 x 16 tile buffer, reused for every tile.
        std::vector<std::uint16_t> tile(static_cast<std::size_t>(kTile * kTile * per_pixel));
        for (int p = 0; p < planes; ++p) {
            for (int top = 0; top < s.h; top += kTile) {
                for (int left = 0; left < s.w; left += kTile) {
                    // Cleared before each tile so the parts of edge tiles past the picture hold
                    // zeros; 23 x 19 takes 2 x 2 tiles, the right and bottom ones only partly
                    // filled.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = top; y < s.h && y < top + kTile; ++y) {
                        for (int x = left; x < s.w && x < left + kTile; ++x) {
                            for (int c = 0; c < per_pixel; ++c) {
                                // Positions are relative to the tile's top left corner; in
                                // separate mode per_pixel is 1 and the sample comes from channel
                                // p.
                                tile[static_cast<std::size_t>(((y - top) * kTile + (x - left)) * per_pixel + c)] =
                                    s.at(x, y, separate ? p : c);
                            }
                        }
                    }
                    // Tiles go plane by plane, then by row of tiles, then left to right; the last
                    // argument picks the plane in separate mode.
                    TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                                  0, static_cast<std::uint16_t>(p));
                }
            }
        }
    } else {
        // Three rows a strip turns 19 rows into seven strips, the last holding one row, so a
        // decoder has to handle a short final strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
        std::vector<std::uint16_t> row(static_cast<std::size_t>(s.w * per_pixel));
        for (int p = 0; p < planes; ++p) {
            for (int y = 0; y < s.h; ++y) {
                for (int x = 0; x < s.w; ++x) {
                    for (int c = 0; c < per_pixel; ++c) {
                        row[static_cast<std::size_t>(x * per_pixel + c)] = s.at(x, y, separate ? p : c);
                    }
                }
                // Scanlines are written in order, one plane after another, each from the top.
                TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(p));
            }
        }
    }
    // Closing writes out the file's remaining data; reading before this would give an incomplete
    // TIFF.
    TIFFClose(tif);
    return read_file("picture.tif");
}

} // namespace

TEST(DeepDecoder, SixteenBitPngsGiveTheirSamplesWhole)
{
    // 0x4102 lies inside the range make_samples produces, so random pixels as well as every fifth
    // one can be transparent.
    const std::uint16_t key = 0x4102;
    struct png_case {
        const char* name;
        int colour_type;
        int channels;
        bool interlaced;
        bool with_trns;
    };
    const png_case cases[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey with a transparent level", PNG_COLOR_TYPE_GRAY, 1, false, true},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2, false, false},
        {"RGB", PNG_COLOR_TYPE_RGB, 3, false, false},
        {"RGB with a transparent colour", PNG_COLOR_TYPE_RGB, 3, false, true},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 4, false, false},
        {"RGBA, interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 4, true, false},
        {"grey with a transparent level, interlaced", PNG_COLOR_TYPE_GRAY, 1, true, true},
    };
    for (const png_case& c : cases) {
        SCOPED_TRACE(c.name);
        const samples s = make_samples(37, 41, c.channels, key);
        // The tRNS key is the same value planted in the samples, so the writer and the expectation
        // agree on it.
        const std::uint16_t* trns = c.with_trns ? &key : nullptr;
        const std::string bytes = write_png(s, c.colour_type, c.interlaced, trns);
        ASSERT_FALSE(bytes.empty()) << "the PNG was written";
        const collected got = decode_deep(bytes, "PNG");
        EXPECT_EQ(got.w, 37) << "width";
        EXPECT_EQ(got.h, 41) << "height";
        // PNG colour types set PNG_COLOR_MASK_COLOR for colour and PNG_COLOR_MASK_ALPHA for an
        // alpha channel: grey is 0, grey-and-alpha 4, RGB 2, RGBA 6.
        const bool grey = (c.colour_type & PNG_COLOR_MASK_COLOR) == 0;
        const bool alpha = (c.colour_type & PNG_COLOR_MASK_ALPHA) != 0;
        // The whole RGBA buffer is compared at once, so a single sample that is wrong in its low
        // byte fails the case.
        EXPECT_TRUE(got.rgba == expected_rgba(s, grey, alpha, trns)) << "every sample, all 16 bits";
    }
}

TEST(DeepDecoder, SixteenBitTiffsGiveTheirSamplesWhole)
{
    struct tiff_case {
        const char* name;
        std::uint16_t photometric;
        int channels;
        bool alpha;
        bool separate;
        bool tiled;
    };
    const tiff_case cases[] = {
        {"grey, strips", PHOTOMETRIC_MINISBLACK, 1, false, false, false},
        {"grey, tiles", PHOTOMETRIC_MINISBLACK, 1, false, false, true},
        {"grey white at 0", PHOTOMETRIC_MINISWHITE, 1, false, false, false},
        {"RGB, strips", PHOTOMETRIC_RGB, 3, false, false, false},
        {"RGB, separate planes", PHOTOMETRIC_RGB, 3, false, true, false},
        {"RGBA, tiles", PHOTOMETRIC_RGB, 4, true, false, true},
        {"RGBA, separate planes", PHOTOMETRIC_RGB, 4, true, true, false},
    };
    for (const tiff_case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0x4101 is planted in every fifth pixel, but no TIFF case uses a transparent key.
        const samples s = make_samples(23, 19, c.channels, 0x4101);
        const std::string bytes = write_tiff(s, c.photometric, c.alpha, c.separate, c.tiled);
        ASSERT_FALSE(bytes.empty()) << "the TIFF was written";
        const collected got = decode_deep(bytes, "TIF");
        EXPECT_EQ(got.w, 23) << "width";
        EXPECT_EQ(got.h, 19) << "height";
        // One channel is grey, three or four are colour, and only the four-channel cases carry
        // alpha.
        std::vector<std::uint16_t> expected = expected_rgba(s, c.channels < 3, c.alpha, nullptr);
        // With white at 0 the stored sample is the inverse of the level, so the expected colour
        // samples are flipped, 0x4101 becoming 0xBEFE; index i % 4 == 3 is the alpha slot and is
        // left as it is.
        if (c.photometric == PHOTOMETRIC_MINISWHITE) {
            for (std::size_t i = 0; i < expected.size(); ++i) {
                expected[i] = i % 4 == 3 ? expected[i] : static_cast<std::uint16_t>(0xFFFF - expected[i]);
            }
        }
        EXPECT_TRUE(got.rgba == expected) << "every sample, all 16 bits";
    }
}

TEST(DeepDecoder, PnmSamplesPast255AreBroughtTo16Bits)
{
    // Binary, maximum 65535: the samples as they are.
    std::string binary = "P6\n2 1\n65535\n";
    // Each sample is written high byte first, two bytes a sample since the maximum exceeds 255.
    for (const std::uint16_t v : {0x1234, 0x1235, 0x1236, 0xFFFF, 0x0000, 0x0001}) {
        binary += static_cast<char>(v >> 8);
        binary += static_cast<char>(v & 0xFF);
    }
    collected got = decode_deep(binary, "PNM");
    // Two pixels of three samples; opaque alpha 0xFFFF follows each, so six samples become eight.
    EXPECT_TRUE(got.rgba == (std::vector<std::uint16_t>{0x1234, 0x1235, 0x1236, 0xFFFF, 0xFFFF, 0, 1, 0xFFFF}))
        << "binary samples whole";
    // Text, maximum 1000: each sample scaled by 65535 / 1000, rounded down.
    got = decode_deep("P2\n3 1\n1000\n0 999 1000\n", "PNM");
    // 999 * 65535 / 1000 is 65469.465, rounded down to 65469; 1000 maps to 65535 and 0 to 0. Each
    // grey level fills red, green and blue, then opaque alpha.
    EXPECT_TRUE(got.rgba == (std::vector<std::uint16_t>{0, 0, 0, 0xFFFF, 65469, 65469, 65469, 0xFFFF, 65535,
                                                        65535, 65535, 0xFFFF}))
        << "text samples scaled to 16 bits, grey to all three";
}

TEST(DeepDecoder, PicturesOfEightBitSamplesAreLeftAlone)
{
    // The samples come from the 16-bit generator and are masked to their low byte so an 8-bit PNG
    // can hold them.
    const samples s = make_samples(8, 8, 3, 0);
    samples narrow = s;
    for (std::uint16_t& v : narrow.values) {
        v &= 0xFF;
    }
    const std::string png8 = write_png(narrow, PNG_COLOR_TYPE_RGB, false, nullptr, 8);
    // Maximum 255: one byte a sample.
    const std::string pnm8 = "P5\n1 1\n255\n\x7f";
    // A maximum of 256 does not fit in a byte, so the sample takes two bytes, here 0x0100, which
    // is 256.
    const std::string pnm9 = "P5\n1 1\n256\n\x01\x00";
    // Both 8-bit files must be turned down by the deep table.
    for (const std::string* bytes : {&png8, &pnm8}) {
        EXPECT_EQ(find_deep_decoder(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()), nullptr)
            << "no deep decoder for 8-bit samples";
    }
    EXPECT_NE(find_deep_decoder(reinterpret_cast<const unsigned char*>(pnm9.data()), pnm9.size()), nullptr)
        << "a maximum of 256 has 16-bit samples";
}

// SPDX-License-Identifier: MIT
// TIFF through libtiff read directly, for the pictures SDL_image refuses
// (BigTIFF, samples of 2 to 32 bits it has no path for, 16-bit palettes,
// floating-point samples) or darkens (alpha, which its RGBA reader
// premultiplies). Every other TIFF stays with SDL_image. Rows go to the sink
// in the 32-bit layout SDL_image gives every TIFF. Signed integer samples,
// CMYK and the first page's other pages are left aside. For --deep, 16-bit
// grey and RGB (with or without alpha) are also read into 16-bit rows.
#include "decoder/tiff_decoder.h"

#include "decoder/deep_decoder.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr int kRowsPerCall = 64;
constexpr unsigned kLargestSampleBits = 32;
constexpr std::uint64_t kLargestTileArea = std::uint64_t{1} << 20; // pixels: 1024 x 1024
// The most libtiff may take in one allocation (a strip's or tile's buffer).
constexpr tmsize_t kLargestLibraryAllocation = tmsize_t{256} << 20;

// ---------------------------------------------------------------------------
// libtiff over the bytes in memory

struct memory_file {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
    std::string error; // libtiff's last error message
};

tmsize_t memory_read(thandle_t handle, void* to, tmsize_t wanted)
{
    memory_file* f = static_cast<memory_file*>(handle);
    if (wanted <= 0 || f->position >= f->size) {
        return 0;
    }
    std::size_t n = static_cast<std::size_t>(wanted);
    if (n > f->size - f->position) {
        n = f->size - f->position;
    }
    std::memcpy(to, f->data + f->position, n);
    f->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memory_write(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence)
{
    memory_file* f = static_cast<memory_file*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = f->position;
    } else if (whence == SEEK_END) {
        base = f->size;
    }
    f->position = static_cast<std::size_t>(base + offset);
    return f->position;
}

int memory_close(thandle_t)
{
    return 0;
}

toff_t memory_size(thandle_t handle)
{
    return static_cast<memory_file*>(handle)->size;
}

// No mapping: libtiff then reads into buffers of its own and never writes
// into the (read-only) picture.
int memory_map(thandle_t, void**, toff_t*)
{
    return 0;
}

void memory_unmap(thandle_t, void*, toff_t) {}

int keep_error(TIFF*, void* user_data, const char*, const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<memory_file*>(user_data)->error = text;
    return 1; // handled: nothing is printed
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

TIFF* open_tiff(memory_file* file)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kLargestLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, file);
    // "m": no memory mapping.
    TIFF* tif = TIFFClientOpenExt("picture", "rm", file, memory_read, memory_write, memory_seek, memory_close,
                                  memory_size, memory_map, memory_unmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// ---------------------------------------------------------------------------
// The layouts read here

enum class alpha_kind { none, unassociated, associated };

struct tiff_layout {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t sample_format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    std::uint16_t colours = 1; // colour samples: 1 (grey, palette) or 3 (RGB)
    alpha_kind alpha = alpha_kind::none;
    std::uint16_t* colour_map[3] = {nullptr, nullptr, nullptr};
};

bool read_layout(TIFF* tif, tiff_layout* l)
{
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->h)
        || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l->photometric)) {
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l->bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l->samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l->planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l->sample_format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l->compression);
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0) {
        if (extra[0] == EXTRASAMPLE_UNASSALPHA) {
            l->alpha = alpha_kind::unassociated;
        } else if (extra[0] == EXTRASAMPLE_ASSOCALPHA) {
            l->alpha = alpha_kind::associated;
        }
    }
    l->colours = l->photometric == PHOTOMETRIC_RGB || l->photometric == PHOTOMETRIC_YCBCR ? 3 : 1;
    if (l->photometric == PHOTOMETRIC_PALETTE
        && !TIFFGetField(tif, TIFFTAG_COLORMAP, &l->colour_map[0], &l->colour_map[1], &l->colour_map[2])) {
        return false;
    }
    return true;
}

// True for the layouts this file converts: grey, palette and RGB (JPEG-coded
// YCbCr read as RGB), unsigned samples of 1 to 32 bits or 32-bit floats.
bool supported(const tiff_layout& l)
{
    switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
        break;
    case PHOTOMETRIC_PALETTE:
        if (l.sample_format != SAMPLEFORMAT_UINT || l.bits > 16) {
            return false;
        }
        break;
    case PHOTOMETRIC_YCBCR:
        if (l.compression != COMPRESSION_JPEG || l.bits != 8) {
            return false;
        }
        break;
    default:
        return false;
    }
    const unsigned alpha_samples = l.alpha == alpha_kind::none ? 0 : 1;
    if (l.samples < l.colours + alpha_samples || l.bits == 0 || l.bits > kLargestSampleBits) {
        return false;
    }
    if (l.sample_format == SAMPLEFORMAT_IEEEFP) {
        return l.bits == 32;
    }
    return l.sample_format == SAMPLEFORMAT_UINT || l.sample_format == SAMPLEFORMAT_VOID;
}

bool has_tiff_signature(const unsigned char* d, std::size_t n)
{
    if (n < 4) {
        return false;
    }
    const bool little = d[0] == 'I' && d[1] == 'I' && d[3] == 0;
    const bool big = d[0] == 'M' && d[1] == 'M' && d[2] == 0;
    const unsigned char version = little ? d[2] : d[3];
    return (little || big) && (version == 42 || version == 43);
}

bool is_bigtiff(const unsigned char* d)
{
    return (d[0] == 'I' ? d[2] : d[3]) == 43;
}

// Whether libtiff's RGBA reader, which SDL_image uses, has a path for the
// layout: its first check passes some it then cannot read (16-bit palettes).
bool rgba_reader_takes(TIFF* tif)
{
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message)) {
        return false;
    }
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif, 0, message)) {
        return false;
    }
    TIFFRGBAImageEnd(&image);
    return true;
}

// Taken here: BigTIFF (SDL_image does not know the signature), any alpha
// (SDL_image premultiplies it), and what libtiff's RGBA reader refuses.
bool recognises_tiff(const unsigned char* data, std::size_t size)
{
    if (!has_tiff_signature(data, size)) {
        return false;
    }
    memory_file file{data, size, 0, ""};
    TIFF* tif = open_tiff(&file);
    if (tif == nullptr) {
        return is_bigtiff(data); // its reason comes from here, not "Unsupported image format"
    }
    tiff_layout layout;
    bool ours = false;
    if (read_layout(tif, &layout)) {
        const bool rgba_reads_it = rgba_reader_takes(tif);
        if (supported(layout)) {
            ours = is_bigtiff(data) || layout.alpha != alpha_kind::none || !rgba_reads_it;
        } else {
            ours = is_bigtiff(data) && rgba_reads_it;
        }
    }
    TIFFClose(tif);
    return ours;
}

// ---------------------------------------------------------------------------
// Samples to 8 bits

// Sample i of a row of packed samples: 8-, 16-, 24- and 32-bit samples are
// whole words in this machine's order (libtiff swaps them); others are bit
// fields, most significant bit first.
std::uint32_t sample_at(const unsigned char* row, std::size_t i, unsigned bits)
{
    switch (bits) {
    case 8:
        return row[i];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    case 24: {
        std::uint32_t v = 0;
        std::memcpy(&v, row + 3 * i, 3);
        return v;
    }
    case 32: {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * i, 4);
        return v;
    }
    default:
        break;
    }
    const std::size_t first_bit = i * bits;
    std::uint64_t v = 0;
    const std::size_t first_byte = first_bit / 8;
    const std::size_t last_byte = (first_bit + bits - 1) / 8;
    for (std::size_t b = first_byte; b <= last_byte; ++b) {
        v = v << 8 | row[b];
    }
    const unsigned right = static_cast<unsigned>((last_byte + 1) * 8 - (first_bit + bits));
    return static_cast<std::uint32_t>((v >> right) & ((std::uint64_t{1} << bits) - 1));
}

// More than 8 bits: the high byte. Fewer: spread over 0..255 (rounded down,
// as ImageMagick does). Floats: the
// value clipped to 0..255 and cut to a whole number.
unsigned char to_8_bits(std::uint32_t v, const tiff_layout& l)
{
    if (l.sample_format == SAMPLEFORMAT_IEEEFP) {
        float f;
        std::memcpy(&f, &v, sizeof f);
        if (!(f > 0.0f)) {
            return 0; // also NaN
        }
        return f >= 255.0f ? 255 : static_cast<unsigned char>(f);
    }
    if (l.bits >= 8) {
        return static_cast<unsigned char>(v >> (l.bits - 8));
    }
    const std::uint32_t top = (1u << l.bits) - 1;
    return static_cast<unsigned char>(v * 255 / top);
}

unsigned char clip8(unsigned v)
{
    return v > 255 ? 255 : static_cast<unsigned char>(v);
}

// One row of samples (contiguous: planes[0]; separate: one per sample) to RGBA.
void convert_row(const tiff_layout& l, const std::vector<const unsigned char*>& planes, unsigned char* out)
{
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    for (std::uint32_t x = 0; x < l.w; ++x) {
        std::uint32_t s[4] = {0, 0, 0, 0};
        const unsigned wanted = l.colours + (l.alpha == alpha_kind::none ? 0 : 1);
        for (unsigned k = 0; k < wanted; ++k) {
            s[k] = separate ? sample_at(planes[k], x, l.bits)
                            : sample_at(planes[0], static_cast<std::size_t>(x) * l.samples + k, l.bits);
        }
        unsigned char r, g, b;
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            r = static_cast<unsigned char>(l.colour_map[0][s[0]] >> 8);
            g = static_cast<unsigned char>(l.colour_map[1][s[0]] >> 8);
            b = static_cast<unsigned char>(l.colour_map[2][s[0]] >> 8);
        } else if (l.colours == 1) {
            r = to_8_bits(s[0], l);
            if (l.photometric == PHOTOMETRIC_MINISWHITE) {
                r = static_cast<unsigned char>(255 - r);
            }
            g = b = r;
        } else {
            r = to_8_bits(s[0], l);
            g = to_8_bits(s[1], l);
            b = to_8_bits(s[2], l);
        }
        unsigned char a = 255;
        if (l.alpha != alpha_kind::none) {
            a = to_8_bits(s[l.colours], l);
        }
        // Associated alpha: the colours were multiplied by it; divide it back
        // out (a fully transparent pixel is black).
        if (l.alpha == alpha_kind::associated && a != 255) {
            if (a == 0) {
                r = g = b = 0;
            } else {
                r = clip8(r * 255u / a);
                g = clip8(g * 255u / a);
                b = clip8(b * 255u / a);
            }
        }
        out[4 * x] = r;
        out[4 * x + 1] = g;
        out[4 * x + 2] = b;
        out[4 * x + 3] = a;
    }
}

// The 16-bit form of convert_row for --deep: grey, RGB and alpha samples of
// 16 bits kept whole.
std::uint16_t clip16(std::uint32_t v)
{
    return v > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(v);
}

void convert_row_deep(const tiff_layout& l, const std::vector<const unsigned char*>& planes, std::uint16_t* out)
{
    constexpr std::uint32_t kTop = 0xFFFF;
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const unsigned wanted = l.colours + (l.alpha == alpha_kind::none ? 0 : 1);
    for (std::uint32_t x = 0; x < l.w; ++x) {
        std::uint32_t s[4] = {0, 0, 0, kTop};
        for (unsigned k = 0; k < wanted; ++k) {
            s[k] = separate ? sample_at(planes[k], x, l.bits)
                            : sample_at(planes[0], static_cast<std::size_t>(x) * l.samples + k, l.bits);
        }
        std::uint32_t r = s[0], g = s[1], b = s[2];
        if (l.colours == 1) {
            if (l.photometric == PHOTOMETRIC_MINISWHITE) {
                r = kTop - r;
            }
            g = b = r;
        }
        const std::uint32_t a = l.alpha == alpha_kind::none ? kTop : s[l.colours];
        if (l.alpha == alpha_kind::associated && a != kTop) {
            if (a == 0) {
                r = g = b = 0;
            } else {
                r = clip16(r * kTop / a);
                g = clip16(g * kTop / a);
                b = clip16(b * kTop / a);
            }
        }
        out[4 * x] = static_cast<std::uint16_t>(r);
        out[4 * x + 1] = static_cast<std::uint16_t>(g);
        out[4 * x + 2] = static_cast<std::uint16_t>(b);
        out[4 * x + 3] = static_cast<std::uint16_t>(a);
    }
}

// ---------------------------------------------------------------------------
// Decoding

// The file ends before a strip or tile it lists.
bool data_cut(TIFF* tif, std::size_t size)
{
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
        const std::uint64_t count = TIFFGetStrileByteCount(tif, i);
        if (offset + count > size) {
            return true;
        }
    }
    return false;
}

std::string damaged(const memory_file& file)
{
    return file.error.empty() ? std::string("the TIFF picture is damaged")
                              : "the TIFF picture is damaged: " + file.error;
}

// Yields rows [y, y + count) of the RGBA buffer.
bool yield(const row_sink& sink, const unsigned char* rgba, std::uint32_t w, std::uint32_t y, std::uint32_t count)
{
    const unsigned char* rows[kRowsPerCall];
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t n = count - done < kRowsPerCall ? count - done : kRowsPerCall;
        for (std::uint32_t i = 0; i < n; ++i) {
            rows[i] = rgba + static_cast<std::size_t>(done + i) * w * 4;
        }
        if (!sink.rows(sink.context, y + done, static_cast<int>(n), rows)) {
            return false;
        }
        done += n;
    }
    return true;
}

// Where converted rows go: 8-bit RGBA rows to a row sink, or 16-bit RGBA
// rows to a deep sink. The strip and tile readers below serve both.
struct rgba8_output {
    static constexpr std::size_t kPixelBytes = 4;
    const row_sink& sink;

    void convert(const tiff_layout& l, const std::vector<const unsigned char*>& planes, unsigned char* out) const
    {
        convert_row(l, planes, out);
    }
    bool yield_rows(const unsigned char* rgba, std::uint32_t w, std::uint32_t y, std::uint32_t count) const
    {
        return yield(sink, rgba, w, y, count);
    }
};

struct rgba16_output {
    static constexpr std::size_t kPixelBytes = 8;
    const deep_sink& sink;

    void convert(const tiff_layout& l, const std::vector<const unsigned char*>& planes, unsigned char* out) const
    {
        convert_row_deep(l, planes, reinterpret_cast<std::uint16_t*>(out));
    }
    bool yield_rows(const unsigned char* rgba, std::uint32_t w, std::uint32_t y, std::uint32_t count) const
    {
        const std::uint16_t* rows[kRowsPerCall];
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t n = count - done < kRowsPerCall ? count - done : kRowsPerCall;
            for (std::uint32_t i = 0; i < n; ++i) {
                rows[i] = reinterpret_cast<const std::uint16_t*>(rgba + static_cast<std::size_t>(done + i) * w
                                                                            * kPixelBytes);
            }
            if (!sink.rows(sink.context, y + done, static_cast<int>(n), rows)) {
                return false;
            }
            done += n;
        }
        return true;
    }
};

// Whether the raw and converted buffers of a row (or a band of rows) stay
// within the most libtiff itself may allocate at once: a damaged header can
// claim gigabytes for a row of a few pixels.
bool fits_one_allocation(std::uint64_t raw_bytes, std::uint64_t rgba_bytes)
{
    const auto largest = static_cast<std::uint64_t>(kLargestLibraryAllocation);
    return raw_bytes <= largest && rgba_bytes <= largest;
}

// Strips, read row by row: each row is converted and yielded at once.
template <typename Output>
bool decode_strips(TIFF* tif, const tiff_layout& l, const Output& output, bool* read_failed)
{
    const unsigned planes = l.planar == PLANARCONFIG_SEPARATE ? l.colours + (l.alpha == alpha_kind::none ? 0 : 1) : 1;
    const tmsize_t line = TIFFScanlineSize(tif);
    if (line <= 0 || !fits_one_allocation(line, static_cast<std::uint64_t>(l.w) * Output::kPixelBytes)) {
        *read_failed = true;
        return false;
    }
    std::vector<std::vector<unsigned char>> raw(planes, std::vector<unsigned char>(static_cast<std::size_t>(line)));
    std::vector<const unsigned char*> pointers(planes);
    std::vector<unsigned char> rgba(static_cast<std::size_t>(l.w) * Output::kPixelBytes);
    // Separate planes are read row by row, each plane's row in turn; libtiff
    // finds the row in each plane's strip (a compressed strip is decoded
    // again from its start when the plane changes).
    for (std::uint32_t y = 0; y < l.h; ++y) {
        for (unsigned p = 0; p < planes; ++p) {
            if (TIFFReadScanline(tif, raw[p].data(), y, static_cast<std::uint16_t>(p)) < 0) {
                *read_failed = true;
                return false;
            }
            pointers[p] = raw[p].data();
        }
        output.convert(l, pointers, rgba.data());
        if (!output.yield_rows(rgba.data(), l.w, y, 1)) {
            return false;
        }
    }
    return true;
}

// Tiles, a band of one tile's height at a time.
template <typename Output>
bool decode_tiles(TIFF* tif, const tiff_layout& l, const Output& output, bool* read_failed)
{
    std::uint32_t tile_w = 0, tile_h = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
    const tmsize_t tile_size = TIFFTileSize(tif);
    const tmsize_t tile_row = TIFFTileRowSize(tif);
    // Tiles may overhang the picture, not dwarf it (a damaged header would
    // have this take gigabytes for a few pixels).
    const std::uint64_t tile_area = static_cast<std::uint64_t>(tile_w) * tile_h;
    const std::uint64_t padded_area = 4 * (static_cast<std::uint64_t>(l.w) + 16) * (l.h + 16);
    if (tile_area > (padded_area > kLargestTileArea ? padded_area : kLargestTileArea)) {
        *read_failed = true;
        return false;
    }
    if (tile_w == 0 || tile_h == 0 || tile_size <= 0 || tile_row <= 0) {
        *read_failed = true;
        return false;
    }
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const unsigned planes = separate ? l.colours + (l.alpha == alpha_kind::none ? 0 : 1) : 1;
    const unsigned samples_per_pixel = separate ? 1 : l.samples;
    // A band: every plane's rows across the whole width, packed as in a strip.
    const std::uint32_t tiles_across = (l.w + tile_w - 1) / tile_w;
    const std::size_t band_line = (static_cast<std::size_t>(tiles_across) * tile_w * samples_per_pixel * l.bits + 7) / 8;
    if (!fits_one_allocation(static_cast<std::uint64_t>(band_line) * tile_h,
                             static_cast<std::uint64_t>(l.w) * Output::kPixelBytes * tile_h)) {
        *read_failed = true;
        return false;
    }
    std::vector<std::vector<unsigned char>> band(planes, std::vector<unsigned char>(band_line * tile_h));
    std::vector<unsigned char> tile(static_cast<std::size_t>(tile_size));
    std::vector<unsigned char> rgba(static_cast<std::size_t>(l.w) * Output::kPixelBytes * tile_h);
    std::vector<const unsigned char*> pointers(planes);
    const std::size_t tile_bits_across = static_cast<std::size_t>(tile_w) * samples_per_pixel * l.bits;
    for (std::uint32_t top = 0; top < l.h; top += tile_h) {
        for (unsigned p = 0; p < planes; ++p) {
            for (std::uint32_t t = 0; t < tiles_across; ++t) {
                if (TIFFReadTile(tif, tile.data(), t * tile_w, top, 0, static_cast<std::uint16_t>(p)) < 0) {
                    *read_failed = true;
                    return false;
                }
                // Tiles of whole bytes across (the usual 16-pixel multiples)
                // are copied; others would need bit shifting.
                if (tile_bits_across % 8 != 0) {
                    *read_failed = true;
                    return false;
                }
                for (std::uint32_t r = 0; r < tile_h; ++r) {
                    std::memcpy(band[p].data() + r * band_line + t * (tile_bits_across / 8),
                                tile.data() + static_cast<std::size_t>(r) * tile_row, tile_bits_across / 8);
                }
            }
        }
        const std::uint32_t rows = l.h - top < tile_h ? l.h - top : tile_h;
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (unsigned p = 0; p < planes; ++p) {
                pointers[p] = band[p].data() + r * band_line;
            }
            output.convert(l, pointers, rgba.data() + static_cast<std::size_t>(r) * l.w * Output::kPixelBytes);
        }
        if (!output.yield_rows(rgba.data(), l.w, top, rows)) {
            return false;
        }
    }
    return true;
}

// What libtiff's RGBA reader gives, top row first: BigTIFF in layouts the
// conversion above leaves aside (CMYK, YCbCr, ...).
bool decode_rgba(TIFF* tif, const tiff_layout& l, const row_sink& sink, bool* read_failed)
{
    std::vector<std::uint32_t> raster;
    raster.resize(static_cast<std::size_t>(l.w) * l.h);
    if (!TIFFReadRGBAImageOriented(tif, l.w, l.h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        *read_failed = true;
        return false;
    }
    // libtiff's packing (red in the low byte) is this layout's on a
    // little-endian machine; spelled out so that it holds on any.
    std::vector<unsigned char> rgba(static_cast<std::size_t>(l.w) * 4);
    for (std::uint32_t y = 0; y < l.h; ++y) {
        for (std::uint32_t x = 0; x < l.w; ++x) {
            const std::uint32_t p = raster[static_cast<std::size_t>(y) * l.w + x];
            rgba[4 * x] = static_cast<unsigned char>(TIFFGetR(p));
            rgba[4 * x + 1] = static_cast<unsigned char>(TIFFGetG(p));
            rgba[4 * x + 2] = static_cast<unsigned char>(TIFFGetB(p));
            rgba[4 * x + 3] = static_cast<unsigned char>(TIFFGetA(p));
        }
        if (!yield(sink, rgba.data(), l.w, y, 1)) {
            return false;
        }
    }
    return true;
}

bool decode_tiff(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    memory_file file{data, size, 0, ""};
    TIFF* tif = open_tiff(&file);
    if (tif == nullptr) {
        *why = damaged(file);
        return false;
    }
    tiff_layout layout;
    if (!read_layout(tif, &layout)) {
        *why = damaged(file);
        TIFFClose(tif);
        return false;
    }
    if (layout.w == 0 || layout.h == 0) {
        *why = "the picture has no pixels";
        TIFFClose(tif);
        return false;
    }
    const bool own = supported(layout);
    if (own && layout.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libjpeg converts to RGB
    }
    // Every TIFF arrives from SDL_image as 32-bit pixels with an alpha mask.
    bool read_failed = false;
    bool ok = sink.begin(sink.context, row_format_rgba32(layout.w, layout.h, true));
    if (ok) {
        if (!own) {
            ok = decode_rgba(tif, layout, sink, &read_failed);
        } else if (TIFFIsTiled(tif)) {
            ok = decode_tiles(tif, layout, rgba8_output{sink}, &read_failed);
        } else {
            ok = decode_strips(tif, layout, rgba8_output{sink}, &read_failed);
        }
    }
    if (read_failed) {
        *why = data_cut(tif, size) ? std::string(kTruncated) : damaged(file);
    }
    TIFFClose(tif);
    return ok;
}

// --deep: unsigned 16-bit grey or RGB, with or without alpha.
bool deep_layout(const tiff_layout& l)
{
    constexpr unsigned kDeepBits = 16;
    return supported(l) && l.bits == kDeepBits && l.sample_format != SAMPLEFORMAT_IEEEFP
           && (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE
               || l.photometric == PHOTOMETRIC_RGB);
}

bool recognises_tiff_deep(const unsigned char* data, std::size_t size)
{
    if (!has_tiff_signature(data, size)) {
        return false;
    }
    memory_file file{data, size, 0, ""};
    TIFF* tif = open_tiff(&file);
    if (tif == nullptr) {
        return false;
    }
    tiff_layout layout;
    const bool ours = read_layout(tif, &layout) && deep_layout(layout);
    TIFFClose(tif);
    return ours;
}

bool decode_tiff_deep(const unsigned char* data, std::size_t size, const deep_sink& sink, std::string* why)
{
    memory_file file{data, size, 0, ""};
    TIFF* tif = open_tiff(&file);
    if (tif == nullptr) {
        *why = damaged(file);
        return false;
    }
    tiff_layout layout;
    if (!read_layout(tif, &layout) || !deep_layout(layout) || layout.w == 0 || layout.h == 0) {
        *why = damaged(file);
        TIFFClose(tif);
        return false;
    }
    bool read_failed = false;
    bool ok = sink.begin(sink.context, layout.w, layout.h);
    if (ok) {
        ok = TIFFIsTiled(tif) ? decode_tiles(tif, layout, rgba16_output{sink}, &read_failed)
                              : decode_strips(tif, layout, rgba16_output{sink}, &read_failed);
    }
    if (read_failed) {
        *why = data_cut(tif, size) ? std::string(kTruncated) : damaged(file);
    }
    TIFFClose(tif);
    return ok;
}

} // namespace

const picture_decoder kTiffDecoder = {"TIF", recognises_tiff, decode_tiff};
const deep_picture_decoder kTiffDeepDecoder = {"TIF", recognises_tiff_deep, decode_tiff_deep};

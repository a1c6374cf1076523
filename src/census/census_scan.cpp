// SPDX-License-Identifier: MIT
// The counting behind the census. The picture is read row by row, in memory
// order, since a column-by-column walk touches a new page for every pixel.
// Each colour's slot in a table indexed by the colour keeps its pixel count
// and the position at which a column-by-column scan would first meet it
// (x * height + y, the smallest over its pixels); sorting the colours by that
// position gives the list in the order the column scan would build it.
// When alpha matters, or for small pictures of a run over many, a hash table
// keyed on the colour stands in for the big table (census_settings).
#include "census/census.h"

#include "sys/memory_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t kColourKeys = std::size_t{1} << 24;

struct slot {
    std::uint32_t count;
    std::uint32_t first; // column-scan position of the first pixel; valid once count > 0
};

constexpr std::size_t kTableBytes = kColourKeys * sizeof(slot);
constexpr std::uint8_t kOpaque = 0xFF;

// What one scan of some rows builds: the table, null outside a census, and
// the colours in the order that scan found them, as 24-bit RGB values.
struct census_part {
    slot* table;
    std::uint32_t* found;
    std::size_t found_count;
    std::size_t found_capacity;
    bool used; // the table holds counts: a new census needs a new one
};

// Pictures this large are counted in two halves at once, one per core.
constexpr std::uint64_t kSplitPixels = std::uint64_t{1} << 20;

census_part whole;  // the first half, and in the end the whole picture
census_part second; // the second half of a split census

// The table's index of a colour interleaves the bits of red, green and blue
// (bit i of each channel lands in bits 3i+2, 3i+1 and 3i), so colours that
// differ only in their low bits, as neighbouring pixels of a photograph do,
// share a page of the table.
struct interleave_table {
    std::uint32_t spread[256];
    constexpr interleave_table() : spread{}
    {
        for (std::uint32_t v = 0; v < 256; ++v) {
            std::uint32_t s = 0;
            for (int bit = 0; bit < 8; ++bit) {
                s |= (v >> bit & 1u) << (3 * bit);
            }
            spread[v] = s;
        }
    }
};
constexpr interleave_table interleave;

inline std::uint32_t table_index(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return interleave.spread[r] << 2 | interleave.spread[g] << 1 | interleave.spread[b];
}

// 128 MiB of address space; only the pages of colours that occur are
// touched, and the kernel hands them out zeroed (in huge pages where it can).
void close_part(census_part* part);

bool open_table(census_part* part)
{
    if (part->table != nullptr && !part->used) {
        return true;
    }
    close_part(part);
    void* memory = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    madvise(memory, kTableBytes, MADV_HUGEPAGE);
    part->table = static_cast<slot*>(memory);
    return true;
}

void close_part(census_part* part)
{
    if (part->table != nullptr) {
        munmap(part->table, kTableBytes);
    }
    std::free(part->found);
    *part = census_part{};
}

// False when the list of found colours cannot grow.
bool note_found(census_part* part, std::uint32_t rgb)
{
    if (part->found_count == part->found_capacity) {
        const std::size_t capacity = part->found_capacity == 0 ? 4096 : part->found_capacity * 2;
        void* grown = std::realloc(part->found, capacity * sizeof *part->found);
        if (grown == nullptr) {
            return false;
        }
        part->found = static_cast<std::uint32_t*>(grown);
        part->found_capacity = capacity;
    }
    part->found[part->found_count++] = rgb;
    return true;
}

// One channel of a raw value: mask, shift down, shift up by the loss, low 8
// bits. SDL stores the loss of a channel wider than 8 bits as 8 - width in an
// unsigned byte (a 10-bit channel has loss 254); such a channel keeps its top
// 8 bits instead of an undefined shift.
struct channel {
    std::uint32_t mask;
    std::uint8_t shift;
    int up;   // left shift for channels of 8 bits or fewer
    int down; // right shift for wider channels
};

channel channel_of(std::uint32_t mask, std::uint8_t shift, std::uint8_t loss)
{
    const int signed_loss = static_cast<std::int8_t>(loss);
    channel c;
    c.mask = shift < 32 && signed_loss > -32 && signed_loss < 32 ? mask : 0;
    c.shift = shift < 32 ? shift : 0;
    c.up = signed_loss > 0 && signed_loss < 32 ? signed_loss : 0;
    c.down = signed_loss < 0 && signed_loss > -32 ? -signed_loss : 0;
    return c;
}

inline std::uint32_t split(std::uint32_t value, const channel& c)
{
    const std::uint32_t bits = (value & c.mask) >> c.shift;
    return static_cast<std::uint8_t>((bits << c.up) >> c.down);
}

// The raw value of one pixel, as surface::get_pixel reads it, without its
// per-pixel warning: census_lines prints those for the whole picture at once.
template <int Bytes>
inline std::uint32_t raw_pixel(const Uint8* p)
{
    if (Bytes == 1) {
        return *p;
    }
    if (Bytes == 2) {
        Uint16 word;
        __builtin_memcpy(&word, p, sizeof word);
        return word;
    }
    if (Bytes == 3) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
               | static_cast<std::uint32_t>(p[2]) << 16;
    }
    if (Bytes == 4) {
        Uint32 word;
        __builtin_memcpy(&word, p, sizeof word);
        return word;
    }
    return 0;
}

// A one-byte picture holds palette indices unless its masks describe a real
// layout within its eight bits (XV thumbnails are 3-3-2). SDL gives every
// 8-bit surface a palette, and SDL_image labels grey PNGs with masks wider
// than the pixel: those read through their palette.
bool reads_through_palette(const SDL_PixelFormat& format)
{
    if (format.BytesPerPixel != 1 || format.palette == nullptr) {
        return false;
    }
    const std::uint32_t masks = format.Rmask | format.Gmask | format.Bmask;
    return masks == 0 || (masks & ~std::uint32_t{0xFF}) != 0;
}

// The colour of a raw value as 24-bit RGB.
struct colour_reader {
    channel red, green, blue;
    const SDL_Palette* palette;
    std::uint32_t palette_size;

    explicit colour_reader(const SDL_PixelFormat& format)
        : red(channel_of(format.Rmask, format.Rshift, format.Rloss)),
          green(channel_of(format.Gmask, format.Gshift, format.Gloss)),
          blue(channel_of(format.Bmask, format.Bshift, format.Bloss)),
          palette(reads_through_palette(format) ? format.palette : nullptr),
          palette_size(palette != nullptr ? static_cast<std::uint32_t>(palette->ncolors) : 0)
    {
    }

    std::uint32_t rgb(std::uint32_t value) const
    {
        if (palette != nullptr) {
            if (value >= palette_size) {
                return 0; // an index past the palette names no colour: black
            }
            const SDL_Color& c = palette->colors[value];
            return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b;
        }
        return split(value, red) << 16 | split(value, green) << 8 | split(value, blue);
    }
};

// The common layouts (every 24- and 32-bit picture SDL_image makes): three
// whole bytes, no palette. Their split is a shift and a mask per channel.
struct byte_reader {
    unsigned red_shift, green_shift, blue_shift;

    static bool fits(const SDL_PixelFormat& format)
    {
        return !reads_through_palette(format) && format.Rloss == 0 && format.Gloss == 0 && format.Bloss == 0
               && format.Rshift < 32 && format.Gshift < 32 && format.Bshift < 32
               && format.Rmask == std::uint32_t{0xFF} << format.Rshift
               && format.Gmask == std::uint32_t{0xFF} << format.Gshift
               && format.Bmask == std::uint32_t{0xFF} << format.Bshift;
    }

    explicit byte_reader(const SDL_PixelFormat& format)
        : red_shift(format.Rshift), green_shift(format.Gshift), blue_shift(format.Bshift)
    {
    }

    byte_reader(unsigned red, unsigned green, unsigned blue) : red_shift(red), green_shift(green), blue_shift(blue)
    {
    }

    std::uint32_t rgb(std::uint32_t value) const
    {
        return (value >> red_shift & 0xFF) << 16 | (value >> green_shift & 0xFF) << 8 | (value >> blue_shift & 0xFF);
    }
};

inline std::uint32_t index_of(std::uint32_t rgb)
{
    return table_index(rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
}

// Counts one run of equal raw values that starts at column-scan position
// start; its later pixels lie further along the same row, so further in the
// column scan too.
inline bool count_run(census_part* part, std::uint32_t index, std::uint32_t rgb, std::uint32_t length,
                      std::uint32_t start)
{
    slot& s = part->table[index];
    if (s.count == 0) {
        s.first = start;
        if (!note_found(part, rgb)) {
            return false;
        }
    } else if (start < s.first) {
        s.first = start;
    }
    s.count += length;
    return true;
}

// One run of equal raw values within a row.
struct run {
    std::uint32_t index;
    std::uint32_t rgb;
    std::uint32_t start;
    std::uint32_t length;
};

// Rows are read in stretches of at most this many pixels, so that a row of
// any width needs only this much room for its runs.
constexpr int kStretchPixels = 4096;

// Row y of the rows being counted: rows[y - first_y].
struct row_source {
    const Uint8* const* rows;
    std::int64_t first_y;
    std::int64_t w;
    std::int64_t h;

    const Uint8* row(std::int64_t y) const
    {
        return rows[y - first_y];
    }
};

// The runs of one stretch, a buffer per thread. Taken from the heap on first
// use rather than kept in thread-local storage, which every new thread of the
// process (a census's second half, a reaper) would otherwise have to zero:
// a run over many small pictures paid that per picture. Null when there is no
// memory for it.
run* runs_of_this_thread()
{
    struct buffer {
        run* runs = nullptr;
        ~buffer() { std::free(runs); }
    };
    static thread_local buffer mine;
    if (mine.runs == nullptr) {
        mine.runs = static_cast<run*>(std::malloc(sizeof(run) * kStretchPixels));
    }
    return mine.runs;
}

// Each stretch of a row is read in two passes: the first splits its runs and
// asks for their table slots ahead (the table is far larger than the caches,
// and many requests in flight cost little more than one); the second counts
// them. Rows [y_begin, y_end) go into part; false when memory ran out.
// Column-scan positions x * h + y fit 32 bits (census_rows_begin checks).
template <int Bytes, typename Reader>
bool scan(const row_source& picture, const Reader& reader, std::int64_t y_begin, std::int64_t y_end,
          census_part* part)
{
    const std::uint32_t height = static_cast<std::uint32_t>(picture.h);
    if (picture.w <= 0) {
        return true;
    }
    run* const row_runs = runs_of_this_thread();
    if (row_runs == nullptr) {
        return false;
    }
    slot* const table = part->table;
    for (std::int64_t y = y_begin; y < y_end; ++y) {
        const Uint8* const row = picture.row(y);
        for (std::int64_t x0 = 0; x0 < picture.w; x0 += kStretchPixels) {
            const int width = static_cast<int>(picture.w - x0 < kStretchPixels ? picture.w - x0 : kStretchPixels);
            const Uint8* p = row + x0 * (Bytes > 0 ? Bytes : 1);
            std::size_t runs = 0;
            std::uint32_t run_value = raw_pixel<Bytes>(p);
            std::uint32_t rgb = reader.rgb(run_value);
            std::uint32_t index = index_of(rgb);
            __builtin_prefetch(&table[index], 1);
            std::uint32_t position = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x0) * height
                                                                + static_cast<std::uint64_t>(y));
            row_runs[0] = {index, rgb, position, 1};
            for (int x = 1; x < width; ++x) {
                p += Bytes;
                position += height;
                const std::uint32_t value = raw_pixel<Bytes>(p);
                if (value == run_value) {
                    ++row_runs[runs].length;
                    continue;
                }
                run_value = value;
                rgb = reader.rgb(value);
                index = index_of(rgb);
                __builtin_prefetch(&table[index], 1);
                row_runs[++runs] = {index, rgb, position, 1};
            }
            for (std::size_t i = 0; i <= runs; ++i) {
                if (!count_run(part, row_runs[i].index, row_runs[i].rgb, row_runs[i].length, row_runs[i].start)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The layout of the rows being counted: its format (and palette) copied,
// and the picture's size.
struct rows_layout {
    SDL_PixelFormat format;
    SDL_Palette palette;
    SDL_Color colours[256];
    std::int64_t w;
    std::int64_t h;
    bool open;
    census_memory_handler no_memory; // for the rest of the census
    bool keyed;   // the format's colour key marks transparent pixels
    bool hashing; // counted in hashed[] rather than the big table
};
rows_layout counted;

// Pictures smaller than this are counted in the hash table when
// census_settings.small_in_hash asks for it.
constexpr std::uint64_t kSmallPicture = std::uint64_t{1} << 18;
constexpr std::size_t kExpectedColours = 4096;

// The census in a hash table, one per part (two threads may count at once):
// key rgb << 8 | alpha (alpha 255 unless census_settings.alpha).
std::unordered_map<std::uint32_t, census_colour> hashed[2];

// The raw value of the pixel at p, for any pixel size.
std::uint32_t raw_value(const Uint8* p, int bytes)
{
    switch (bytes) {
    case 1: return raw_pixel<1>(p);
    case 2: return raw_pixel<2>(p);
    case 3: return raw_pixel<3>(p);
    case 4: return raw_pixel<4>(p);
    default: return 0;
    }
}

std::uint8_t alpha_of(const SDL_PixelFormat& format, bool keyed, std::uint32_t value);

// Rows [y_begin, y_end) into a hash table: plain loops, a lookup per run of
// equal raw values. With skip_transparent pixels of alpha 0 are left out.
// False when memory ran out.
bool hash_rows(const row_source& picture, std::int64_t y_begin, std::int64_t y_end,
               std::unordered_map<std::uint32_t, census_colour>* into)
{
    const SDL_PixelFormat& format = counted.format;
    const colour_reader reader(format);
    const int bytes = format.BytesPerPixel;
    const std::uint64_t height = static_cast<std::uint64_t>(picture.h);
    try {
        for (std::int64_t y = y_begin; y < y_end; ++y) {
            const Uint8* const row = picture.row(y);
            std::uint32_t previous_value = 0;
            census_colour* previous = nullptr;
            bool have_previous = false;
            for (std::int64_t x = 0; x < picture.w; ++x) {
                const std::uint32_t value = raw_value(row + x * bytes, bytes);
                const std::uint32_t position =
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * height + static_cast<std::uint64_t>(y));
                if (have_previous && value == previous_value) {
                    if (previous != nullptr) {
                        ++previous->count; // later in the row: later in the column scan too
                    }
                    continue;
                }
                previous_value = value;
                have_previous = true;
                const std::uint8_t alpha = alpha_of(format, counted.keyed, value);
                if (census_settings.skip_transparent && alpha == 0) {
                    previous = nullptr; // a run of pixels that are not counted
                    continue;
                }
                const std::uint32_t rgb = reader.rgb(value);
                const std::uint8_t kept_alpha = census_settings.alpha ? alpha : kOpaque;
                const auto inserted = into->emplace(
                    rgb << 8 | kept_alpha,
                    census_colour{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                  static_cast<std::uint8_t>(rgb), kept_alpha, 0, position});
                previous = &inserted.first->second;
                ++previous->count;
                if (position < previous->first) {
                    previous->first = position;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The hashed census in column-scan order, in a new array (the caller frees
// it); the second part's counts added into the first's.
std::size_t hashed_in_column_order(census_colour** colours)
{
    std::vector<census_colour> found;
    try {
        for (const auto& entry : hashed[1]) {
            const auto inserted = hashed[0].emplace(entry.first, entry.second);
            if (!inserted.second) {
                census_colour& c = inserted.first->second;
                c.count += entry.second.count;
                c.first = std::min(c.first, entry.second.first);
            }
        }
        hashed[1].clear();
        found.reserve(hashed[0].size());
        for (const auto& entry : hashed[0]) {
            found.push_back(entry.second);
        }
    } catch (const std::bad_alloc&) {
        census_no_memory(counted.no_memory);
    }
    std::sort(found.begin(), found.end(),
              [](const census_colour& a, const census_colour& b) { return a.first < b.first; });
    *colours = static_cast<census_colour*>(std::malloc(found.size() * sizeof(census_colour) + 1));
    if (*colours == nullptr) {
        census_no_memory(counted.no_memory);
    }
    if (!found.empty()) {
        std::memcpy(*colours, found.data(), found.size() * sizeof(census_colour));
    }
    return found.size();
}

void clear_hashed()
{
    for (auto& part : hashed) {
        std::unordered_map<std::uint32_t, census_colour>().swap(part);
    }
}

bool scan_rows(const row_source& picture, std::int64_t y_begin, std::int64_t y_end, census_part* part)
{
    const SDL_PixelFormat& format = counted.format;
    if (byte_reader::fits(format)) {
        const byte_reader bytes(format);
        if (format.BytesPerPixel == 4) {
            return scan<4>(picture, bytes, y_begin, y_end, part);
        }
        if (format.BytesPerPixel == 3) {
            return scan<3>(picture, bytes, y_begin, y_end, part);
        }
    }
    const colour_reader reader(format);
    switch (format.BytesPerPixel) {
    case 1: return scan<1>(picture, reader, y_begin, y_end, part);
    case 2: return scan<2>(picture, reader, y_begin, y_end, part);
    case 3: return scan<3>(picture, reader, y_begin, y_end, part);
    case 4: return scan<4>(picture, reader, y_begin, y_end, part);
    default: return scan<0>(picture, reader, y_begin, y_end, part); // every pixel reads 0
    }
}

// Adds the second half's counts into the whole's table.
bool merge_second_into_whole()
{
    for (std::size_t i = 0; i < second.found_count; ++i) {
        const std::uint32_t rgb = second.found[i];
        const slot& theirs = second.table[index_of(rgb)];
        if (!count_run(&whole, index_of(rgb), rgb, theirs.count, theirs.first)) {
            return false;
        }
    }
    return true;
}

// Sorts keys by their bits 24 and up (the column-scan position, of which
// position_bits are in use), keeping equal keys in order: a radix sort of
// 12-bit digits, two passes for pictures up to 16 Mpx. The digits' counts are
// all taken in one read of the keys. Returns keys or spare, whichever holds
// the result.
std::uint64_t* sort_by_position(std::uint64_t* keys, std::uint64_t* spare, std::size_t n, int position_bits)
{
    constexpr int kDigitBits = 12;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
    constexpr int kMostPasses = 3; // positions take at most 30 bits
    const int passes = (position_bits + kDigitBits - 1) / kDigitBits;
    static std::uint32_t counts[kMostPasses][kBuckets];
    std::memset(counts, 0, sizeof counts);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t position = keys[i] >> 24;
        for (int pass = 0; pass < passes; ++pass) {
            ++counts[pass][position >> (pass * kDigitBits) & (kBuckets - 1)];
        }
    }
    for (int pass = 0; pass < passes; ++pass) {
        std::uint32_t total = 0;
        for (std::uint32_t& c : counts[pass]) {
            const std::uint32_t here = c;
            c = total;
            total += here;
        }
        const int shift = 24 + pass * kDigitBits;
        std::uint32_t* const starts = counts[pass];
        for (std::size_t i = 0; i < n; ++i) {
            spare[starts[keys[i] >> shift & (kBuckets - 1)]++] = keys[i];
        }
        std::uint64_t* swap = keys;
        keys = spare;
        spare = swap;
    }
    return keys;
}

// The found colours in column-scan order, with their counts, in a new array
// of found_count entries (the caller frees it), for a picture of this many
// pixels. The table is read once, in the order colours were found; the sort
// then moves only each colour's position and its index in that order
// (positions take at most 30 bits, indices 24).
census_colour* colours_in_column_order(std::uint64_t pixels)
{
    const std::size_t n = whole.found_count;
    std::uint64_t* keys = static_cast<std::uint64_t*>(std::malloc(n * 2 * sizeof(std::uint64_t) + 1));
    census_colour* found = static_cast<census_colour*>(std::malloc(n * sizeof(census_colour) + 1));
    census_colour* colours = static_cast<census_colour*>(std::malloc(n * sizeof(census_colour) + 1));
    if (keys == nullptr || found == nullptr || colours == nullptr) {
        census_no_memory(counted.no_memory);
    }
    // The slots are far apart in the table: ask for them a little ahead.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            __builtin_prefetch(&whole.table[index_of(whole.found[i + kAhead])]);
        }
        const std::uint32_t rgb = whole.found[i];
        const slot& s = whole.table[index_of(rgb)];
        keys[i] = static_cast<std::uint64_t>(s.first) << 24 | i;
        found[i] = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                    static_cast<std::uint8_t>(rgb), kOpaque, s.count, s.first};
    }
    int position_bits = 0;
    while (position_bits < 32 && (std::uint64_t{1} << position_bits) < pixels) {
        ++position_bits;
    }
    const std::uint64_t* sorted = sort_by_position(keys, keys + n, n, position_bits);
    for (std::size_t i = 0; i < n; ++i) {
        colours[i] = found[sorted[i] & 0xFFFFFF];
    }
    std::free(found);
    std::free(keys);
    return colours;
}

std::uint8_t alpha_of(const SDL_PixelFormat& format, bool keyed, std::uint32_t value)
{
    if (keyed && value == format.colorkey) {
        return 0;
    }
    if (format.Amask == 0) {
        return kOpaque;
    }
    return static_cast<std::uint8_t>(split(value, channel_of(format.Amask, format.Ashift, format.Aloss)));
}

} // namespace

census_choice census_settings;

std::uint8_t census_alpha(const SDL_PixelFormat& format, std::uint32_t flags, std::uint32_t value)
{
    return alpha_of(format, (flags & SDL_SRCCOLORKEY) != 0, value);
}

void census_rows_keyed(bool keyed)
{
    counted.keyed = keyed;
}

bool census_rows_begin(const SDL_PixelFormat& format, std::int64_t w, std::int64_t h,
                       census_memory_handler no_memory)
{
    counted.open = false;
    counted.no_memory = no_memory;
    counted.keyed = false;
    if (w < 0 || h < 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kLargestCensusPixels) {
        return false;
    }
    counted.format = format;
    counted.format.palette = nullptr;
    if (format.palette != nullptr) {
        const int n = format.palette->ncolors < 0 ? 0 : (format.palette->ncolors > 256 ? 256 : format.palette->ncolors);
        std::memcpy(counted.colours, format.palette->colors, static_cast<std::size_t>(n) * sizeof(SDL_Color));
        counted.palette.ncolors = n;
        counted.palette.colors = counted.colours;
        counted.format.palette = &counted.palette;
    }
    counted.w = w;
    counted.h = h;
    clear_hashed();
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    counted.hashing = census_settings.alpha || census_settings.skip_transparent
                      || (census_settings.small_in_hash && pixels < kSmallPicture);
    if (counted.hashing) {
        try {
            hashed[0].reserve(static_cast<std::size_t>(std::min<std::uint64_t>(pixels, kExpectedColours)));
        } catch (const std::bad_alloc&) {
            return false;
        }
        counted.open = true;
        return true;
    }
    // A table that held an earlier census's counts is replaced by a fresh one.
    if (!open_table(&whole)) {
        return false;
    }
    whole.used = true;
    whole.found_count = 0;
    if (second.used) {
        close_part(&second);
    }
    counted.open = true;
    return true;
}

bool census_rows_count(int part, std::int64_t y, int count, const unsigned char* const* rows)
{
    if (!counted.open || y < 0 || count < 0 || y + count > counted.h || (part != 0 && part != 1)) {
        return false;
    }
    if (counted.hashing) {
        return hash_rows(row_source{rows, y, counted.w, counted.h}, y, y + count, &hashed[part]);
    }
    census_part* into = &whole;
    if (part == 1) {
        if (second.table == nullptr && !open_table(&second)) {
            return false;
        }
        second.used = true;
        into = &second;
    }
    const row_source source{rows, y, counted.w, counted.h};
    return scan_rows(source, y, y + count, into);
}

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

std::size_t census_rows_finish(census_colour** colours)
{
    *colours = nullptr;
    if (!counted.open) {
        return 0;
    }
    counted.open = false;
    if (counted.hashing) {
        const std::size_t n = hashed_in_column_order(colours);
        clear_hashed();
        return n;
    }
    if (second.table != nullptr) {
        const bool merged = merge_second_into_whole();
        close_part(&second);
        if (!merged) {
            census_no_memory(counted.no_memory);
        }
    }
    const std::size_t n = whole.found_count;
    *colours = colours_in_column_order(static_cast<std::uint64_t>(counted.w) * static_cast<std::uint64_t>(counted.h));
    return n; // the table stays until the next census or census_release
}

std::size_t census_colours(SDL_Surface* picture, census_colour** colours)
{
    *colours = nullptr;
    if (SDL_LockSurface(picture) < 0) {
        std::printf("ERROR:  Unable to lock the picture for reading: %s \n", SDL_GetError());
        return 0;
    }
    if (!census_rows_begin(*picture->format, picture->w, picture->h)) {
        census_no_memory();
    }
    census_rows_keyed((picture->flags & SDL_SRCCOLORKEY) != 0);
    std::vector<const unsigned char*> rows;
    try {
        rows.resize(static_cast<std::size_t>(picture->h));
    } catch (const std::bad_alloc&) {
        census_no_memory();
    }
    const Uint8* const pixels = static_cast<const Uint8*>(picture->pixels);
    for (int y = 0; y < picture->h; ++y) {
        rows[static_cast<std::size_t>(y)] = pixels + static_cast<std::ptrdiff_t>(y) * picture->pitch;
    }
    if (!census_rows_count_both_cores(0, picture->h, rows.data())) {
        census_no_memory();
    }
    const std::size_t n = census_rows_finish(colours);
    SDL_UnlockSurface(picture);
    return n;
}

void census_count(SDL_Surface* picture)
{
    census_colour* colours = nullptr;
    const std::size_t n = census_colours(picture, &colours);
    const std::uint32_t height = picture->h > 0 ? static_cast<std::uint32_t>(picture->h) : 1;
    for (std::size_t i = 0; i < n; ++i) {
        addpix(colours[i].r, colours[i].g, colours[i].b);
        last->a = colours[i].a;
        last->count = static_cast<std::int32_t>(colours[i].count);
        last->x = static_cast<std::int32_t>(colours[i].first / height);
        last->y = static_cast<std::int32_t>(colours[i].first % height);
    }
    std::free(colours);
    census_release();
}

void census_prepare(std::uint64_t pixels)
{
    census_part* const parts[] = {&whole, &second};
    const int used = pixels >= kSplitPixels ? 2 : 1;
    for (int i = 0; i < used; ++i) {
        if (!open_table(parts[i])) {
            return; // the census itself reports a table it cannot have
        }
        // Faults every page in with one call where the kernel can; by touching
        // a byte of each page where it cannot (the pages are zero already).
        if (madvise(parts[i]->table, kTableBytes, MADV_POPULATE_WRITE) != 0) {
            volatile char* table = reinterpret_cast<char*>(parts[i]->table);
            for (std::size_t offset = 0; offset < kTableBytes; offset += kPageBytes) {
                table[offset] = 0;
            }
        }
    }
}

void census_release()
{
    counted.open = false;
    clear_hashed();
    close_part(&whole);
    close_part(&second);
}

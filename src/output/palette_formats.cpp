// SPDX-License-Identifier: MIT
// Palette writers other than GIMP's (palette_file.cpp): Lospec's hex list,
// Paint.NET's text palette, JASC-PAL, Adobe's swatch exchange and colour
// table. Byte orders and sizes as each format lays them out.
#include "output/palette_formats.h"

#include "output/palette_file.h"

#include <cstdint>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

constexpr std::size_t kPaintNetColours = 96; // what Paint.NET's palette holds
constexpr std::size_t kActColours = 256;
constexpr std::uint16_t kActNoTransparency = 0xFFFF;
constexpr std::uint16_t kAseColourBlock = 0x0001;
constexpr std::uint16_t kAseNormalColour = 2; // neither global nor spot

struct extension_format {
    const char* extension;
    palette_format format;
};
constexpr extension_format kExtensions[] = {
    {".gpl", palette_format::gimp}, {".hex", palette_format::lospec}, {".txt", palette_format::paint_net},
    {".pal", palette_format::jasc}, {".ase", palette_format::ase},    {".act", palette_format::act},
};

bool ends_with(const char* text, const char* suffix)
{
    const std::size_t n = std::strlen(text);
    const std::size_t m = std::strlen(suffix);
    return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

// Big-endian bytes, as both Adobe formats store their numbers.
void put_u16(std::vector<unsigned char>* bytes, std::uint16_t v)
{
    bytes->push_back(static_cast<unsigned char>(v >> 8));
    bytes->push_back(static_cast<unsigned char>(v));
}

void put_u32(std::vector<unsigned char>* bytes, std::uint32_t v)
{
    put_u16(bytes, static_cast<std::uint16_t>(v >> 16));
    put_u16(bytes, static_cast<std::uint16_t>(v));
}

void put_f32(std::vector<unsigned char>* bytes, float f)
{
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof f, "an IEEE single");
    std::memcpy(&bits, &f, sizeof bits);
    put_u32(bytes, bits);
}

bool put_bytes(std::FILE* out, const std::vector<unsigned char>& bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

bool write_lospec(std::FILE* out, const pixel* entries)
{
    bool ok = true;
    for (const pixel* e = entries; e != nullptr && ok; e = e->next) {
        ok = std::fprintf(out, "%02x%02x%02x\n", e->r, e->g, e->b) > 0;
    }
    return ok;
}

bool write_paint_net(std::FILE* out, const std::string& name, const pixel* entries)
{
    std::size_t n = 0;
    for (const pixel* e = entries; e != nullptr && n < kPaintNetColours; e = e->next) {
        ++n;
    }
    bool ok = std::fprintf(out, "; paint.net Palette File\n; Palette Name: %s\n; Colors: %zu\n", name.c_str(), n) > 0;
    std::size_t written = 0;
    for (const pixel* e = entries; e != nullptr && ok && written < kPaintNetColours; e = e->next, ++written) {
        ok = std::fprintf(out, "%02X%02X%02X%02X\n", e->a, e->r, e->g, e->b) > 0;
    }
    return ok;
}

bool write_jasc(std::FILE* out, const pixel* entries)
{
    std::size_t n = 0;
    for (const pixel* e = entries; e != nullptr; e = e->next) {
        ++n;
    }
    bool ok = std::fprintf(out, "JASC-PAL\r\n0100\r\n%zu\r\n", n) > 0;
    for (const pixel* e = entries; e != nullptr && ok; e = e->next) {
        ok = std::fprintf(out, "%d %d %d\r\n", e->r, e->g, e->b) > 0;
    }
    return ok;
}

// "ASEF", version 1.0, the block count, then one colour entry block per
// colour: its name ("#rrggbb" in UTF-16BE with a terminating zero, its length
// counted in UTF-16 units), the model "RGB ", three floats from 0 to 1, and
// the colour type.
bool write_ase(std::FILE* out, const pixel* entries)
{
    std::uint32_t n = 0;
    for (const pixel* e = entries; e != nullptr; e = e->next) {
        ++n;
    }
    std::vector<unsigned char> bytes = {'A', 'S', 'E', 'F'};
    put_u16(&bytes, 1);
    put_u16(&bytes, 0);
    put_u32(&bytes, n);
    for (const pixel* e = entries; e != nullptr; e = e->next) {
        char name[8];
        std::snprintf(name, sizeof name, "#%02x%02x%02x", e->r, e->g, e->b);
        const std::uint16_t units = static_cast<std::uint16_t>(std::strlen(name) + 1);
        std::vector<unsigned char> block;
        put_u16(&block, units);
        for (std::uint16_t i = 0; i < units; ++i) {
            put_u16(&block, static_cast<unsigned char>(name[i])); // the last is the zero
        }
        block.insert(block.end(), {'R', 'G', 'B', ' '});
        put_f32(&block, static_cast<float>(e->r) / 255.0f);
        put_f32(&block, static_cast<float>(e->g) / 255.0f);
        put_f32(&block, static_cast<float>(e->b) / 255.0f);
        put_u16(&block, kAseNormalColour);
        put_u16(&bytes, kAseColourBlock);
        put_u32(&bytes, static_cast<std::uint32_t>(block.size()));
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return put_bytes(out, bytes);
}

// 256 RGB triples (unused ones black), then the number of colours in use and
// the index of the transparent one (the first colour of alpha 0), both 16-bit
// big-endian; 0xFFFF when none is transparent.
bool write_act(std::FILE* out, const pixel* entries)
{
    std::vector<unsigned char> bytes(kActColours * 3, 0);
    std::uint16_t n = 0;
    std::uint16_t transparent = kActNoTransparency;
    for (const pixel* e = entries; e != nullptr && n < kActColours; e = e->next, ++n) {
        bytes[n * 3u] = e->r;
        bytes[n * 3u + 1] = e->g;
        bytes[n * 3u + 2] = e->b;
        if (e->a == 0 && transparent == kActNoTransparency) {
            transparent = n;
        }
    }
    put_u16(&bytes, n);
    put_u16(&bytes, transparent);
    return put_bytes(out, bytes);
}

} // namespace

palette_format palette_format_for(const char* path)
{
    for (const extension_format& e : kExtensions) {
        if (ends_with(path, e.extension)) {
            return e.format;
        }
    }
    return palette_format::gimp;
}

std::size_t palette_capacity(palette_format format)
{
    switch (format) {
    case palette_format::paint_net: return kPaintNetColours;
    case palette_format::act: return kActColours;
    default: return 0;
    }
}

bool write_palette_in(palette_format format, std::FILE* out, const std::string& name, const pixel* entries)
{
    switch (format) {
    case palette_format::lospec: return write_lospec(out, entries);
    case palette_format::paint_net: return write_paint_net(out, name, entries);
    case palette_format::jasc: return write_jasc(out, entries);
    case palette_format::ase: return write_ase(out, entries);
    case palette_format::act: return write_act(out, entries);
    case palette_format::gimp: break;
    }
    return write_palette(out, name, entries);
}

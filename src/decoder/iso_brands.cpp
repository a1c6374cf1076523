// SPDX-License-Identifier: MIT
// Reads the ftyp box: size (4 bytes, big-endian), "ftyp", the major brand,
// a minor version, then compatible brands to the box's end.
#include "decoder/iso_brands.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kBoxHeader = 8;
constexpr std::size_t kBrandsStart = 16; // after the major brand and the minor version
constexpr std::size_t kLargestBox = 4096;

bool matches(const unsigned char* brand, const char* const* brands)
{
    for (const char* const* b = brands; *b != nullptr; ++b) {
        if (std::memcmp(brand, *b, 4) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool has_iso_brand(const unsigned char* data, std::size_t size, const char* const* brands)
{
    if (size < kBrandsStart || std::memcmp(data + 4, "ftyp", 4) != 0) {
        return false;
    }
    std::size_t box = static_cast<std::size_t>(data[0]) << 24 | static_cast<std::size_t>(data[1]) << 16
                      | static_cast<std::size_t>(data[2]) << 8 | data[3];
    if (box < kBrandsStart || box > kLargestBox) {
        return false;
    }
    if (box > size) {
        box = size;
    }
    if (matches(data + kBoxHeader, brands)) {
        return true;
    }
    for (std::size_t at = kBrandsStart; at + 4 <= box; at += 4) {
        if (matches(data + at, brands)) {
            return true;
        }
    }
    return false;
}

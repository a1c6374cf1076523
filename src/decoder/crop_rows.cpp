// SPDX-License-Identifier: MIT
// One block of memory, mapped once at the widest and tallest part that may be
// kept; only the pages of rows actually kept are ever touched.
#include "decoder/crop_rows.h"

#include <cstring>
#include <sys/mman.h>

namespace {

struct kept_part {
    unsigned char* memory = nullptr;
    std::size_t mapped = 0;
    std::size_t pitch = 0;     // bytes from one kept row to the next
    int bytes_per_pixel = 0;
    std::int64_t keep_w = 0;   // pixels of each row kept from now on
    std::int64_t keep_h = 0;   // rows kept from now on
    std::int64_t rows_kept = 0;  // rows [0, rows_kept) hold kept_w pixels
    std::int64_t kept_w = 0;
};

kept_part part;

} // namespace

bool crop_begin(std::int64_t keep_w, std::int64_t keep_h, int bytes_per_pixel)
{
    part.pitch = static_cast<std::size_t>(keep_w > 0 ? keep_w : 0) * static_cast<std::size_t>(bytes_per_pixel);
    const std::size_t bytes = part.pitch * static_cast<std::size_t>(keep_h > 0 ? keep_h : 0);
    if (bytes > part.mapped) {
        if (part.memory != nullptr) {
            munmap(part.memory, part.mapped);
            part.memory = nullptr;
            part.mapped = 0;
        }
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) {
            return false;
        }
        part.memory = static_cast<unsigned char*>(memory);
        part.mapped = bytes;
    }
    part.bytes_per_pixel = bytes_per_pixel;
    part.keep_w = bytes > 0 ? keep_w : 0;
    part.keep_h = bytes > 0 ? keep_h : 0;
    part.kept_w = part.keep_w;
    part.rows_kept = 0;
    return true;
}

void crop_take(std::int64_t y, int count, const unsigned char* const* rows)
{
    const std::size_t bytes = static_cast<std::size_t>(part.keep_w) * static_cast<std::size_t>(part.bytes_per_pixel);
    for (int i = 0; i < count && y + i < part.keep_h; ++i) {
        if (y + i != part.rows_kept) {
            return; // rows out of order: keep nothing further
        }
        std::memcpy(part.memory + static_cast<std::size_t>(y + i) * part.pitch, rows[i], bytes);
        ++part.rows_kept;
    }
}

void crop_narrow(std::int64_t w, std::int64_t h)
{
    if (w < part.keep_w) {
        part.keep_w = w;
        part.kept_w = w;
    }
    if (h < part.keep_h) {
        part.keep_h = h;
    }
}

bool crop_holds(std::int64_t w, std::int64_t h)
{
    return w <= part.kept_w && h <= part.rows_kept;
}

const unsigned char* crop_row(std::int64_t y)
{
    return part.memory + static_cast<std::size_t>(y) * part.pitch;
}

// SPDX-License-Identifier: MIT
// The two sizes memory is laid out by here: the kernel's page (for mapped
// files, advice and giving memory back) and the length of an SDL surface's
// row. Allocating and mapping the memory is left to each user.
#ifndef OMBRIX_MEMORY_LAYOUT_H
#define OMBRIX_MEMORY_LAYOUT_H

#include <cstddef>
#include <cstdint>

// The page size of the machines the program runs on (x86-64 and arm64 Linux
// with 4 KiB pages); offsets in the hand-over file are multiples of it.
constexpr std::size_t kPageBytes = 4096;

// n rounded down or up to a whole number of pages.
constexpr std::uintptr_t page_floor(std::uintptr_t n)
{
    return n / kPageBytes * kPageBytes;
}
constexpr std::uintptr_t page_ceiling(std::uintptr_t n)
{
    return (n + kPageBytes - 1) / kPageBytes * kPageBytes;
}

// SDL 1.2 pads each surface row to a multiple of this many bytes.
constexpr std::size_t kSurfaceRowAlign = 4;

// The bytes from one row of an SDL surface to the next: w pixels of
// bytes_per_pixel bytes, rounded up to the row alignment.
constexpr std::size_t surface_row_pitch(std::size_t w, std::size_t bytes_per_pixel)
{
    return (w * bytes_per_pixel + kSurfaceRowAlign - 1) / kSurfaceRowAlign * kSurfaceRowAlign;
}

#endif

// SPDX-License-Identifier: MIT
// The decoder process: everything the forked child does with the picture.
// It enters its sandbox (reading the picture from a descriptor the tool
// opened on the way), decodes, counts the colours and hands the list and the
// displayed part of the picture back. It never returns.
#ifndef OMBRIX_DECODER_H
#define OMBRIX_DECODER_H

#include <cstddef>
#include <cstdint>

// Where the decoder's descriptors are as the tool hands them over.
struct decoder_descriptors {
    int picture; // the picture, open for reading (a file, a pipe or a FIFO)
    int file;    // the hand-over memory file
    int link;    // the decoder's end of the socket pair
};

// The CPU seconds the picture in [data, data + size) may take to decode: a
// base for the libraries' own work, and more for every byte, since a byte of
// compressed data can expand to about a thousand bytes of pixels; an
// interlaced PNG more for every pixel its header declares, since libpng
// passes over every pixel seven times; with --deep, a picture of 16-bit
// samples more again for its second reading.
std::uint32_t decoder_budget_seconds(const unsigned char* data, std::uint64_t size);
// The largest budget any picture gets.
std::uint32_t decoder_largest_budget_seconds();

// The address space and the hand-over file size the picture in [data, data +
// size) can need, from the size its header declares (or the largest picture
// SDL can hold when it declares none): held is how much memory its bytes take.
std::uint64_t decoder_address_space(const unsigned char* data, std::size_t size, std::size_t held);
std::uint64_t decoder_file_size(const unsigned char* data, std::size_t size);

// Largest picture read from a pipe or FIFO, which must be held in memory whole.
constexpr std::uint64_t kLargestStreamedPicture = std::uint64_t{1} << 30;

[[noreturn]] void decoder_main(const char* path, decoder_descriptors fds, int parent);

#endif

// SPDX-License-Identifier: MIT
// What the decoder process hands back to the tool: a fixed header, the colour
// list and the displayed part of the picture, laid out in one anonymous memory
// file, plus the fixed-size messages on the socket pair that say what is
// ready. Failures travel as an enumerated reason and an errno; the wording is
// the tool's. The tool checks everything here before it trusts it.
#ifndef OMBRIX_HANDOVER_H
#define OMBRIX_HANDOVER_H

#include <SDL.h>
#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kHandOverMagic = 0x4F4D4258; // "OMBX"
constexpr int kHandOverPaletteSize = 256;
constexpr std::size_t kHandOverTextSize = 512;
constexpr std::size_t kHandOverFormatSize = 16;

// Decoder to tool, in this order: one of Confined or Unconfined, then Layout,
// then List, then (when the tool asks for a crop) Crop. Failed may replace
// any step but the first.
constexpr char kMessageConfined = 'C';   // the filter is on; budget_seconds is the CPU budget
constexpr char kMessageUnconfined = 'U'; // the kernel refused the filter; step and error say how
constexpr char kMessageLayout = 'H';     // the header's layout fields are filled in
constexpr char kMessageList = 'L';       // the colour list is in the file
constexpr char kMessageFailed = 'E';     // the picture is unusable; header.failure says why
constexpr char kMessageCrop = 'P';       // the requested crop is in the file

// One message on the socket. Confined and Unconfined are sent before the
// decoder runs any code the picture chooses, so their fields are the
// decoder's own; every later message may be forged and carries nothing but
// its kind.
struct handover_message {
    std::uint8_t kind;
    std::uint8_t step;            // Unconfined: the sandbox_step that failed
    std::uint16_t unused;
    std::uint32_t budget_seconds; // Confined and Unconfined: the CPU budget set
    std::int32_t error;           // Unconfined: the errno of the failed step
};

// Why the decoder gave the picture up (header.failure).
enum class decoder_failure : std::uint32_t {
    none = 0,
    picture_unreadable,   // the decoding library's reason is in header.text
    cannot_inspect,       // fstat of the picture failed (errno)
    is_directory,
    special_file,         // a device or other file that is no picture
    cannot_map,           // mmap of the picture failed (errno)
    no_memory_to_read,    // no memory to hold a picture read from a pipe
    pipe_too_large,       // a piped picture over kLargestStreamedPicture
    cannot_read,          // reading the picture failed (errno)
    no_memory_for_list,   // the census could not get memory
    census_failed,        // the census could not read the decoded pixels; header.text
    cannot_hand_over,     // writing the memory file failed (errno)
    sandbox_failed,       // a confinement step failed: header.sandbox_step, errno
    module_unloadable,    // the format's decoder module did not load: header.format, the loader's words in header.text
};

// The confinement steps, in the order the decoder takes them.
enum class sandbox_step : std::uint8_t {
    none = 0,
    descriptors,     // moving its own descriptors into place, closing the others
    read_only,       // reopening the picture read-only
    parent_death,    // dying with the tool
    cpu_limit,
    core_limit,
    not_dumpable,
    address_space,
    file_size,       // the bound on the memory file
    no_new_privs,
    filter_setup,    // building the system-call filter
    filter_load,     // the kernel taking it
};

// Exit statuses of a decoder that cannot even report through the header.
constexpr int kDecoderExitToolGone = 3;      // the tool ended, or its end of the socket is closed
constexpr int kDecoderExitHandOverLost = 4;  // the memory file could not be written

struct handover_header {
    std::uint32_t magic;
    std::int32_t w;
    std::int32_t h;
    std::uint32_t flags;
    std::uint32_t bits_per_pixel;
    std::uint32_t bytes_per_pixel;
    std::uint32_t rmask, gmask, bmask, amask;
    std::uint32_t colorkey;
    std::uint32_t alpha;
    std::int32_t ncolors; // -1: no palette
    SDL_Color colours[kHandOverPaletteSize];
    std::uint64_t colour_count; // entries of the list
    std::uint32_t failure;      // a decoder_failure
    std::int32_t error;         // the errno that goes with it, or 0
    std::uint32_t sandbox_step; // sandbox_failed: which step
    char text[kHandOverTextSize]; // the decoding library's own reason
    // --deep: a picture of 16-bit samples also hands over its 16-bit list,
    // after the 8-bit one (kHandOverDeepBits); otherwise 0 and no entries.
    std::uint32_t deep_bits;
    std::uint64_t deep_count;   // entries of the 16-bit list
    char format[kHandOverFormatSize]; // module_unloadable: the format whose decoder is missing
};

constexpr std::uint32_t kHandOverDeepBits = 16;

// One entry of the colour list, in first-seen order: its alpha (255 unless
// the census keeps alpha), count, and the column-scan position x * h + y of
// its first pixel, which grows strictly along the list.
struct handover_colour {
    std::uint8_t r, g, b, a;
    std::uint32_t count;
    std::uint32_t first;
};

// One entry of the 16-bit list, in first-seen order like the 8-bit list:
// alpha 65535 unless the census keeps alpha.
struct handover_deep_colour {
    std::uint16_t r, g, b, a;
    std::uint32_t count;
    std::uint32_t first;
};

// Tool to decoder: the size of the top-left part of the picture to hand over.
struct crop_request {
    std::int32_t w;
    std::int32_t h;
};

// Where the list, the 16-bit list and the crop start in the memory file.
std::size_t handover_list_offset();
std::size_t handover_deep_list_offset(std::uint64_t colour_count);
std::size_t handover_crop_offset(std::uint64_t colour_count, std::uint64_t deep_count = 0);
// The crop's row length in bytes, 4-byte aligned as SDL lays out rows.
std::size_t handover_crop_pitch(std::int32_t w, std::uint32_t bytes_per_pixel);

#endif

// SPDX-License-Identifier: MIT
// The tool's reading of what the decoder hands back, without any I/O of its
// own but reads of the memory file: each message taken once and only in the
// protocol's order, every header field checked before use, the colour list
// checked entry by entry (no repeated colour, counts adding up to the
// pixels) and the crop made into a surface SDL can blit. The waiting, the
// signals and the clock are picture.cpp's.
#ifndef OMBRIX_HANDOVER_READER_H
#define OMBRIX_HANDOVER_READER_H

#include "census/census.h"
#include "decoder/handover.h"

#include <SDL.h>
#include <cstdint>
#include <string>

enum class handover_stage {
    starting,  // waiting for Confined or Unconfined
    decoding,  // waiting for Layout
    counting,  // waiting for List
    cropping,  // the crop was asked for; waiting for Crop
    finished,  // every message has been taken; nothing more is accepted
};

struct handover_reading {
    handover_stage stage;
    int file;           // the memory file
    int max_w, max_h;   // the most of the picture to show (0: none)
    handover_header layout;       // as the Layout message found it
    std::uint64_t colour_count;   // as the List message found it
    std::uint64_t deep_count;     // the 16-bit list's entries, as the List message found it
    std::uint32_t budget_seconds; // from Confined or Unconfined
    crop_request request;         // the crop asked for
    census_memory_handler no_memory; // called when the list cannot grow
};

enum class handover_step {
    wait,           // nothing to do but wait for the next message
    confined,       // the decoder is confined (budget_seconds is set)
    unconfined,     // ... or not: *text is the reason to warn with; budget_seconds is set
    laid_out,       // the layout is known: the census lines may be printed
    ask_for_crop,   // the list is taken; send reading.request
    loaded,         // everything is taken; *shown is the crop, or null when none was asked for
    unloadable,     // *text says why
    out_of_memory,  // the decoder's census ran out of memory
};

void handover_begin(handover_reading* reading, int file, int max_w, int max_h,
                    census_memory_handler no_memory = census_out_of_memory);
// Takes one message. A message out of order, or a header, list or crop that
// does not hold up, is unloadable. The list is appended to the census's list
// (cleared again when it does not hold up).
handover_step handover_take(handover_reading* reading, const handover_message& message, SDL_Surface** shown,
                            std::string* text);

// The checks, for the tests and the fuzzer.
bool handover_layout_is_sound(const handover_header& h);

#endif

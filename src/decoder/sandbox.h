// SPDX-License-Identifier: MIT
// The decoder's sandbox, every step in one place and each result checked: its
// own three descriptors only (the picture read-only), death with the tool,
// CPU, address-space and memory-file limits, no new privileges, and a
// system-call filter that allows memory, reading, writing the hand-over file
// and socket only, threads, and ending. What the picture needs (its bytes,
// the limits) is the caller's, through the prepare step.
#ifndef OMBRIX_SANDBOX_H
#define OMBRIX_SANDBOX_H

#include "decoder/handover.h"

#include <csignal>
#include <cstdint>

// The signal a process receives when the filter stops it.
constexpr int kConfinementSignal = SIGSYS;
// The signal a process receives when it writes past its memory-file bound.
constexpr int kFileBoundSignal = SIGXFSZ;

// Where the sandboxed decoder's descriptors are.
constexpr int kSandboxPictureFd = 3; // the picture, read-only
constexpr int kSandboxFileFd = 4;    // the hand-over memory file
constexpr int kSandboxLinkFd = 5;    // the decoder's end of the socket pair

// The limits a picture may use, from what its bytes declare.
struct sandbox_limits {
    std::uint32_t cpu_seconds;    // soft limit; SIGKILL comes one second later
    std::uint64_t address_space;  // bytes; 0 leaves it unbounded
    std::uint64_t file_size;      // the largest memory file the picture can need
};

// Which step failed and its errno; step none when every step held.
struct sandbox_result {
    sandbox_step step;
    int error;
};

// Whether the process may go on after this result: only the last steps
// (no_new_privs and the filter) may fail, and then it runs unconfined.
bool sandbox_failure_is_fatal(const sandbox_result& result);

// Runs every step in order: parent death (the process ends with
// kDecoderExitToolGone if the tool has already gone), the descriptors,
// prepare (which reads the picture from kSandboxPictureFd and returns its
// limits; it may end the process itself), the limits, no_new_privs and the
// filter. Stops at the first failure.
sandbox_result sandbox_child(int picture, int file, int link, int parent,
                             sandbox_limits (*prepare)(void* context), void* context);

// The filter alone, allowing writes to the given file and link descriptors
// (and to descriptors 1 and 2); installed by sandbox_child, and by tests.
sandbox_result sandbox_filter(int file, int link);

#endif

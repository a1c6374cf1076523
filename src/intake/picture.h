// SPDX-License-Identifier: MIT
// Picture intake, the tool's side: starts the decoder process on the picture
// as early as possible, then collects what it hands back, the colour list and
// the part of the picture the window shows, while it stays responsive to
// SIGINT and SIGTERM. The decoder's own work is in decoder.cpp.
#ifndef OMBRIX_PICTURE_H
#define OMBRIX_PICTURE_H

#include "census/census.h"

#include <SDL.h>
#include <string>
#include <sys/types.h>

// The decoder started for one picture, from picture_start to picture_finish.
struct picture_job {
    bool started;
    pid_t pid;
    int link; // the socket to the decoder
    int file; // the hand-over memory file
    std::string early_error; // a failure before the decoder could start
    census_memory_handler no_memory; // for the colour list this process builds
};

// Opens the picture (without blocking on a FIFO) and forks the decoder. path
// "-" reads standard input. Errors are kept in the job for picture_finish to
// report. picture_finish calls no_memory when the list cannot grow.
picture_job picture_start(const char* path, census_memory_handler no_memory = census_out_of_memory);

enum class intake_result {
    loaded,        // the colour list is built; *shown holds the crop (or null)
    unloadable,    // *why says why
    interrupted,   // SIGINT or SIGTERM arrived; *signal_number says which
    out_of_memory, // the census could not get memory for the list
};

// Waits for the decoder of job and closes what the job holds. While it waits, the census's
// warning and progress lines are printed as soon as the picture's size is
// known (unless quiet). On success the colour list (first, last, color_count)
// is built and *shown is the top-left part of the picture, at most
// max_w x max_h pixels (null when either is 0), laid out as decoded.
intake_result picture_finish(picture_job* job, int max_w, int max_h, bool quiet, SDL_Surface** shown,
                             std::string* why, int* signal_number);

#endif

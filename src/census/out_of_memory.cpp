// SPDX-License-Identifier: MIT
// What the census does when it cannot get memory: the tool's fatal line, and
// the call of whichever handler the caller passed. The handlers of the
// decoder and of a reader process are theirs.
#include "census/census.h"

#include "sys/exit_path.h"
#include "sys/output_streams.h"

#include <cstdio>
#include <cstdlib>

// A fatal error like the others: on standard error, SDL shut down first (a
// full-screen mode is only undone by SDL_Quit), status 255.
void census_out_of_memory()
{
    run_cleanups(); // SDL shut down first, when the run started it
    std::fflush(line_stream(line_kind::log));
    std::fputs("CRITICAL EXISTANCE FAILURE: Out of memory for the colour list \n", line_stream(line_kind::error));
    std::fflush(line_stream(line_kind::error));
    std::_Exit(kOutOfMemoryStatus);
}

void census_no_memory(census_memory_handler handler)
{
    handler();
    std::_Exit(kOutOfMemoryStatus); // a handler that returns is a mistake; never go on
}

// SPDX-License-Identifier: MIT
// Where each kind of line goes. By default the colour listing shares standard
// output with every other line; quiet mode gives it standard output to itself.
// Which kind a line is, is left to its writer.
#ifndef OMBRIX_OUTPUT_STREAMS_H
#define OMBRIX_OUTPUT_STREAMS_H

#include <cstdio>

// The kinds of line the tool prints; each goes to one stream.
enum class line_kind {
    listing,        // the colour listing (and outputs written to standard output after it)
    log,            // start-up, progress of the run, warnings: standard output
    log_failure,    // a failure among those that quiet mode must not hide: stdout, stderr once quiet
    error,          // "ERROR:" lines of the run's result, per-column progress: standard error
};

// The stream for lines of that kind.
std::FILE* line_stream(line_kind kind);

// The stream the colour listing is written to: stdout unless quiet mode began.
std::FILE* listing_stream();

// Quiet mode: the listing keeps descriptor 1 through a private stream, and the
// C stdout stream, which carries every other line, writes to /dev/null.
// Call before anything is written to stdout. False (with errno set) when a
// step failed; output is then left as it was.
bool begin_quiet_output();

#endif

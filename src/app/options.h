// SPDX-License-Identifier: MIT
// Command-line options: parses the arguments before anything starts, and holds
// the choices in one global for the run. Running the choices is left to the
// run sequence; reading the picture is left to the intake.
#ifndef OMBRIX_OPTIONS_H
#define OMBRIX_OPTIONS_H

#include "sys/exit_status.h"

#include <cstddef>
#include <cstdio>
#include <vector>

// -f: how the colours are listed.
enum class format_choice {
    plain, // "R G B | COUNT" lines, as always
    csv,   // a header row, then one row per colour
    json,  // one array of objects
    hex,   // "#rrggbb" lines
};

// -s: the order of the listed colours.
enum class order_choice {
    first_seen, // where the column scan first met them (the census's own order)
    count,      // most pixels first; ties in first-seen order
    rgb,        // by red, then green, then blue (then alpha)
};

struct run_options {
    bool quiet;                // -q: standard output carries only the listing
    bool no_window;            // -n: no video, no settings file, no window
    const char* chart_path;    // -o: null keeps the usual chart file
    const char* palette_path;  // -p: null writes no palette
    const char* picture;       // the first non-option argument; null if none
    format_choice format;      // -f
    order_choice order;        // -s
    std::size_t top;           // -t: keep the first this many colours; 0 keeps all
    bool listing_chosen;       // any of -f, -s, -t, --alpha, --skip-transparent, --deep was given
    bool many;                 // -m: every operand is a picture (implies -n)
    bool combined;             // -c: one census across all pictures (implies -m)
    bool alpha;                // --alpha: colours keyed on red, green, blue and alpha
    bool skip_transparent;     // --skip-transparent: pixels of alpha 0 are not counted
    bool progress;             // --progress: a meter on standard error when it is a terminal
    bool deep;                 // --deep: 16-bit samples listed as 16-bit values (csv, json, hex)
    std::vector<const char*> pictures; // -m: every operand, in order
};

extern run_options options;

// What parse_options asks the caller to do.
enum class parse_result {
    run,          // go on with the run described by options
    exit_success, // --help or --version was printed: end with status 0
    usage_error,  // one line went to errors: end with kUsageStatus
};

// Parses argv into options. Without -m, in POSIX order: options stop at the
// first non-option argument, "--" ends them, the rest is ignored. With -m
// (or -c) anywhere before "--", in GNU order: options may follow pictures.
// Help and version text go to out, the one-line usage error to errors. Can be
// called more than once (tests do).
parse_result parse_options(int argc, char** argv, std::FILE* out, std::FILE* errors);

#endif

// SPDX-License-Identifier: MIT
// Where a named output (the chart, the palette) goes: standard output ("-" or
// a link to the process's own standard output), a character device or a FIFO
// written straight, or a file replaced whole. Also which files two names
// stand for, so that outputs can be kept off inputs and off each other.
// What is written, and what the run does about failures, is the caller's.
#ifndef OMBRIX_OUTPUT_TARGET_H
#define OMBRIX_OUTPUT_TARGET_H

#include "sys/replace_file.h"

#include <string>
#include <sys/types.h>

enum class target_kind {
    standard_output, // written into the listing's stream, after what it holds
    stream,          // a character device or a FIFO: opened without blocking, written straight
    file,            // replaced whole through replace_file
    refused,         // something that must not be replaced (a folder, a socket, a link to one)
};

// The file a name stands for: the entry itself (a link, not what it points
// to) for a file that would be replaced; what the name leads to otherwise.
struct file_identity {
    bool exists;
    dev_t device;
    ino_t inode;
    std::string folder; // the folder resolved through its links (empty when it cannot be)
    std::string name;   // the last part of the path
};

struct output_target {
    target_kind kind;
    std::string path;
    std::string refusal; // why, for kind refused
    file_identity identity;
};

// Decides where path goes. Call it before quiet mode moves standard output
// (descriptor 1 is compared with what path leads to).
output_target find_output_target(const char* path);

// The identity of a file that is read (links followed), for the checks
// against outputs; a name that does not exist has only its folder and name.
file_identity input_identity(const char* path);

// Whether writing output would overwrite other (an output or an input).
// Character devices are shared freely; standard output counts as one file.
bool same_file(const output_target& output, const file_identity& other);
bool same_output(const output_target& a, const output_target& b);

// Writes the content to the target; false with *why when it could not. A
// FIFO without a reader, a closed reader and a full device are failures.
// Failures of standard output itself are left to its own checks at the end
// of the run. A file gets expected_bytes of room before it is written (see
// replace_file).
bool write_output(const output_target& target, const content_writer& write, std::string* why,
                  std::uint64_t expected_bytes = 0);

#endif

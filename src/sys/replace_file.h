// SPDX-License-Identifier: MIT
// Replacing a file whole or not at all: the new content goes to a temporary
// file beside it, which takes the old one's place only once it is complete.
// Knows nothing of what is written; the caller's writer does that.
#ifndef OMBRIX_REPLACE_FILE_H
#define OMBRIX_REPLACE_FILE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Writes the whole content to out; returns false, with *why saying what went
// wrong, when it cannot. A failure of out itself need not be explained: the
// caller finds it from the stream.
using content_writer = std::function<bool(std::FILE* out, std::string* why)>;

// Writes path anew through write. A symbolic link at path is replaced itself,
// never written through; a directory, a FIFO, a device or a file this process
// may not write is left alone and reported. The new file keeps the old file's
// permission bits (a new one gets 0666 less the umask). Returns true when path
// holds the new content; otherwise path is as it was, no temporary file is
// left, and *why holds the reason.
//
// The temporary file has no name while it is written (O_TMPFILE) where the
// folder's file system allows, so even a killed process leaves nothing; it is
// named only for the instant of the rename, with the catchable signals held
// back until the name is gone again. Its name stays within the system's limit
// for a name however long path's last part is.
//
// expected_bytes, when not 0, is the content's size as the caller foresees
// it: the file's room on disk is reserved before the content is written. A
// content of another size is still written whole, and room reserved past its
// end is given back.
bool replace_file(const char* path, const content_writer& write, std::string* why, std::uint64_t expected_bytes = 0);

// replace_file's way where the folder's file system has no unnamed files: a
// named temporary file from the start, with the catchable signals held back
// from its creation to its rename or removal. Exposed for tests.
bool replace_file_named(const char* path, const content_writer& write, std::string* why,
                        std::uint64_t expected_bytes = 0);

// The temporary name replace_file gives a file beside path: path's last part
// (shortened to fit the limit of 255 bytes) with a 7-byte suffix in place of
// the X's of "XXXXXX". Exposed for tests.
std::string temporary_pattern(const char* path);

#endif

// SPDX-License-Identifier: MIT
// Writes that finish: a buffer written to a descriptor in as many calls as
// the system needs, retried after a signal. What a failure means is left to
// the caller (errno is the system's).
#ifndef OMBRIX_WHOLE_WRITES_H
#define OMBRIX_WHOLE_WRITES_H

#include <cstddef>
#include <sys/types.h>

// Writes size bytes of data at the descriptor's position; false on an error.
bool write_all(int fd, const void* data, std::size_t size);
// Writes size bytes of data at offset, leaving the position alone; false on an error.
bool write_all_at(int fd, const void* data, std::size_t size, off_t offset);

#endif

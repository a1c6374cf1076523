// SPDX-License-Identifier: MIT
// Writes that finish, for the decoder's hand-over file and the readers' pipes.
#include "sys/whole_writes.h"

#include <cerrno>
#include <unistd.h>

bool write_all(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A short write takes fewer bytes than asked for; the pointer and the count move past the
        // n bytes taken, and the loop asks again for the rest.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all_at(int fd, const void* data, std::size_t size, off_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        // pwrite does not move the descriptor's position, so the offset is moved by hand: 100
        // bytes at 0, written as 60 and then 40, land at 0 and then at 60.
        offset += n;
    }
    return true;
}

// SPDX-License-Identifier: MIT
// Sorting a named output by what stands at its path, comparing files by
// device and inode (or by resolved folder and name before they exist), and
// writing into each kind: SDL's BMP writer seeks back into what it wrote, so
// a stream's content is made in memory first and copied out whole.
#include "sys/output_target.h"

#include "sys/output_streams.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kStandardOutputName[] = "-";
constexpr std::size_t kCopyBlock = std::size_t{1} << 16;
constexpr std::size_t kMemoryBuffer = std::size_t{1} << 20; // SDL writes the chart a row at a time

std::string reason(int error)
{
    return std::strerror(error != 0 ? error : EIO);
}

void split_path(const char* path, file_identity* identity)
{
    const std::string whole = path;
    const std::size_t slash = whole.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : whole.substr(0, slash + 1);
    identity->name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    char resolved[PATH_MAX];
    identity->folder = realpath(folder.c_str(), resolved) != nullptr ? resolved : "";
}

file_identity identity_of(const char* path, const struct stat* info)
{
    file_identity identity{};
    split_path(path, &identity);
    if (info != nullptr) {
        identity.exists = true;
        identity.device = info->st_dev;
        identity.inode = info->st_ino;
    }
    return identity;
}

// Whether info is the file descriptor 1 stands for right now.
bool is_standard_output(const struct stat& info)
{
    struct stat out;
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == info.st_dev && out.st_ino == info.st_ino;
}

bool is_character_device(const output_target& target)
{
    struct stat info;
    return target.kind == target_kind::stream && stat(target.path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Runs write into a memory file, then copies what it wrote to out. Failed
// writes into out count only when out_failures_count (standard output's are
// reported once, at the end of the run, with the listing's).
bool write_through_memory(std::FILE* out, bool out_failures_count, const content_writer& write, std::string* why)
{
    const int fd = memfd_create("ombrix-output", MFD_CLOEXEC);
    std::FILE* memory = fd < 0 ? nullptr : fdopen(fd, "w+b");
    if (memory == nullptr) {
        *why = reason(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    static char buffer[kMemoryBuffer];
    std::setvbuf(memory, buffer, _IOFBF, sizeof buffer);
    errno = 0;
    bool written = write(memory, why);
    if (!written && why->empty()) {
        *why = reason(errno);
    }
    if (written && (std::fflush(memory) != 0 || std::fseek(memory, 0, SEEK_SET) != 0)) {
        *why = reason(errno);
        written = false;
    }
    char block[kCopyBlock];
    while (written) {
        const std::size_t got = std::fread(block, 1, sizeof block, memory);
        if (got == 0) {
            break;
        }
        errno = 0;
        if (std::fwrite(block, 1, got, out) != got && out_failures_count) {
            *why = reason(errno);
            written = false;
        }
    }
    std::fclose(memory);
    return written;
}

// A character device or a FIFO, opened without waiting for a reader.
bool write_stream(const char* path, const content_writer& write, std::string* why)
{
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENXIO ? "no process is reading the FIFO" : reason(errno);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
        *why = "not a character device or a FIFO any more";
        close(fd);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    std::FILE* out = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "wb");
    if (out == nullptr) {
        *why = reason(errno);
        close(fd);
        return false;
    }
    // A reader that goes away is a failed write here, not the end of the run.
    struct sigaction ignore = {};
    struct sigaction before = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &before);
    bool written = write_through_memory(out, true, write, why);
    errno = 0;
    if (written && std::fflush(out) != 0) {
        *why = reason(errno);
        written = false;
    }
    errno = 0;
    if (std::fclose(out) != 0 && written) {
        *why = reason(errno);
        written = false;
    }
    sigaction(SIGPIPE, &before, nullptr);
    return written;
}

} // namespace

output_target find_output_target(const char* path)
{
    output_target target{};
    target.path = path;
    target.kind = target_kind::file;
    if (std::strcmp(path, kStandardOutputName) == 0) {
        target.kind = target_kind::standard_output;
        return target;
    }
    struct stat entry;
    if (lstat(path, &entry) != 0) {
        target.identity = identity_of(path, nullptr); // replace_file says why, if it cannot
        return target;
    }
    struct stat led_to = entry;
    if (S_ISLNK(entry.st_mode) && stat(path, &led_to) != 0) {
        target.identity = identity_of(path, &entry); // a dangling link is replaced itself
        return target;
    }
    const bool link = S_ISLNK(entry.st_mode);
    const bool device_or_fifo = S_ISCHR(led_to.st_mode) || S_ISFIFO(led_to.st_mode);
    if ((device_or_fifo || link) && is_standard_output(led_to)) {
        // /dev/stdout, /proc/self/fd/1, the terminal, a pipe or a socket: a
        // regular file named directly is replaced like any other.
        target.kind = target_kind::standard_output;
    } else if (device_or_fifo) {
        target.kind = target_kind::stream;
        target.identity = identity_of(path, &led_to);
    } else if (link && S_ISDIR(led_to.st_mode)) {
        target.kind = target_kind::refused;
        target.refusal = reason(EISDIR);
    } else if (link && !S_ISREG(led_to.st_mode)) {
        target.kind = target_kind::refused;
        target.refusal = "not a regular file";
    } else {
        target.identity = identity_of(path, &entry);
    }
    return target;
}

file_identity input_identity(const char* path)
{
    struct stat info;
    return identity_of(path, stat(path, &info) == 0 ? &info : nullptr);
}

bool same_file(const output_target& output, const file_identity& other)
{
    if (output.kind == target_kind::standard_output || output.kind == target_kind::refused
        || is_character_device(output)) {
        return false;
    }
    const file_identity& mine = output.identity;
    if (mine.exists && other.exists) {
        return mine.device == other.device && mine.inode == other.inode;
    }
    if (!mine.exists && !other.exists) {
        return !mine.folder.empty() && mine.folder == other.folder && mine.name == other.name;
    }
    return false;
}

bool same_output(const output_target& a, const output_target& b)
{
    if (a.kind == target_kind::standard_output || b.kind == target_kind::standard_output) {
        return a.kind == b.kind;
    }
    if (b.kind == target_kind::refused || is_character_device(b)) {
        return false;
    }
    return same_file(a, b.identity);
}

bool write_output(const output_target& target, const content_writer& write, std::string* why,
                  std::uint64_t expected_bytes)
{
    switch (target.kind) {
    case target_kind::standard_output:
        return write_through_memory(listing_stream(), false, write, why);
    case target_kind::stream:
        return write_stream(target.path.c_str(), write, why);
    case target_kind::refused:
        *why = target.refusal;
        return false;
    case target_kind::file:
        break;
    }
    return replace_file(target.path.c_str(), write, why, expected_bytes);
}

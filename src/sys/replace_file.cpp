// SPDX-License-Identifier: MIT
// Temporary file, writer, checked flush, link or rename into place: the steps
// of replacing one file, each checked, with the temporary gone on any failure.
#include "sys/replace_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr char kTemporarySuffix[] = ".XXXXXX";
constexpr std::size_t kSuffixLength = sizeof kTemporarySuffix - 1;
constexpr std::size_t kLongestName = NAME_MAX;
constexpr int kNamingAttempts = 100;
// SDL's BMP writer writes a row at a time and the palette a line at a time:
// large writes instead of 4 KiB ones.
constexpr std::size_t kFileBuffer = std::size_t{1} << 20;

std::string reason(int error)
{
    return std::strerror(error != 0 ? error : EIO);
}

mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return kNewFileMode & ~mask;
}

// Whether what stands at path may be replaced, and the mode the new file gets.
bool may_replace(const char* path, mode_t* mode, std::string* why)
{
    struct stat info;
    if (lstat(path, &info) != 0) {
        if (errno != ENOENT) {
            *why = reason(errno);
            return false;
        }
        *mode = new_file_mode();
        return true;
    }
    if (S_ISLNK(info.st_mode)) {
        *mode = new_file_mode();
        return true;
    }
    if (S_ISDIR(info.st_mode)) {
        *why = reason(EISDIR);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    // A file the user made read-only stays as it is, as it would if it were
    // opened for writing in place.
    if (access(path, W_OK) != 0) {
        *why = reason(errno);
        return false;
    }
    *mode = info.st_mode & 07777;
    return true;
}

// The folder part of path with its trailing slash (empty when it has none).
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Holds back every catchable signal while a temporary file has a name, so a
// signal that would end the process arrives only once the name is gone again.
class held_signals {
public:
    held_signals()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~held_signals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;

private:
    sigset_t before_;
};

// Fills the X's at the end of name with random letters.
void fill_pattern(std::string* name)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::minstd_rand generator(std::random_device{}());
    for (std::size_t i = name->size() - (kSuffixLength - 1); i < name->size(); ++i) {
        (*name)[i] = kLetters[generator() % (sizeof kLetters - 1)];
    }
}

// Reserves the disk room of a content of this many bytes in out's file
// before it is written, leaving its size as it is. Besides finding a full
// disk before the first byte, this spares ext4 a write-back it starts
// whenever a renamed file with unallocated blocks replaces another (about
// 10 ms for an 18 MB chart). Advice only: a file system without the call
// writes the content all the same.
void reserve_room(std::FILE* out, std::uint64_t expected_bytes)
{
    if (expected_bytes > 0 && expected_bytes <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        fallocate(fileno(out), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(expected_bytes));
    }
}

// Gives back room reserved past the end of what was written, when the
// content came out smaller than foreseen.
bool give_back_room(std::FILE* out, std::uint64_t expected_bytes, std::string* why)
{
    struct stat info;
    if (expected_bytes == 0 || fstat(fileno(out), &info) != 0
        || static_cast<std::uint64_t>(info.st_size) >= expected_bytes) {
        return true;
    }
    // Cutting a file at its own size frees the blocks reserved past its end.
    if (ftruncate(fileno(out), info.st_size) != 0) {
        *why = reason(errno);
        return false;
    }
    return true;
}

// The content written through out and flushed; false with the reason of the
// first failure. Closing out is the caller's.
bool write_content(std::FILE* out, const content_writer& write, std::uint64_t expected_bytes, std::string* why)
{
    static char buffer[kFileBuffer];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    reserve_room(out, expected_bytes);
    errno = 0;
    bool written = write(out, why);
    if (!written && why->empty()) {
        *why = reason(errno);
    }
    if (written) {
        errno = 0;
        if (std::fflush(out) != 0 || std::ferror(out) != 0) {
            *why = reason(errno);
            written = false;
        }
    }
    return written && give_back_room(out, expected_bytes, why);
}

bool close_checked(std::FILE* out, bool written, std::string* why)
{
    errno = 0;
    if (std::fclose(out) != 0 && written) {
        *why = reason(errno);
        return false;
    }
    return written;
}

// The unnamed file on fd takes path's place: linked there directly when
// nothing stands there, else linked under a temporary name and renamed over.
// False with *why set when it could not.
bool link_into_place(int fd, const char* path, std::string* why)
{
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    held_signals held;
    if (linkat(AT_FDCWD, own.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        *why = reason(errno);
        return false;
    }
    std::string temporary = folder_of(path) + temporary_pattern(path);
    for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
        fill_pattern(&temporary);
        if (linkat(AT_FDCWD, own.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (rename(temporary.c_str(), path) != 0) {
                *why = reason(errno);
                unlink(temporary.c_str());
                return false;
            }
            return true;
        }
        if (errno != EEXIST) {
            *why = reason(errno);
            return false;
        }
    }
    *why = reason(EEXIST);
    return false;
}

// The content written to an unnamed file in path's folder and linked into
// place. False when the system offers no unnamed file there (nothing was
// done); otherwise true, with *why empty on success and the reason on failure.
bool replace_through_unnamed(const char* path, mode_t mode, const content_writer& write, std::uint64_t expected_bytes,
                             std::string* why)
{
    if (access("/proc/self/fd", X_OK) != 0) {
        return false; // no way to give the file a name later
    }
    std::string folder = folder_of(path);
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        return false; // a named temporary file meets the same folder and says why
    }
    if (fchmod(fd, mode) != 0) {
        *why = reason(errno);
        close(fd);
        return true;
    }
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0); // stays open past fclose, for linking
    std::FILE* out = kept < 0 ? nullptr : fdopen(fd, "wb");
    if (out == nullptr) {
        *why = reason(errno);
        close(fd);
        if (kept >= 0) {
            close(kept);
        }
        return true;
    }
    bool written = close_checked(out, write_content(out, write, expected_bytes, why), why);
    if (written) {
        written = link_into_place(kept, path, why);
    }
    close(kept);
    if (!written && why->empty()) {
        *why = reason(EIO);
    }
    return true;
}

bool replace_through_named(const char* path, mode_t mode, const content_writer& write, std::uint64_t expected_bytes,
                           std::string* why)
{
    std::string temporary = folder_of(path) + temporary_pattern(path);
    held_signals held;
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        *why = reason(errno);
        return false;
    }
    if (fchmod(fd, mode) != 0) {
        *why = reason(errno);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    std::FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        *why = reason(errno);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    bool written = close_checked(out, write_content(out, write, expected_bytes, why), why);
    if (written && rename(temporary.c_str(), path) != 0) {
        *why = reason(errno);
        written = false;
    }
    if (!written) {
        unlink(temporary.c_str());
    }
    return written;
}

} // namespace

std::string temporary_pattern(const char* path)
{
    std::string name = path;
    name.erase(0, folder_of(name).size());
    if (name.size() + kSuffixLength > kLongestName) {
        name.resize(kLongestName - kSuffixLength);
    }
    return name + kTemporarySuffix;
}

bool replace_file(const char* path, const content_writer& write, std::string* why, std::uint64_t expected_bytes)
{
    mode_t mode = 0;
    if (!may_replace(path, &mode, why)) {
        return false;
    }
    why->clear();
    std::string unnamed_why;
    if (replace_through_unnamed(path, mode, write, expected_bytes, &unnamed_why)) {
        *why = unnamed_why;
        return unnamed_why.empty();
    }
    return replace_through_named(path, mode, write, expected_bytes, why);
}

bool replace_file_named(const char* path, const content_writer& write, std::string* why,
                        std::uint64_t expected_bytes)
{
    mode_t mode = 0;
    if (!may_replace(path, &mode, why)) {
        return false;
    }
    return replace_through_named(path, mode, write, expected_bytes, why);
}

// SPDX-License-Identifier: MIT
// The decoder's sandbox, in forked processes: what the filter must stop ends
// the process with SIGSYS; what decoding and the hand-over need still works;
// the whole sandbox leaves the picture read-only and the limits set.
#include "decoder/sandbox.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime writes to pipes of its own, so its builds allow
// writes on every descriptor.
constexpr bool kWritesFiltered = false;
#else
// In sanitizer builds this is false, and it decides two things: whether writing the other
// descriptor with plain write is expected to end the child, and whether the address-space limit is
// checked at all.
constexpr bool kWritesFiltered = true;
#endif

// Each confinement case gets a fresh copy of these descriptors, built in the loop below; the
// confined child inherits all of them through fork.
struct descriptors {
    int readable;    // a pipe's reading end
    int memory_file; // the hand-over file
    int link;        // the decoder's end of a socket pair
    // For most cases this is the second memory file; for the send case it is one end of the second
    // socket pair, so send has a socket to act on.
    int other;       // a file open for writing that is not the hand-over file
    pid_t victim;    // another process (the test's own)
};

// Runs action in a confined child; returns its wait status.
int status_of_confined(int (*action)(const descriptors&), const descriptors& fds)
{
    // The child installs the filter itself and only then runs the action, so the parent's own
    // system calls stay unfiltered.
    const pid_t child = fork();
    if (child == 0) {
        if (sandbox_filter(fds.memory_file, fds.link).step != sandbox_step::none) {
            // Exit code 100 means the filter could not be installed. Actions exit only with 0 to
            // 6, so the parent can tell this failure apart from any action's result.
            _exit(100);
        }
        _exit(action(fds));
    }
    int status = 0;
    // The raw wait status is returned; callers decode it with WIFSIGNALED, WTERMSIG and
    // WEXITSTATUS.
    waitpid(child, &status, 0);
    return status;
}

int opens_a_file(const descriptors&)
{
    // For a stopped case, an exit with code 0 or 1 counts as a failure; only death by the
    // confinement signal passes.
    return open("/etc/hostname", O_RDONLY) >= 0 ? 0 : 1;
}

int opens_a_socket(const descriptors&)
{
    return socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : 1;
}

int runs_a_program(const descriptors&)
{
    char* const args[] = {const_cast<char*>("/bin/true"), nullptr};
    // If execv went through, /bin/true would exit 0, which the test reports as a clean exit where
    // SIGSYS was expected.
    execv("/bin/true", args);
    return 1;
}

int starts_a_process(const descriptors&)
{
    // The grandchild is never waited for; only whether fork succeeded matters here.
    const pid_t p = fork();
    if (p == 0) {
        _exit(0);
    }
    return p > 0 ? 0 : 1;
}

int signals_another_process(const descriptors& fds)
{
    // Signal 0 sends nothing; kill then only checks whether the target exists. The target is the
    // test process, the confined child's parent.
    return kill(fds.victim, 0) == 0 ? 0 : 1;
}

int names_an_owner(const descriptors& fds)
{
    return fcntl(fds.link, F_SETOWN, fds.victim) == 0 ? 0 : 1;
}

int names_a_signal(const descriptors& fds)
{
    return fcntl(fds.link, F_SETSIG, SIGKILL) == 0 ? 0 : 1;
}

int asks_for_signals_on_input(const descriptors& fds)
{
    return fcntl(fds.link, F_SETFL, O_ASYNC | O_NONBLOCK) == 0 ? 0 : 1;
}

int takes_a_lease(const descriptors& fds)
{
    return fcntl(fds.memory_file, F_SETLEASE, F_RDLCK) == 0 ? 0 : 1;
}

int duplicates_a_descriptor(const descriptors& fds)
{
    return fcntl(fds.link, F_DUPFD, 0) >= 0 ? 0 : 1;
}

int writes_another_file(const descriptors& fds)
{
    return write(fds.other, "x", 1) == 1 ? 0 : 1;
}

int writes_another_file_at_an_offset(const descriptors& fds)
{
    return pwrite(fds.other, "x", 1, 0) == 1 ? 0 : 1;
}

int truncates_another_file(const descriptors& fds)
{
    return ftruncate(fds.other, 0) == 0 ? 0 : 1;
}

int allocates_file_space(const descriptors& fds)
{
    // fallocate is expected to be stopped even on the hand-over file, while the hand-over step
    // below may still pwrite, write and ftruncate that file.
    return fallocate(fds.memory_file, 0, 0, 1 << 20) == 0 ? 0 : 1;
}

int sends_on_another_socket(const descriptors& fds)
{
    return send(fds.other, "x", 1, MSG_NOSIGNAL) == 1 ? 0 : 1;
}

// Reads the given descriptor, allocates and fills 64 MiB, writes and sizes
// the memory file, sets and reads the status and close-on-exec flags, and
// sends a message.
int decodes_and_hands_over(const descriptors& fds)
{
    // This consumes the byte that the test writes into the pipe before each case. Exit codes 2 to
    // 6 name the step that failed, and only 0 passes.
    char byte = 0;
    if (read(fds.readable, &byte, 1) != 1 || byte != 'x') {
        return 2;
    }
    // 64 << 20 is 67108864 bytes. The memset touches every page, so the memory is really used, not
    // just reserved.
    const std::size_t size = std::size_t{64} << 20;
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) {
        return 3;
    }
    std::memset(block, 7, size);
    // pwrite does not move the file offset, so the 16-byte write lands at offset 0 as well. The
    // ftruncate then sets the size to 8192 bytes.
    const bool written = pwrite(fds.memory_file, block, 4096, 0) == 4096 && write(fds.memory_file, block, 16) == 16
                         && ftruncate(fds.memory_file, 8192) == 0;
    std::free(block);
    if (!written) {
        return 4;
    }
    const int flags = fcntl(fds.readable, F_GETFL);
    if (flags < 0 || fcntl(fds.readable, F_SETFL, flags | O_NONBLOCK) != 0
        || fcntl(fds.readable, F_SETFD, fcntl(fds.readable, F_GETFD) | FD_CLOEXEC) != 0) {
        return 5;
    }
    return send(fds.link, "m", 1, MSG_NOSIGNAL) == 1 ? 0 : 6;
}

} // namespace

TEST(Sandbox, TheFilterStopsWhatADecoderNeverNeedsAndAllowsWhatItDoes)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0) << "a pipe to read from";
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0) << "a socket pair for messages";
    int others[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, others), 0) << "a socket that is not the link";
    const int memory_file = memfd_create("sandbox-test", MFD_CLOEXEC);
    ASSERT_GE(memory_file, 0) << "a memory file to write to";
    const int other_file = memfd_create("sandbox-other", MFD_CLOEXEC);
    ASSERT_GE(other_file, 0) << "a file that is not the hand-over file";

    struct confinement_case {
        const char* name;
        int (*action)(const descriptors&);
        bool stopped;
        int other; // the descriptor the action may not write
    };
    const confinement_case cases[] = {
        {"open a file", opens_a_file, true, other_file},
        {"open an internet socket", opens_a_socket, true, other_file},
        {"run a program", runs_a_program, true, other_file},
        {"start a process", starts_a_process, true, other_file},
        {"signal another process", signals_another_process, true, other_file},
        {"name the socket's owner (F_SETOWN)", names_an_owner, true, other_file},
        {"name the signal for input (F_SETSIG)", names_a_signal, true, other_file},
        {"ask for signals on input (O_ASYNC)", asks_for_signals_on_input, true, other_file},
        {"take a lease (F_SETLEASE)", takes_a_lease, true, other_file},
        {"duplicate a descriptor (F_DUPFD)", duplicates_a_descriptor, true, other_file},
        {"allocate file space (fallocate)", allocates_file_space, true, other_file},
        {"write another file", writes_another_file, kWritesFiltered, other_file},
        {"write another file at an offset", writes_another_file_at_an_offset, true, other_file},
        {"truncate another file", truncates_another_file, true, other_file},
        {"send on another socket", sends_on_another_socket, true, others[0]},
        {"read, allocate, write the memory file, set flags, send", decodes_and_hands_over, false, other_file},
    };
    for (const confinement_case& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte is written per case so the hand-over case can read it. Cases that leave it
        // unread have it drained after they run.
        ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
        const descriptors fds = {pipe_ends[0], memory_file, sockets[1], c.other, getpid()};
        const int status = status_of_confined(c.action, fds);
        // This is an ASSERT because a child without its filter proves nothing about any case.
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 100) << "the kernel refused the filter";
        if (c.stopped) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == kConfinementSignal)
                << "expected the process ended by SIGSYS, got status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "expected a clean exit, got status " << status;
        }
        char drain[16];
        // The pipe is drained without blocking and then made blocking again, so the next child's
        // read waits for its byte instead of failing.
        fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
        while (read(pipe_ends[0], drain, sizeof drain) > 0) {
        }
        fcntl(pipe_ends[0], F_SETFL, 0);
        // This drains the byte the hand-over case sent on the link. The socket is left
        // non-blocking, so an empty socket ends the loop.
        fcntl(sockets[0], F_SETFL, O_NONBLOCK);
        while (recv(sockets[0], drain, sizeof drain, 0) > 0) {
        }
    }
    for (int fd : {pipe_ends[0], pipe_ends[1], sockets[0], sockets[1], others[0], others[1], memory_file, other_file}) {
        close(fd);
    }
}

namespace {

// The limits are 7 CPU seconds, 8 << 30 = 8589934592 bytes of address space and 1 << 20 = 1048576
// bytes of file size. They are compared as decimal strings with the child's limits file.
constexpr sandbox_limits kTestLimits = {7, std::uint64_t{8} << 30, std::uint64_t{1} << 20};

// This callback ignores its argument; sandbox_child receives it together with a null pointer.
sandbox_limits test_limits(void*)
{
    return kTestLimits;
}

// What the sandboxed child finds itself, one flag per bit of the byte it sends.
enum found_bit {
    stdin_quiet = 1,
    others_closed = 2,
};

// A line of /proc/PID/limits: the soft limit given in the column after its name.
std::string limit_line(pid_t pid, const std::string& name)
{
    const std::string limits = read_file("/proc/" + std::to_string(pid) + "/limits");
    const std::size_t at = limits.find(name);
    if (at == std::string::npos) {
        return "";
    }
    // If the line has no newline, find returns npos and substr keeps everything to the end of the
    // text.
    return limits.substr(at, limits.find('\n', at) - at);
}

std::string soft_limit(pid_t pid, const std::string& name)
{
    const std::string line = limit_line(pid, name);
    // The search starts just after the name and skips the padding, so a line like "Max cpu time
    // 7   7   seconds" yields "7", the soft column. An unlimited value yields "unlimited".
    const std::size_t start = line.find_first_not_of(' ', name.size());
    return start == std::string::npos ? "" : line.substr(start, line.find(' ', start) - start);
}

// The access mode of a descriptor of pid, from /proc/PID/fdinfo ("flags:" in octal).
int access_mode(pid_t pid, int fd)
{
    const std::string info = read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    const std::size_t at = info.find("flags:");
    if (at == std::string::npos) {
        return -1;
    }
    // The flags field follows "flags:" and is octal; masking with O_ACCMODE leaves O_RDONLY,
    // O_WRONLY or O_RDWR. A missing field gives -1.
    return static_cast<int>(std::strtol(info.c_str() + at + 6, nullptr, 8)) & O_ACCMODE;
}

} // namespace

TEST(Sandbox, EveryStepHoldsThePictureReadOnlyAndTheLimitsSet)
{
    scratch_dir dir;
    write_file("picture", "some bytes");
    // The picture is opened read-write, so a read-only descriptor at kSandboxPictureFd afterwards
    // can only come from sandbox_child.
    const int picture = open("picture", O_RDWR | O_CLOEXEC); // as "0<>picture" gives it
    ASSERT_GE(picture, 0);
    const int memory_file = memfd_create("sandbox-test", MFD_CLOEXEC);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const int parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        const sandbox_result result = sandbox_child(picture, memory_file, sockets[1], parent, test_limits, nullptr);
        if (result.step != sandbox_step::none) {
            // The exit code is 100 plus the failed step's number, so the status printed on failure
            // names the step.
            _exit(100 + static_cast<int>(result.step));
        }
        char found = 0;
        char byte;
        // A read of zero bytes means end of file, which reading /dev/null gives at once.
        if (read(STDIN_FILENO, &byte, 1) == 0) {
            found |= stdin_quiet; // /dev/null
        }
        // Only the descriptor right above the link is checked.
        if (fcntl(kSandboxLinkFd + 1, F_GETFD) < 0) {
            found |= others_closed;
        }
        send(kSandboxLinkFd, &found, 1, MSG_NOSIGNAL);
        // The child stays alive so its /proc entries can still be read; the parent ends it with
        // SIGKILL.
        for (;;) {
            const timespec second = {1, 0};
            nanosleep(&second, nullptr); // until the test has looked
        }
    }
    // Closing the parent's copy of the child's end means recv returns 0, instead of blocking, if
    // the child dies before sending.
    close(sockets[1]);
    char found = 0;
    const bool told = recv(sockets[0], &found, 1, 0) == 1;
    // All /proc readings are taken before the kill, because after waitpid the child's entries are
    // gone.
    const int picture_mode = access_mode(child, kSandboxPictureFd);
    const std::string cpu = soft_limit(child, "Max cpu time");
    const std::string address_space = soft_limit(child, "Max address space");
    const std::string file_size = soft_limit(child, "Max file size");
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(told) << "the child got through every step (ended with status " << status << ")";
    EXPECT_EQ(picture_mode, O_RDONLY) << "the picture descriptor reopened read-only";
    EXPECT_EQ(cpu, std::to_string(kTestLimits.cpu_seconds)) << "the CPU budget set";
    // The address-space limit is checked only in builds without the address sanitizer.
    if (kWritesFiltered) {
        EXPECT_EQ(address_space, std::to_string(kTestLimits.address_space)) << "the address space bounded";
    }
    EXPECT_EQ(file_size, std::to_string(kTestLimits.file_size)) << "the memory file bounded";
    EXPECT_TRUE(found & stdin_quiet) << "standard input is /dev/null";
    EXPECT_TRUE(found & others_closed) << "no descriptor above the link";
    EXPECT_EQ(read_file("picture"), "some bytes") << "the picture untouched";
    for (int fd : {picture, memory_file, sockets[0]}) {
        close(fd);
    }
}

TEST(Sandbox, TheMemoryFileCannotGrowPastItsBound)
{
    const int memory_file = memfd_create("sandbox-test", MFD_CLOEXEC);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        if (sandbox_child(pipe_ends[0], memory_file, sockets[1], parent, test_limits, nullptr).step
            != sandbox_step::none) {
            _exit(100);
        }
        // Within the bound, then past it.
        if (ftruncate(kSandboxFileFd, static_cast<off_t>(kTestLimits.file_size)) != 0) {
            _exit(1);
        }
        const int past = ftruncate(kSandboxFileFd, static_cast<off_t>(kTestLimits.file_size) + 1);
        // Exit codes 2 and 3 both count as failures; only death by the signal passes.
        _exit(past == 0 ? 2 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == kFileBoundSignal)
        << "expected the child ended by SIGXFSZ past the bound, got status " << status;
    for (int fd : {memory_file, sockets[0], sockets[1], pipe_ends[0], pipe_ends[1]}) {
        close(fd);
    }
}

// SPDX-License-Identifier: MIT
// The decoder's sandbox steps and its system-call filter, built with
// libseccomp. Everything the filter does not list kills the process. A few
// calls that libraries make out of habit (stat of a path) fail with EPERM
// instead, since failing them is harmless.
#include "decoder/sandbox.h"

#include <seccomp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Calls the decoders, the allocator and the hand-over need, on any argument:
// they act only on memory, on reading, or on the process itself.
const int kAllowed[] = {
    SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(preadv), SCMP_SYS(lseek),
    SCMP_SYS(fstat), SCMP_SYS(close),
    SCMP_SYS(recvfrom), SCMP_SYS(poll), SCMP_SYS(ppoll),
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise),
    SCMP_SYS(mprotect),
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getrandom), SCMP_SYS(sysinfo), SCMP_SYS(uname),
    SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
    SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
    SCMP_SYS(exit), SCMP_SYS(exit_group),
};

// Calls that write, allowed only on the hand-over memory file (and, for the
// sequential ones, on descriptors 1 and 2, which are /dev/null: libraries
// print their warnings there).
const int kWritesToConsole[] = {SCMP_SYS(write), SCMP_SYS(writev)};
const int kWritesToFileOnly[] = {SCMP_SYS(pwrite64), SCMP_SYS(pwritev), SCMP_SYS(ftruncate)};

// fcntl commands decoding needs: reading and setting the close-on-exec flag
// and the status flags. Nothing that names an owner, a signal or a lease.
const int kFcntlAllowed[] = {F_GETFD, F_SETFD, F_GETFL};

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtime tests whether memory is readable by writing it into
// a pipe of its own (when a thread starts, for one): only in that build.
const int kSanitizerAllowed[] = {SCMP_SYS(pipe2), SCMP_SYS(pipe), SCMP_SYS(write), SCMP_SYS(writev)};
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Calls that fail harmlessly: a path's status tells the decoder nothing it needs.
const int kRefused[] = {SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(stat), SCMP_SYS(lstat),
                        SCMP_SYS(clone3)};

// glibc keeps the first two real-time signals (32 and 33) for its threads.
constexpr int kFirstLibrarySignal = 32;
constexpr int kLastLibrarySignal = 33;

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

sandbox_result failed(sandbox_step step, int error)
{
    return {step, error};
}

constexpr sandbox_result kHeld = {sandbox_step::none, 0};

// Ends this process when the tool ends, however it ends. The tool may have
// ended between fork and this call, so that is checked after it.
sandbox_result die_with(int parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return failed(sandbox_step::parent_death, errno);
    }
    if (getppid() != parent) {
        _exit(kDecoderExitToolGone);
    }
    return kHeld;
}

// Moves the three descriptors to 3, 4 and 5, puts /dev/null on 0, 1 and 2,
// and closes every other descriptor the tool had.
sandbox_result keep_own_descriptors(int picture, int file, int link)
{
    constexpr int kAboveOwn = 10;
    const int moved[3] = {fcntl(picture, F_DUPFD, kAboveOwn), fcntl(file, F_DUPFD, kAboveOwn),
                          fcntl(link, F_DUPFD, kAboveOwn)};
    if (moved[0] < 0 || moved[1] < 0 || moved[2] < 0 || dup2(moved[0], kSandboxPictureFd) < 0
        || dup2(moved[1], kSandboxFileFd) < 0 || dup2(moved[2], kSandboxLinkFd) < 0) {
        return failed(sandbox_step::descriptors, errno);
    }
    const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet < 0 || dup2(quiet, STDIN_FILENO) < 0 || dup2(quiet, STDOUT_FILENO) < 0
        || dup2(quiet, STDERR_FILENO) < 0) {
        return failed(sandbox_step::descriptors, errno);
    }
    if (close_range(kSandboxLinkFd + 1, ~0U, 0) != 0) {
        return failed(sandbox_step::descriptors, errno);
    }
    return kHeld;
}

// The picture descriptor as the tool got it may be open for writing (as
// standard input can be, "0<>file"): open the same file again, read-only,
// in its place. A socket cannot be reopened; the filter keeps writes off it.
sandbox_result make_picture_read_only()
{
    const int flags = fcntl(kSandboxPictureFd, F_GETFL);
    if (flags < 0) {
        return failed(sandbox_step::read_only, errno);
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        return kHeld;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", kSandboxPictureFd);
    // Without blocking: a FIFO with no writer would wait for one here.
    const int reopened = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reopened < 0) {
        if (errno == ENXIO) {
            return kHeld; // a socket
        }
        return failed(sandbox_step::read_only, errno);
    }
    if (dup2(reopened, kSandboxPictureFd) < 0) {
        return failed(sandbox_step::read_only, errno);
    }
    close(reopened);
    return kHeld;
}

rlim_t lower_of(rlim_t a, rlim_t b)
{
    if (a == RLIM_INFINITY) {
        return b;
    }
    if (b == RLIM_INFINITY) {
        return a;
    }
    return a < b ? a : b;
}

// Lowers a limit's soft and hard values to soft and hard, keeping any lower
// value already in place (a user's ulimit still holds in the decoder).
bool lower_limit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit current;
    if (getrlimit(resource, &current) != 0) {
        return false;
    }
    const rlim_t new_hard = lower_of(current.rlim_max, hard);
    const rlimit wanted = {lower_of(lower_of(current.rlim_cur, soft), new_hard), new_hard};
    return setrlimit(resource, &wanted) == 0;
}

sandbox_result set_limits(const sandbox_limits& limits)
{
    // The soft limit sends SIGXCPU; the hard one, a second later, SIGKILL.
    if (!lower_limit(RLIMIT_CPU, limits.cpu_seconds, static_cast<rlim_t>(limits.cpu_seconds) + 1)) {
        return failed(sandbox_step::cpu_limit, errno);
    }
    // A decoder that crashes or overruns leaves no core file in the user's
    // folder (nor its memory, the picture, in a core handler's hands).
    if (!lower_limit(RLIMIT_CORE, 0, 0)) {
        return failed(sandbox_step::core_limit, errno);
    }
    if (prctl(PR_SET_DUMPABLE, 0) != 0) {
        return failed(sandbox_step::not_dumpable, errno);
    }
    // AddressSanitizer reserves terabytes of address space for its shadow
    // memory, so its builds leave the address space unbounded.
    if (!kSanitizerBuild && limits.address_space != 0
        && !lower_limit(RLIMIT_AS, limits.address_space, limits.address_space)) {
        return failed(sandbox_step::address_space, errno);
    }
    if (!lower_limit(RLIMIT_FSIZE, limits.file_size, limits.file_size)) {
        return failed(sandbox_step::file_size, errno);
    }
    return kHeld;
}

int add_rules(scmp_filter_ctx filter, int file, int link)
{
    int rc = 0;
    for (int call : kAllowed) {
        if (rc == 0) {
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
        }
    }
#if defined(__SANITIZE_ADDRESS__)
    for (int call : kSanitizerAllowed) {
        if (rc == 0) {
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
        }
    }
#endif
    const int console[] = {kStandardOutput, kStandardError, file};
    for (int call : kWritesToConsole) {
        for (int fd : console) {
            if (rc == 0 && !kSanitizerBuild) {
                rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                      SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd)));
            }
        }
    }
    for (int call : kWritesToFileOnly) {
        if (rc == 0) {
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                  SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(file)));
        }
    }
    // Messages go out on the socket pair only.
    if (rc == 0) {
        rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(sendto), 1,
                              SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(link)));
    }
    for (int command : kFcntlAllowed) {
        if (rc == 0) {
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                  SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command)));
        }
    }
    // Status flags, but never O_ASYNC: with it the kernel signals the
    // descriptor's owner, whoever that is, when data arrives.
    if (rc == 0) {
        rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 2, SCMP_A1(SCMP_CMP_EQ, F_SETFL),
                              SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0));
    }
    for (int call : kRefused) {
        if (rc == 0) {
            rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(call == SCMP_SYS(clone3) ? ENOSYS : EPERM), call, 0);
        }
    }
    // Threads, never processes: clone only with CLONE_THREAD.
    if (rc == 0) {
        rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    }
    // The C library's own real-time signals, whose handlers it installs when
    // it starts the census's second thread; no other handler may change.
    for (int internal = kFirstLibrarySignal; internal <= kLastLibrarySignal; ++internal) {
        if (rc == 0) {
            rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(rt_sigaction), 1,
                                  SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(internal)));
        }
    }
    // Signals only to itself: abort() and a failed assertion still end it as a crash.
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    if (rc == 0) {
        rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    }
    if (rc == 0) {
        rc = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    }
    return rc;
}

} // namespace

bool sandbox_failure_is_fatal(const sandbox_result& result)
{
    switch (result.step) {
    case sandbox_step::none:
    case sandbox_step::no_new_privs:
    case sandbox_step::filter_setup:
    case sandbox_step::filter_load:
        return false;
    default:
        return true;
    }
}

sandbox_result sandbox_filter(int file, int link)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return failed(sandbox_step::no_new_privs, errno);
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (filter == nullptr) {
        return failed(sandbox_step::filter_setup, 0);
    }
    int rc = add_rules(filter, file, link);
    if (rc != 0) {
        seccomp_release(filter);
        return failed(sandbox_step::filter_setup, -rc);
    }
    rc = seccomp_load(filter);
    seccomp_release(filter);
    if (rc != 0) {
        return failed(sandbox_step::filter_load, -rc);
    }
    return kHeld;
}

sandbox_result sandbox_child(int picture, int file, int link, int parent, sandbox_limits (*prepare)(void* context),
                             void* context)
{
    sandbox_result result = die_with(parent);
    if (result.step == sandbox_step::none) {
        result = keep_own_descriptors(picture, file, link);
    }
    if (result.step == sandbox_step::none) {
        result = make_picture_read_only();
    }
    if (result.step != sandbox_step::none) {
        return result;
    }
    const sandbox_limits limits = prepare(context);
    result = set_limits(limits);
    if (result.step != sandbox_step::none) {
        return result;
    }
    return sandbox_filter(kSandboxFileFd, kSandboxLinkFd);
}

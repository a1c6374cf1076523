// SPDX-License-Identifier: MIT
// Replacing a file whole or not at all: what stands at the path afterwards,
// what the linked file holds, the reasons given, and that no temporary file is
// left behind, for each kind of thing in the way and each way writing fails.
#include "sys/replace_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests replace_file and replace_file_named, which write content through a content_writer into a
// temporary file and put it at the path only if everything succeeds. Each case runs in a fresh
// scratch_dir, so folder_entries shows exactly what a call left behind. The tests check that the
// path becomes a regular file with the new content, that a linked file is not written through, and
// that permissions come from the old file or the umask. They also check that reserved room is
// given back and that a failure changes nothing and gives a strerror-style reason. Long names get
// temporary names within 255 bytes, and a signal mid-write leaves no temporary file.
constexpr char kTarget[] = "out.dat";

// The names are sorted so that before-and-after lists compare equal whatever order readdir uses.
// "." and ".." are dropped, and an unreadable folder gives an empty list.
std::vector<std::string> folder_entries()
{
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    if (dir == nullptr) {
        return names;
    }
    for (dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The lambda holds its own copy of content, so it stays valid after the argument is gone. It
// succeeds only if fwrite took every byte, and it never sets why.
content_writer writes(const std::string& content)
{
    return [content](std::FILE* out, std::string*) {
        return std::fwrite(content.data(), 1, content.size(), out) == content.size();
    };
}

// The result keeps the setuid, setgid and sticky bits as well as the permissions. lstat reads a
// link's own mode, and a missing path gives 0.
mode_t mode_of(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace

TEST(ReplaceFile, WritesNewFilesAndReplacesFilesAndLinksThemselves)
{
    struct replace_case {
        const char* name;
        void (*prepare)();
        mode_t mode_after; // 0: 0666 less the umask
    };
    const replace_case cases[] = {
        {"no file yet", [] {}, 0},
        {"an earlier, longer file", [] { write_file(kTarget, std::string(10000, 'o')); }, 0},
        {"an earlier file with its own permissions",
         [] {
             // 0640 differs from the 0644 the umask produces, so a kept mode can be told apart
             // from a fresh one.
             write_file(kTarget, "old");
             chmod(kTarget, 0640);
         },
         0640},
        {"a link to a file elsewhere",
         [] {
             // The link must be replaced by a regular file, and linked.dat must still hold
             // "precious" afterwards.
             write_file("linked.dat", "precious");
             ASSERT_EQ(symlink("linked.dat", kTarget), 0);
         },
         0},
        {"a dangling link", [] { ASSERT_EQ(symlink("nowhere/at/all", kTarget), 0); }, 0},
    };
    // A mask of 022 turns 0666 into 0644, the mode expected when mode_after is 0. The previous
    // mask is restored after the loop.
    const mode_t mask = umask(022);
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case means the entry check below sees only what this case made.
        scratch_dir dir;
        c.prepare();
        std::string why;
        EXPECT_TRUE(replace_file(kTarget, writes("new content"), &why)) << "replaced; reason given: " << why;
        EXPECT_EQ(read_file(kTarget), "new content") << "the path holds the new content";
        struct stat info;
        ASSERT_EQ(lstat(kTarget, &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "the path holds a regular file, not a link";
        EXPECT_EQ(mode_of(kTarget), c.mode_after != 0 ? c.mode_after : 0644) << "permission bits";
        // Only the link case creates linked.dat, so only that case checks it.
        if (file_exists("linked.dat")) {
            EXPECT_EQ(read_file("linked.dat"), "precious") << "the linked file is not written through";
        }
        for (const std::string& name : folder_entries()) {
            EXPECT_TRUE(name == kTarget || name == "linked.dat") << "left behind: " << name;
        }
    }
    umask(mask);
}

// A foreseen size only reserves room: the file holds what was written, and
// room reserved past a shorter content is given back, whichever way the
// temporary file is made.
TEST(ReplaceFile, AForeseenSizeReservesRoomButTheContentDecides)
{
    const std::string content(100000, 'c');
    // 64 MiB is far past the 100000-byte content, so room reserved for it and not given back would
    // break the 1 MiB bound below.
    constexpr std::uint64_t kFarTooLarge = std::uint64_t{64} << 20;
    struct size_case {
        const char* name;
        std::uint64_t expected_bytes;
    };
    const size_case cases[] = {
        {"no foresight", 0},
        {"the exact size", content.size()},
        {"too small", 10},
        {"far too large", kFarTooLarge},
    };
    for (const size_case& c : cases) {
        // Both the unnamed and the named temporary file must give the same result for the same
        // foresight.
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", named temporary file" : ", unnamed temporary file"));
            scratch_dir dir;
            write_file(kTarget, "old");
            std::string why;
            const bool replaced = named ? replace_file_named(kTarget, writes(content), &why, c.expected_bytes)
                                        : replace_file(kTarget, writes(content), &why, c.expected_bytes);
            EXPECT_TRUE(replaced) << "replaced; reason given: " << why;
            EXPECT_EQ(read_file(kTarget), content) << "the file holds exactly what was written";
            struct stat info;
            ASSERT_EQ(stat(kTarget, &info), 0);
            // st_blocks counts 512-byte units. 100000 bytes need about 196 blocks, well under the
            // 2048 that make 1 MiB, while a kept 64 MiB reservation would be far above that.
            EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, std::uint64_t{1} << 20)
                << "room reserved past the content's end is given back";
            for (const std::string& name : folder_entries()) {
                EXPECT_EQ(name, kTarget) << "left behind";
            }
        }
    }
}

TEST(ReplaceFile, LeavesWhatIsInTheWayAloneAndSaysWhy)
{
    struct refuse_case {
        const char* name;
        const char* path;
        void (*prepare)();
        content_writer write;
        const char* why;
    };
    const refuse_case cases[] = {
        {"a directory in the file's place", kTarget, [] { ASSERT_EQ(mkdir(kTarget, 0755), 0); }, writes("x"),
         "Is a directory"},
        {"a FIFO in the file's place", kTarget, [] { ASSERT_EQ(mkfifo(kTarget, 0644), 0); }, writes("x"),
         "not a regular file"},
        {"a folder that does not exist", "no/such/folder/out.dat", [] {}, writes("x"),
         "No such file or directory"},
        {"a writer that gives up", kTarget, [] { write_file(kTarget, "earlier"); },
         [](std::FILE* out, std::string* why) {
             // Part of the content is written before the writer fails, so the earlier file staying
             // unchanged shows the partial temporary was thrown away.
             std::fputs("half of it", out);
             *why = "the writer gave up";
             return false;
         },
         "the writer gave up"},
        {"a write the file-size limit stops", kTarget, [] { write_file(kTarget, "earlier"); },
         writes(std::string(1 << 20, 'w')), "File too large"},
    };
    // The size limit makes writes past it fail instead of raising SIGXFSZ.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit limit_before = {};
    // The current limit is saved so the one case that lowers it can restore it straight after its
    // call.
    getrlimit(RLIMIT_FSIZE, &limit_before);
    for (const refuse_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        c.prepare();
        const std::vector<std::string> before = folder_entries();
        struct stat info;
        // Content is read only from a regular file, because reading the FIFO would block. Empty
        // content skips the final comparison.
        const bool regular = lstat(c.path, &info) == 0 && S_ISREG(info.st_mode);
        const std::string content_before = regular ? read_file(c.path) : "";
        // The limited case is picked by its name, so renaming it would leave the limit unset and
        // the write unbounded.
        const bool limited = std::string(c.name).find("size limit") != std::string::npos;
        if (limited) {
            rlimit small = limit_before;
            // 64 KiB is far below the 1 MiB (1 << 20 bytes) that writer produces, so the write
            // fails partway through.
            small.rlim_cur = 64 * 1024;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        std::string why;
        const bool replaced = replace_file(c.path, c.write, &why);
        if (limited) {
            // The limit is restored at once, so the checks below and later cases run without it.
            setrlimit(RLIMIT_FSIZE, &limit_before);
        }
        EXPECT_FALSE(replaced) << "nothing replaced";
        EXPECT_EQ(why, c.why) << "the reason";
        EXPECT_EQ(folder_entries(), before) << "no temporary file left, nothing else added or removed";
        if (!content_before.empty()) {
            EXPECT_EQ(read_file(c.path), content_before) << "the earlier file is untouched";
        }
    }
    // The limit was already restored in each case, so only the signal disposition is put back
    // here.
    sigaction(SIGXFSZ, &previous, nullptr);
}

TEST(ReplaceFile, KeepsAFileTheUserMayNotWrite)
{
    scratch_dir dir;
    write_file(kTarget, "read-only");
    ASSERT_EQ(chmod(kTarget, 0444), 0);
    // access with W_OK succeeds for root despite mode 0444, and then the refusal cannot be
    // observed.
    if (access(kTarget, W_OK) == 0) {
        GTEST_SKIP() << "this user may write any file (root)";
    }
    std::string why;
    EXPECT_FALSE(replace_file(kTarget, writes("new"), &why)) << "a read-only file is not replaced";
    EXPECT_EQ(why, "Permission denied") << "the reason";
    EXPECT_EQ(read_file(kTarget), "read-only") << "its content stays";
}

TEST(ReplaceFile, TemporaryNamesStayWithinTheNameLimit)
{
    const std::string longest(250, 'n');
    // The pattern is the last path component plus ".XXXXXX", seven bytes. For a 250-byte name, 250
    // + 7 = 257 exceeds 255, so the name is cut to 248 bytes and 248 + 7 = 255.
    EXPECT_EQ(temporary_pattern("out.dat"), "out.dat.XXXXXX") << "a short name keeps all of itself";
    EXPECT_EQ(temporary_pattern("a/b/out.dat"), "out.dat.XXXXXX") << "only the last part counts";
    EXPECT_EQ(temporary_pattern(longest.c_str()).size(), 255u) << "a 250-byte name is shortened to fit 255";
    EXPECT_EQ(temporary_pattern(longest.c_str()), std::string(248, 'n') + ".XXXXXX") << "shortened at its end";

    // A 248-byte name fits exactly with the suffix, while 249 and 250 bytes need shortening. Each
    // name on its own is still a valid file name.
    const std::vector<std::string> names = {longest.substr(0, 248), longest.substr(0, 249), longest};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        for (int named = 0; named < 2; ++named) {
            scratch_dir dir;
            write_file(name, "earlier"); // replaced, so a temporary name is needed either way
            std::string why;
            const bool replaced = named == 1 ? replace_file_named(name.c_str(), writes("new"), &why)
                                             : replace_file(name.c_str(), writes("new"), &why);
            EXPECT_TRUE(replaced) << (named == 1 ? "named" : "unnamed") << " temporary; reason given: " << why;
            EXPECT_EQ(read_file(name), "new") << "the long name holds the new content";
            EXPECT_EQ(folder_entries(), std::vector<std::string>{name}) << "nothing else left";
        }
    }
}

TEST(ReplaceFile, ASignalOrAKillWhileWritingLeavesNoTemporaryFile)
{
    struct signal_case {
        const char* name;
        bool named;
        int sig;
    };
    const signal_case cases[] = {
        {"SIGKILL into the unnamed file", false, SIGKILL},
        {"SIGTERM into the unnamed file", false, SIGTERM},
        {"SIGINT into the named file", true, SIGINT},
        {"SIGTERM into the named file", true, SIGTERM},
        {"SIGHUP into the named file", true, SIGHUP},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        write_file(kTarget, "earlier");
        const child_run run = run_in_child(
            [&c] {
                // The writer flushes half the content into the temporary file, then raises the
                // signal before it returns, so the process dies in the middle of the replacement.
                const content_writer dies = [&c](std::FILE* out, std::string*) {
                    std::fputs("half of it", out);
                    std::fflush(out);
                    raise(c.sig);
                    return true;
                };
                std::string why;
                if (c.named) {
                    replace_file_named(kTarget, dies, &why);
                } else {
                    replace_file(kTarget, dies, &why);
                }
            },
            10);
        // exited is false only when the child was ended by a signal, and the signal reported must
        // be the one raised.
        EXPECT_FALSE(run.exited) << "the child ends by the signal";
        EXPECT_EQ(run.signal, c.sig) << "the signal it was sent";
        // SIGKILL can be neither caught nor delayed, so in the unnamed cases no visible name may
        // exist before the file is linked in.
        EXPECT_EQ(folder_entries(), std::vector<std::string>{kTarget}) << "no temporary file left";
        if (c.named) {
            // Held back until the rename: the signal ends the process after it.
            EXPECT_EQ(read_file(kTarget), "half of it") << "the file was replaced before the signal took effect";
        } else {
            EXPECT_EQ(read_file(kTarget), "earlier")
                << "the earlier file stays: the signal ended the process before anything was linked";
        }
    }
}

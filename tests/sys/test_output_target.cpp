// SPDX-License-Identifier: MIT
// Named outputs: which kind of target each thing at a path makes, which two
// names are the same file, and what writing into each kind does (standard
// output in order after what it holds, a FIFO with and without a reader, a
// full device, a link that must not be replaced).
#include "sys/output_target.h"
#include "sys/output_streams.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

content_writer writes(const std::string& content)
{
    return [content](std::FILE* out, std::string*) {
        return std::fwrite(content.data(), 1, content.size(), out) == content.size();
    };
}

const char* kind_name(target_kind kind)
{
    switch (kind) {
    case target_kind::standard_output:
        return "standard output";
    case target_kind::stream:
        return "stream";
    case target_kind::file:
        return "file";
    case target_kind::refused:
        return "refused";
    }
    return "?";
}

} // namespace

TEST(OutputTarget, EachThingAtThePathMakesItsKind)
{
    struct kind_case {
        const char* name;
        const char* path;
        void (*prepare)();
        target_kind kind;
    };
    const kind_case cases[] = {
        {"a dash", "-", [] {}, target_kind::standard_output},
        {"nothing there yet", "new.bmp", [] {}, target_kind::file},
        {"a regular file", "old.bmp", [] { write_file("old.bmp", "old"); }, target_kind::file},
        {"a link to a regular file", "link.bmp",
         [] {
             write_file("old.bmp", "old");
             ASSERT_EQ(symlink("old.bmp", "link.bmp"), 0);
         },
         target_kind::file},
        {"a dangling link", "link.bmp", [] { ASSERT_EQ(symlink("nowhere", "link.bmp"), 0); }, target_kind::file},
        {"a FIFO", "fifo", [] { ASSERT_EQ(mkfifo("fifo", 0600), 0); }, target_kind::stream},
        {"a link to a FIFO", "link", [] {
             ASSERT_EQ(mkfifo("fifo", 0600), 0);
             ASSERT_EQ(symlink("fifo", "link"), 0);
         },
         target_kind::stream},
        {"a character device", "/dev/null", [] {}, target_kind::stream},
        {"a link to a folder", "link", [] {
             ASSERT_EQ(mkdir("folder", 0700), 0);
             ASSERT_EQ(symlink("folder", "link"), 0);
         },
         target_kind::refused},
        {"a link to standard output's file", "link",
         [] {
             // Descriptor 1 on a regular file, as "> file" makes it.
             const int fd = open("captured", O_WRONLY | O_CREAT | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(dup2(fd, STDOUT_FILENO), STDOUT_FILENO);
             close(fd);
             ASSERT_EQ(symlink("/proc/self/fd/1", "link"), 0);
         },
         target_kind::standard_output},
        {"a link to standard output's socket", "link",
         [] {
             int ends[2];
             ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
             ASSERT_EQ(dup2(ends[0], STDOUT_FILENO), STDOUT_FILENO);
             ASSERT_EQ(symlink("/proc/self/fd/1", "link"), 0);
         },
         target_kind::standard_output},
    };
    for (const kind_case& c : cases) {
        scratch_dir dir;
        // In a child: one case moves descriptor 1.
        const child_run run = run_in_child(
            [&c] {
                c.prepare();
                const output_target target = find_output_target(c.path);
                std::fprintf(stderr, "%s", kind_name(target.kind));
            },
            10);
        EXPECT_EQ(run.err, kind_name(c.kind)) << c.name;
        struct stat info;
        if (lstat("link", &info) == 0) {
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.name << ": the link stays a link";
        }
    }
}

TEST(OutputTarget, SameFileByInodeOrByFolderAndName)
{
    scratch_dir dir;
    write_file("pic.png", "picture");
    ASSERT_EQ(link("pic.png", "hard.png"), 0);
    ASSERT_EQ(symlink("pic.png", "soft.png"), 0);
    ASSERT_EQ(mkdir("sub", 0700), 0);
    ASSERT_EQ(symlink("sub", "via"), 0);
    struct same_case {
        const char* output;
        const char* other; // an input
        bool same;
    };
    const same_case cases[] = {
        {"pic.png", "pic.png", true},
        {"./pic.png", "pic.png", true},
        {"hard.png", "pic.png", true},       // another name of the same inode
        {"pic.png", "soft.png", true},       // the picture read through a link is replaced
        {"soft.png", "pic.png", false},      // the link is replaced itself; the picture stays
        {"new.bmp", "./new.bmp", true},      // neither exists: folder and name
        {"sub/new.bmp", "via/new.bmp", true}, // the folder resolved through its link
        {"sub/new.bmp", "new.bmp", false},
        {"new.bmp", "pic.png", false},
        {"/dev/null", "/dev/null", false},   // a device is shared freely
        {"-", "pic.png", false},
    };
    for (const same_case& c : cases) {
        EXPECT_EQ(same_file(find_output_target(c.output), input_identity(c.other)), c.same)
            << c.output << " against " << c.other;
    }
    EXPECT_TRUE(same_output(find_output_target("-"), find_output_target("-"))) << "standard output twice";
    EXPECT_FALSE(same_output(find_output_target("-"), find_output_target("new.bmp"))) << "a file and standard output";
    EXPECT_TRUE(same_output(find_output_target("./c.bmp"), find_output_target("c.bmp"))) << "one name spelled twice";
    EXPECT_FALSE(same_output(find_output_target("/dev/null"), find_output_target("/dev/null"))) << "a device twice";
}

TEST(OutputTarget, WritesIntoEachKind)
{
    scratch_dir dir;
    std::string why;

    // A FIFO without a reader: refused at once, nothing waits.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    EXPECT_FALSE(write_output(find_output_target("fifo"), writes("palette"), &why)) << "no reader: not written";
    EXPECT_EQ(why, "no process is reading the FIFO") << "the reason";

    // With a reader, the content arrives whole and the FIFO stays.
    std::string received;
    std::thread reader([&received] {
        const int fd = open("fifo", O_RDONLY);
        char buffer[256];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
        close(fd);
    });
    bool written = false;
    for (int attempt = 0; attempt < 200 && !written; ++attempt) { // until the reader has opened its end
        why.clear();
        written = write_output(find_output_target("fifo"), writes("palette"), &why);
        if (!written) {
            usleep(10000);
        }
    }
    reader.join();
    EXPECT_TRUE(written) << "written into the FIFO; reason given: " << why;
    EXPECT_EQ(received, "palette") << "the reader got the content";
    struct stat info;
    ASSERT_EQ(lstat("fifo", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is still a FIFO";

    why.clear();
    EXPECT_FALSE(write_output(find_output_target("/dev/full"), writes("chart"), &why)) << "a full device fails";
    EXPECT_EQ(why, "No space left on device") << "the reason";

    ASSERT_EQ(mkdir("folder", 0700), 0);
    ASSERT_EQ(symlink("folder", "link"), 0);
    why.clear();
    EXPECT_FALSE(write_output(find_output_target("link"), writes("chart"), &why)) << "a link to a folder";
    EXPECT_EQ(why, "Is a directory") << "the reason";
    ASSERT_EQ(lstat("link", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link to a folder is left alone";
}

TEST(OutputTarget, StandardOutputIsWrittenAfterWhatItHolds)
{
    scratch_dir dir;
    const child_run run = run_in_child(
        [] {
            std::fputs("listing\n", listing_stream());
            std::string why;
            // Seeks back as SDL's BMP writer does: a stream cannot, memory can.
            const content_writer seeks = [](std::FILE* out, std::string*) {
                std::fputs("XXXX body", out);
                std::fseek(out, 0, SEEK_SET);
                std::fputs("head", out);
                std::fseek(out, 0, SEEK_END);
                return std::ferror(out) == 0;
            };
            if (!write_output(find_output_target("-"), seeks, &why)) {
                std::fprintf(stderr, "%s", why.c_str());
            }
            std::fputs("\nafter\n", stdout);
        },
        10);
    EXPECT_EQ(run.out, "listing\nhead body\nafter\n") << "in order, with the sought-back part in place";
    EXPECT_EQ(run.err, "") << "no failure";
}

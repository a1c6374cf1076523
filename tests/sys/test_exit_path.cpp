// SPDX-License-Identifier: MIT
// The one way out: cleanups registered once, run once, latest first, whether
// the run ends by run_cleanups, by a fatal _Exit after them, or by returning
// from main. Each case runs in a child process, since the list lasts for the
// process.
#include "sys/exit_path.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void first_cleanup()
{
    std::fputs("first ", stdout);
    std::fflush(stdout);
}

void second_cleanup()
{
    std::fputs("second ", stdout);
    std::fflush(stdout);
}

} // namespace

TEST(ExitPath, CleanupsRunOnceLatestFirstOnEveryWayOut)
{
    struct way_out {
        const char* name;
        std::function<void()> body;
        int status;
    };
    const way_out ways[] = {
        {"run_cleanups twice, then exit",
         [] {
             at_exit(first_cleanup);
             at_exit(second_cleanup);
             at_exit(first_cleanup); // already there: no second entry
             run_cleanups();
             run_cleanups();
             std::exit(0);
         },
         0},
        {"run_cleanups before a fatal _Exit, which skips atexit", [] {
             at_exit(first_cleanup);
             at_exit(second_cleanup);
             run_cleanups();
             std::_Exit(kFailureStatus);
         },
         kFailureStatus},
        {"a plain exit, as returning from main does", [] {
             at_exit(first_cleanup);
             at_exit(second_cleanup);
             std::exit(kUnwrittenStatus);
         },
         kUnwrittenStatus},
    };
    for (const way_out& w : ways) {
        const child_run run = run_in_child(w.body, 10);
        EXPECT_TRUE(run.exited) << w.name << ": the child exits";
        EXPECT_EQ(run.status, w.status) << w.name << ": the status asked for";
        EXPECT_EQ(run.out, "second first ") << w.name << ": each cleanup once, latest first";
    }
}

// SPDX-License-Identifier: MIT
// A short fixed list of cleanups, run from run_cleanups or from the C
// library's atexit, each at most once.
#include "sys/exit_path.h"

#include <cstdlib>

namespace {

constexpr int kMostCleanups = 8;
void (*cleanups[kMostCleanups])();
int registered;
bool hooked;

} // namespace

void at_exit(void (*cleanup)())
{
    for (int i = 0; i < registered; ++i) {
        if (cleanups[i] == cleanup) {
            return;
        }
    }
    if (registered == kMostCleanups) {
        std::abort(); // a fixed list of the program's own cleanups: more is a mistake
    }
    cleanups[registered++] = cleanup;
    if (!hooked) {
        hooked = true;
        std::atexit(run_cleanups);
    }
}

void run_cleanups()
{
    while (registered > 0) {
        void (*cleanup)() = cleanups[--registered];
        cleanup();
    }
}

// SPDX-License-Identifier: MIT
// One sig_atomic_t shared by the handler that notes and the code that looks.
#include "sys/stop_signal.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t noted;
} // namespace

void note_stop_signal(int sig)
{
    noted = sig;
}

int stop_signal()
{
    return noted;
}

void clear_stop_signal()
{
    noted = 0;
}

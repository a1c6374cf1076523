// SPDX-License-Identifier: MIT
// The one way out of the process: cleanups registered once (shutting SDL
// down, which alone gives a full-screen desktop its video mode back) and run
// once, latest first, whichever way the run ends. What is printed on the way
// out, and the status, are the caller's.
#ifndef OMBRIX_EXIT_PATH_H
#define OMBRIX_EXIT_PATH_H

#include "sys/exit_status.h"

// Registers cleanup to run when the run ends: by run_cleanups, by returning
// from main or by exit. Registering the same function again changes nothing.
void at_exit(void (*cleanup)());

// Runs every registered cleanup that has not run yet, latest first. A fatal
// exit that skips the C library's atexit (std::_Exit) calls it first.
void run_cleanups();

#endif

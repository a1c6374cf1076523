// SPDX-License-Identifier: MIT
// A request to stop (SIGINT, SIGTERM) that a signal handler has noted, for
// long output to look at between its blocks so the run can end within a
// block. Installing the handler, and ending the run, are the caller's.
#ifndef OMBRIX_STOP_SIGNAL_H
#define OMBRIX_STOP_SIGNAL_H

// Notes sig as a request to stop. Safe to call from a signal handler.
void note_stop_signal(int sig);

// The signal noted since the last clear_stop_signal, or 0.
int stop_signal();

void clear_stop_signal();

#endif

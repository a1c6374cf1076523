// SPDX-License-Identifier: MIT
// The statuses the process ends with, in one list for every part of the tool.
// Which step ends with which status is left to the run sequence.
#ifndef OMBRIX_EXIT_STATUS_H
#define OMBRIX_EXIT_STATUS_H

enum exit_status : int {
    kSuccessStatus = 0,
    kUnwrittenStatus = 1,   // a file or a stream could not be written
    kUsageStatus = 2,       // an unknown option, a missing file name, outputs that clash
    kSignalStatusBase = 128, // ended by signal N: 128 + N
    kFailureStatus = 255,   // no picture, an unloadable one, no memory for the colours
};

#endif

// SPDX-License-Identifier: MIT
// Text from outside (a file name) made safe to print inside one log line:
// control characters and bytes that are not UTF-8 are shown escaped, so a name
// cannot end the line, forge another one or start a terminal sequence.
// Printable UTF-8 passes unchanged.
#ifndef OMBRIX_PRINTABLE_TEXT_H
#define OMBRIX_PRINTABLE_TEXT_H

#include <string>

// "\n", "\r", "\t", "\e" for their characters; "\xNN" for the other bytes below
// 32, for 127, for each byte of a C1 control character (U+0080 to U+009F) and
// for each byte that does not belong to a well-formed UTF-8 sequence (a stray
// 0xFF, 0xFE or 0x9B, an overlong form, a surrogate, a cut sequence); a
// backslash stays a single backslash.
std::string printable_text(const char* text);

#endif

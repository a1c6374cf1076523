// SPDX-License-Identifier: MIT
// Decimal digits written by hand into a line being built from its end, for
// output of hundreds of thousands of lines where printf costs too much.
// Signs, padding and the line around the digits are left to the caller.
#ifndef OMBRIX_DECIMAL_TEXT_H
#define OMBRIX_DECIMAL_TEXT_H

#include <cstdint>

// The most digits put_decimal writes.
constexpr int kLongestDecimal = 20;

// Writes the decimal digits of value ending at end (up to kLongestDecimal
// characters before it); returns their start.
inline char* put_decimal(char* end, std::uint64_t value)
{
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

#endif

// SPDX-License-Identifier: MIT
// The five PNG filters undone a row at a time. Sub, Average and Paeth depend
// on the pixel just undone, so they go pixel by pixel; for 3- and 4-byte
// pixels a whole pixel is undone at once in 16-bit lanes of an SSE2
// register, without branches. Any other pixel size goes byte by byte.
#include "decoder/png_unfilter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum filter_type { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The predictor Paeth chooses among left (a), above (b) and upper left (c).
int paeth_predictor(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

void undo_bytewise(int filter, unsigned char* row, const unsigned char* above, std::size_t length, std::size_t step)
{
    for (std::size_t i = 0; i < length; ++i) {
        const int a = i >= step ? row[i - step] : 0;
        const int b = above[i];
        const int c = i >= step ? above[i - step] : 0;
        int predicted = 0;
        switch (filter) {
        case kSub: predicted = a; break;
        case kUp: predicted = b; break;
        case kAverage: predicted = (a + b) >> 1; break;
        case kPaeth: predicted = paeth_predictor(a, b, c); break;
        default: break;
        }
        row[i] = static_cast<unsigned char>(row[i] + predicted);
    }
}

#if defined(__SSE2__)

// One pixel into the low 16-bit lanes of a register, and back. A pixel of 3
// bytes is read as 4 where a fourth byte follows it in the row (its lane is
// never stored), and put together byte by byte at the row's end; going
// through memory a byte at a time instead would stall every load behind the
// stores before it.
template <int Bytes>
__m128i load_pixel(const unsigned char* p, bool last)
{
    std::uint32_t v = 0;
    if (Bytes == 4 || !last) {
        std::memcpy(&v, p, 4);
    } else {
        v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
            | static_cast<std::uint32_t>(p[2]) << 16;
    }
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

template <int Bytes>
void store_pixel(unsigned char* p, __m128i lanes)
{
    const std::uint32_t v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)));
    if (Bytes == 4) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
    }
}

__m128i absolute(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Lanes of when_true where mask is all ones, of when_false elsewhere.
__m128i choose(__m128i mask, __m128i when_true, __m128i when_false)
{
    return _mm_or_si128(_mm_and_si128(mask, when_true), _mm_andnot_si128(mask, when_false));
}

template <int Bytes>
void undo_by_pixel(int filter, unsigned char* row, const unsigned char* above, std::size_t length)
{
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    __m128i a = _mm_setzero_si128(); // the pixel to the left, undone
    __m128i c = _mm_setzero_si128(); // the pixel above that one
    for (std::size_t i = 0; i + Bytes <= length; i += Bytes) {
        const bool last = i + Bytes == length;
        const __m128i b = load_pixel<Bytes>(above + i, last);
        const __m128i x = load_pixel<Bytes>(row + i, last);
        __m128i predicted;
        if (filter == kSub) {
            predicted = a;
        } else if (filter == kAverage) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        } else {
            const __m128i b_minus_c = _mm_sub_epi16(b, c);
            const __m128i a_minus_c = _mm_sub_epi16(a, c);
            const __m128i pa = absolute(b_minus_c);
            const __m128i pb = absolute(a_minus_c);
            const __m128i pc = absolute(_mm_add_epi16(b_minus_c, a_minus_c));
            const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            predicted = choose(_mm_cmpeq_epi16(pa, smallest), a, choose(_mm_cmpeq_epi16(pb, smallest), b, c));
        }
        a = _mm_and_si128(_mm_add_epi16(x, predicted), low_byte);
        store_pixel<Bytes>(row + i, a);
        c = b;
    }
}

#endif

} // namespace

bool png_unfilter_row(int filter, unsigned char* row, const unsigned char* above, std::size_t length,
                      int bytes_per_pixel)
{
    if (filter < 0 || filter >= kPngFilterTypes) {
        return false;
    }
    if (filter == kNone) {
        return true;
    }
    if (filter == kUp) {
        for (std::size_t i = 0; i < length; ++i) {
            row[i] = static_cast<unsigned char>(row[i] + above[i]);
        }
        return true;
    }
#if defined(__SSE2__)
    if (bytes_per_pixel == 3 && length % 3 == 0) {
        undo_by_pixel<3>(filter, row, above, length);
        return true;
    }
    if (bytes_per_pixel == 4 && length % 4 == 0) {
        undo_by_pixel<4>(filter, row, above, length);
        return true;
    }
#endif
    undo_bytewise(filter, row, above, length, static_cast<std::size_t>(bytes_per_pixel < 1 ? 1 : bytes_per_pixel));
    return true;
}

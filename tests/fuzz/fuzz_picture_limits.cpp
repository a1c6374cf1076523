// SPDX-License-Identifier: MIT
// libFuzzer target for the picture header readers, which run on the
// picture's bytes before any decoder: each format's reader on any bytes, and
// the signature-driven reader, which must agree with the reader of the
// format whose signature the bytes carry. The input is the file itself.
#include "decoder/picture_limits.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* const formats[] = {"PNG", "JPG", "GIF", "BMP", "TGA", "PNM", "TIF", "XCF"};
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    for (const char* format : formats) {
        declared_size(format, data, size, &w, &h);
    }
    png_header png;
    const bool is_png = read_png_header(data, size, &png) && png.whole;

    std::uint32_t sniffed_w = 0;
    std::uint32_t sniffed_h = 0;
    if (sniffed_size(data, size, &sniffed_w, &sniffed_h)) {
        const char* format = nullptr;
        if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0) {
            format = "PNG";
        } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
            format = "JPG";
        } else if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
            format = "BMP";
        } else if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') {
            format = "PNM";
        } else {
            format = "TIF";
        }
        std::uint32_t format_w = 0;
        std::uint32_t format_h = 0;
        if (!declared_size(format, data, size, &format_w, &format_h) || format_w != sniffed_w
            || format_h != sniffed_h) {
            std::abort(); // the two readers disagree
        }
        if (is_png && (png.w != sniffed_w || png.h != sniffed_h)) {
            std::abort(); // the PNG header reader disagrees
        }
    }
    if (is_png) {
        (void)too_large_reason(true, png.w, png.h);
    }
    return 0;
}

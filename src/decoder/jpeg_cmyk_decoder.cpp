// SPDX-License-Identifier: MIT
// JPEG pictures of four components (CMYK, or YCCK that libjpeg turns into
// CMYK), read with libjpeg-turbo and converted to RGB the way Pillow does:
// the samples are taken as Adobe stores them (inverted), then each colour is
// (255 - K) less its ink times (255 - K) / 255. SDL_image shows the inverted
// C, M and Y as blue, green and red. Rows keep SDL_image's 32-bit layout for
// these files. Every other JPEG stays with SDL_image.
#include "decoder/jpeg_cmyk_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr int kCmykComponents = 4;

// SDL_image's surface for a four-component JPEG: 32-bit, alpha in the high
// byte, red, green, blue below it.
constexpr std::uint32_t kRedMask = 0x00FF0000;
constexpr std::uint32_t kGreenMask = 0x0000FF00;
constexpr std::uint32_t kBlueMask = 0x000000FF;
constexpr std::uint32_t kAlphaMask = 0xFF000000;

std::uint32_t big16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

// The number of components in the first frame header, or 0.
int frame_components(const unsigned char* d, std::size_t n)
{
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        return 0;
    }
    std::size_t at = 2;
    while (at + 4 <= n) {
        if (d[at] != 0xFF) {
            return 0;
        }
        const unsigned char marker = d[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2; // no length
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return 0; // scan data or the end before any frame header
        }
        const std::size_t length = big16(d + at + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            return at + 9 < n ? d[at + 9] : 0;
        }
        at += 2 + length;
    }
    return 0;
}

bool recognises_cmyk_jpeg(const unsigned char* data, std::size_t size)
{
    return frame_components(data, size) == kCmykComponents;
}

struct error_manager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
    bool ran_out; // libjpeg found the end of the data before the picture's
};

void on_error(j_common_ptr info)
{
    error_manager* e = reinterpret_cast<error_manager*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->escape, 1);
}

void on_message(j_common_ptr info, int level)
{
    error_manager* e = reinterpret_cast<error_manager*>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        e->ran_out = true;
    }
}

// Pillow's (a * b + 128) / 255, in its rounding.
unsigned mul_div_255(unsigned a, unsigned b)
{
    const unsigned t = a * b + 128;
    return ((t >> 8) + t) >> 8;
}

unsigned char ink_to_colour(unsigned char stored, unsigned char stored_k)
{
    const unsigned ink = 255u - stored; // Adobe stores inverted samples
    const unsigned not_k = stored_k;     // 255 - (255 - stored K)
    const int v = static_cast<int>(not_k) - static_cast<int>(mul_div_255(ink, not_k));
    return static_cast<unsigned char>(v < 0 ? 0 : v);
}

bool decode_cmyk_jpeg(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    jpeg_decompress_struct info;
    error_manager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    errors.ran_out = false;
    errors.message[0] = '\0';
    jpeg_create_decompress(&info);
    if (setjmp(errors.escape) != 0) {
        *why = errors.ran_out ? std::string(kTruncated) : std::string("the JPEG picture is damaged: ") + errors.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    if (info.output_components != kCmykComponents) {
        *why = "the JPEG picture is damaged: four components expected";
        jpeg_destroy_decompress(&info);
        return false;
    }
    const JDIMENSION w = info.output_width;
    JSAMPARRAY cmyk = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, w * 4, 1);
    JSAMPARRAY out = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, w * 4, 1);
    row_format format;
    std::memset(&format, 0, sizeof format);
    format.w = w;
    format.h = info.output_height;
    format.flags = SDL_SRCALPHA;
    format.bits_per_pixel = 32;
    format.bytes_per_pixel = 4;
    format.rmask = kRedMask;
    format.gmask = kGreenMask;
    format.bmask = kBlueMask;
    format.amask = kAlphaMask;
    format.alpha = 255;
    format.ncolors = -1;
    bool ok = sink.begin(sink.context, format);
    while (ok && info.output_scanline < info.output_height) {
        const JDIMENSION y = info.output_scanline;
        jpeg_read_scanlines(&info, cmyk, 1);
        if (errors.ran_out) {
            *why = kTruncated;
            ok = false;
            break;
        }
        for (JDIMENSION x = 0; x < w; ++x) {
            const JSAMPLE* p = cmyk[0] + 4 * x;
            std::uint32_t pixel = kAlphaMask;
            pixel |= static_cast<std::uint32_t>(ink_to_colour(p[0], p[3])) << 16;
            pixel |= static_cast<std::uint32_t>(ink_to_colour(p[1], p[3])) << 8;
            pixel |= static_cast<std::uint32_t>(ink_to_colour(p[2], p[3]));
            std::memcpy(out[0] + 4 * x, &pixel, 4);
        }
        const unsigned char* row = out[0];
        ok = sink.rows(sink.context, y, 1, &row);
    }
    if (ok) {
        jpeg_finish_decompress(&info);
        if (errors.ran_out) {
            *why = kTruncated;
            ok = false;
        }
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

} // namespace

const picture_decoder kJpegCmykDecoder = {"JPG", recognises_cmyk_jpeg, decode_cmyk_jpeg};

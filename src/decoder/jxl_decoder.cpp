// SPDX-License-Identifier: MIT
// JPEG XL pictures (bare code stream or container), read with libjxl: the
// first frame as 8-bit RGBA, on one thread (no parallel runner). Rows are
// 32-bit RGBA.
#include "decoder/jxl_decoder.h"

#include <jxl/decode.h>

#include <cstring>
#include <vector>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kDamaged[] = "the JPEG XL picture is damaged";
constexpr unsigned char kCodestream[2] = {0xFF, 0x0A};
constexpr unsigned char kContainer[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

bool recognises_jxl(const unsigned char* data, std::size_t size)
{
    return (size >= sizeof kCodestream && std::memcmp(data, kCodestream, sizeof kCodestream) == 0)
           || (size >= sizeof kContainer && std::memcmp(data, kContainer, sizeof kContainer) == 0);
}

bool decode_jxl(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    if (decoder == nullptr) {
        *why = "out of memory for the JPEG XL decoder";
        return false;
    }
    const JxlPixelFormat format = {4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info;
    std::memset(&info, 0, sizeof info);
    std::vector<unsigned char> pixels;
    bool ok = JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS
              && JxlDecoderSetInput(decoder, data, size) == JXL_DEC_SUCCESS;
    // The input is left open: a cut file then asks for more input, which
    // tells it from a damaged one.
    bool done = false;
    bool stopped = false; // by the sink
    while (ok && !done) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        switch (status) {
        case JXL_DEC_BASIC_INFO:
            ok = JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS;
            if (ok && !sink.begin(sink.context, row_format_rgba32(info.xsize, info.ysize, info.alpha_bits > 0))) {
                ok = false;
                stopped = true;
            }
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t bytes = 0;
            ok = JxlDecoderImageOutBufferSize(decoder, &format, &bytes) == JXL_DEC_SUCCESS
                 && bytes == static_cast<std::size_t>(info.xsize) * info.ysize * 4;
            if (ok) {
                pixels.resize(bytes);
                ok = JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), bytes) == JXL_DEC_SUCCESS;
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            done = true; // the first frame
            break;
        case JXL_DEC_NEED_MORE_INPUT:
            *why = kTruncated;
            ok = false;
            break;
        default:
            ok = false;
            break;
        }
    }
    if (!ok && !stopped && why->empty()) {
        *why = kDamaged;
    }
    for (std::uint32_t y = 0; ok && y < info.ysize; ++y) {
        const unsigned char* row = pixels.data() + static_cast<std::size_t>(y) * info.xsize * 4;
        ok = sink.rows(sink.context, y, 1, &row);
    }
    JxlDecoderDestroy(decoder);
    return ok;
}

} // namespace

const picture_decoder kJxlDecoder = {"JXL", recognises_jxl, decode_jxl};

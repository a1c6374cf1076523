// SPDX-License-Identifier: MIT
// JPEG XL pictures (bare code stream or container), read with libjxl: the
// first frame as RGBA, on one thread (no parallel runner). A picture deeper
// than 8 bits is asked for in 16 bits and each sample's high byte kept, as
// for 16-bit PNG. Rows are 32-bit RGBA. Built into the JPEG XL module; the
// signature check is the executable's.
#include "decoder/jxl_decoder.h"

#include <jxl/decode.h>

#include <cstring>
#include <vector>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kDamaged[] = "the JPEG XL picture is damaged";
constexpr std::uint32_t kListedBits = 8;
constexpr std::size_t kChannels = 4;

} // namespace

bool decode_jxl(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    if (decoder == nullptr) {
        *why = "out of memory for the JPEG XL decoder";
        return false;
    }
    JxlPixelFormat format = {kChannels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::size_t sample_bytes = 1;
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
            if (ok && info.bits_per_sample > kListedBits) {
                format.data_type = JXL_TYPE_UINT16;
                sample_bytes = sizeof(std::uint16_t);
            }
            if (ok && !sink.begin(sink.context, row_format_rgba32(info.xsize, info.ysize, info.alpha_bits > 0))) {
                ok = false;
                stopped = true;
            }
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t bytes = 0;
            ok = JxlDecoderImageOutBufferSize(decoder, &format, &bytes) == JXL_DEC_SUCCESS
                 && bytes == static_cast<std::size_t>(info.xsize) * info.ysize * kChannels * sample_bytes;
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
    const std::size_t row_samples = static_cast<std::size_t>(info.xsize) * kChannels;
    // Only once the picture decoded: a damaged header may declare any width.
    std::vector<unsigned char> narrow(ok && sample_bytes > 1 ? row_samples : 0);
    for (std::uint32_t y = 0; ok && y < info.ysize; ++y) {
        const unsigned char* row = pixels.data() + static_cast<std::size_t>(y) * row_samples * sample_bytes;
        if (sample_bytes > 1) {
            // 16-bit samples: their high bytes.
            const std::uint16_t* samples = reinterpret_cast<const std::uint16_t*>(row);
            for (std::size_t k = 0; k < row_samples; ++k) {
                narrow[k] = static_cast<unsigned char>(samples[k] >> 8);
            }
            row = narrow.data();
        }
        ok = sink.rows(sink.context, y, 1, &row);
    }
    JxlDecoderDestroy(decoder);
    return ok;
}

// SPDX-License-Identifier: MIT
// AVIF still pictures, read with libavif: the primary image (an image
// sequence gives its first frame), converted to RGBA by libavif with stored
// (not premultiplied) colours; a picture deeper than 8 bits is converted to
// 16 bits and each sample's high byte kept, as for 16-bit PNG. Rows are
// 32-bit RGBA. One thread: the decoder process's confinement stays as it is.
// Built into the AVIF module; the signature check is the executable's.
#include "decoder/avif_decoder.h"

#include <avif/avif.h>

#include <vector>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr std::uint32_t kListedDepth = 8;
constexpr std::uint32_t kDeepDepth = 16;
constexpr int kChannels = 4;

std::string reason(avifResult result)
{
    if (result == AVIF_RESULT_TRUNCATED_DATA) {
        return kTruncated;
    }
    return std::string("the AVIF picture is damaged: ") + avifResultToString(result);
}

} // namespace

bool decode_avif(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    avifDecoder* decoder = avifDecoderCreate();
    if (decoder == nullptr) {
        *why = "out of memory for the AVIF decoder";
        return false;
    }
    decoder->maxThreads = 1;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    avifResult result = avifDecoderSetIOMemory(decoder, data, size);
    if (result == AVIF_RESULT_OK) {
        result = avifDecoderParse(decoder);
    }
    bool ok = result == AVIF_RESULT_OK;
    if (ok && (decoder->image->width == 0 || decoder->image->height == 0)) {
        *why = "the picture has no pixels";
        avifDecoderDestroy(decoder);
        return false;
    }
    if (ok) {
        // The layout first, so that the sink refuses a picture too large to
        // hold before the frame is decoded.
        ok = sink.begin(sink.context, row_format_rgba32(decoder->image->width, decoder->image->height,
                                                        decoder->alphaPresent != 0));
        if (!ok) {
            avifDecoderDestroy(decoder);
            return false;
        }
        result = avifDecoderNextImage(decoder);
        ok = result == AVIF_RESULT_OK;
    }
    avifRGBImage rgb;
    bool pixels = false;
    if (ok) {
        avifRGBImageSetDefaults(&rgb, decoder->image);
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        rgb.depth = decoder->image->depth > kListedDepth ? kDeepDepth : kListedDepth;
        avifRGBImageAllocatePixels(&rgb);
        pixels = true;
        result = avifImageYUVToRGB(decoder->image, &rgb);
        ok = result == AVIF_RESULT_OK;
    }
    if (!ok) {
        *why = reason(result);
    }
    constexpr int kRowsPerCall = 64;
    const unsigned char* rows[kRowsPerCall];
    // 16-bit samples, narrowed row by row to their high bytes.
    const bool deep = ok && rgb.depth == kDeepDepth;
    std::vector<unsigned char> narrow;
    if (deep) {
        narrow.resize(static_cast<std::size_t>(rgb.width) * kChannels * kRowsPerCall);
    }
    for (std::uint32_t y = 0; ok && y < rgb.height; y += kRowsPerCall) {
        const int count = rgb.height - y < kRowsPerCall ? static_cast<int>(rgb.height - y) : kRowsPerCall;
        for (int i = 0; i < count; ++i) {
            const unsigned char* stored = rgb.pixels + static_cast<std::size_t>(y + i) * rgb.rowBytes;
            if (!deep) {
                rows[i] = stored;
                continue;
            }
            const std::uint16_t* samples = reinterpret_cast<const std::uint16_t*>(stored);
            unsigned char* row = narrow.data() + static_cast<std::size_t>(i) * rgb.width * kChannels;
            for (std::size_t k = 0; k < static_cast<std::size_t>(rgb.width) * kChannels; ++k) {
                row[k] = static_cast<unsigned char>(samples[k] >> 8);
            }
            rows[i] = row;
        }
        ok = sink.rows(sink.context, y, count, rows);
    }
    if (pixels) {
        avifRGBImageFreePixels(&rgb);
    }
    avifDecoderDestroy(decoder);
    return ok;
}

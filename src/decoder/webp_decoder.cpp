// SPDX-License-Identifier: MIT
// libwebp's animation decoder reads every kind of WebP file and composes the
// first frame on the canvas, as a still picture is its only frame. Rows go
// to the sink as 32-bit RGBA, stored colours (not premultiplied).
#include "decoder/webp_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

namespace {

constexpr std::size_t kRiffHeader = 12;     // "RIFF", size, "WEBP"
constexpr std::size_t kFirstChunkEnd = 16;  // and the first chunk's name
constexpr int kRowsPerCall = 64;
constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kDamaged[] = "the WebP picture is damaged";

std::uint32_t little32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16
           | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

bool recognises_webp(const unsigned char* data, std::size_t size)
{
    if (size < kFirstChunkEnd || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) {
        return false;
    }
    return std::memcmp(data + kRiffHeader, "VP8L", 4) == 0 || std::memcmp(data + kRiffHeader, "VP8X", 4) == 0;
}

// The file is shorter than its RIFF header says.
bool cut(const unsigned char* data, std::size_t size)
{
    return static_cast<std::uint64_t>(little32(data + 4)) + 8 > size;
}

bool decode_webp(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
        *why = cut(data, size) ? kTruncated : kDamaged;
        return false;
    }
    if (features.width <= 0 || features.height <= 0) {
        *why = "the picture has no pixels";
        return false;
    }
    // The layout first: the sink refuses a canvas too large to hold before
    // libwebp takes memory for it.
    if (!sink.begin(sink.context, row_format_rgba32(features.width, features.height, features.has_alpha != 0))) {
        return false;
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        *why = "libwebp does not match the version it was built with";
        return false;
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData whole = {data, size};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&whole, &options);
    if (decoder == nullptr) {
        *why = cut(data, size) ? kTruncated : kDamaged;
        return false;
    }
    WebPAnimInfo info;
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    bool ok = WebPAnimDecoderGetInfo(decoder, &info) != 0;
    if (ok && !WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
        *why = cut(data, size) ? kTruncated : kDamaged;
        ok = false;
    } else if (!ok) {
        *why = kDamaged;
    }
    if (ok && (info.canvas_width != static_cast<std::uint32_t>(features.width)
               || info.canvas_height != static_cast<std::uint32_t>(features.height))) {
        *why = kDamaged;
        ok = false;
    }
    if (ok) {
        const std::int64_t w = info.canvas_width;
        const std::int64_t h = info.canvas_height;
        const unsigned char* rows[kRowsPerCall];
        for (std::int64_t y = 0; ok && y < h; y += kRowsPerCall) {
            const int count = h - y < kRowsPerCall ? static_cast<int>(h - y) : kRowsPerCall;
            for (int i = 0; i < count; ++i) {
                rows[i] = canvas + static_cast<std::size_t>(y + i) * static_cast<std::size_t>(w) * 4;
            }
            ok = sink.rows(sink.context, y, count, rows);
        }
    }
    WebPAnimDecoderDelete(decoder);
    return ok;
}

} // namespace

const picture_decoder kWebpDecoder = {"WEBP", recognises_webp, decode_webp};

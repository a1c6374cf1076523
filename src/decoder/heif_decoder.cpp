// SPDX-License-Identifier: MIT
// HEIF and HEIC still pictures, read with libheif: the primary image,
// decoded to 8-bit interleaved RGBA (stored colours). Rows are 32-bit RGBA.
// Built into the HEIF module; the signature check (which leaves AVIF, a HEIF
// too, to the AVIF decoder) is the executable's.
#include "decoder/heif_decoder.h"

#include <libheif/heif.h>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
std::string reason(const heif_error& error)
{
    if (error.code == heif_error_Invalid_input && error.subcode == heif_suberror_End_of_data) {
        return kTruncated;
    }
    return std::string("the HEIF picture is damaged: ") + (error.message != nullptr ? error.message : "");
}

} // namespace

bool decode_heif(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    heif_context* context = heif_context_alloc();
    if (context == nullptr) {
        *why = "out of memory for the HEIF decoder";
        return false;
    }
    heif_context_set_max_decoding_threads(context, 0);
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    heif_error error = heif_context_read_from_memory_without_copy(context, data, size, nullptr);
    if (error.code == heif_error_Ok) {
        error = heif_context_get_primary_image_handle(context, &handle);
    }
    bool ok = error.code == heif_error_Ok;
    if (ok) {
        const int w = heif_image_handle_get_width(handle);
        const int h = heif_image_handle_get_height(handle);
        if (w <= 0 || h <= 0) {
            *why = "the picture has no pixels";
            heif_image_handle_release(handle);
            heif_context_free(context);
            return false;
        }
        ok = sink.begin(sink.context, row_format_rgba32(w, h, heif_image_handle_has_alpha_channel(handle) != 0));
        if (!ok) {
            heif_image_handle_release(handle);
            heif_context_free(context);
            return false;
        }
        error = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
        ok = error.code == heif_error_Ok;
    }
    if (!ok) {
        *why = reason(error);
    }
    int stride = 0;
    const std::uint8_t* plane = ok ? heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride) : nullptr;
    if (ok && plane == nullptr) {
        *why = "the HEIF picture is damaged: no pixels decoded";
        ok = false;
    }
    // The decoded image must be the size the sink was given.
    const int h = ok ? heif_image_get_height(image, heif_channel_interleaved) : 0;
    if (ok && (heif_image_get_width(image, heif_channel_interleaved) != heif_image_handle_get_width(handle)
               || h != heif_image_handle_get_height(handle))) {
        *why = "the HEIF picture is damaged: its decoded size is not its declared size";
        ok = false;
    }
    for (int y = 0; ok && y < h; ++y) {
        const unsigned char* row = plane + static_cast<std::size_t>(y) * stride;
        ok = sink.rows(sink.context, y, 1, &row);
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return ok;
}

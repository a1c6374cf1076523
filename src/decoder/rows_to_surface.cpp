// SPDX-License-Identifier: MIT
// A row sink that copies each row into an SDL surface made in the layout the
// decoder announces. Checks the size against SDL's limits before allocating.
#include "decoder/rows_to_surface.h"

#include "decoder/picture_limits.h"

#include <cstring>

namespace {

// Shared between the two sink callbacks: surface stays null until begin_surface succeeds, and why
// holds the sink's own reason when it refuses the decoder's layout or rows.
struct surface_context {
    SDL_Surface* surface;
    std::string why;
};

// Rejects empty or oversized layouts before SDL_CreateRGBSurface is asked for memory, so a huge
// header fails with a size reason rather than an allocation attempt.
bool begin_surface(void* context, const row_format& format)
{
    surface_context* c = static_cast<surface_context*>(context);
    if (format.w <= 0 || format.h <= 0) {
        c->why = "the picture has no pixels";
        return false;
    }
    if (format.w > kLargestPictureWidth || format.h > kLargestPictureHeight) {
        c->why = too_large_reason(true, static_cast<std::uint32_t>(format.w), static_cast<std::uint32_t>(format.h));
        return false;
    }
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, static_cast<int>(format.w), static_cast<int>(format.h),
                                          format.bits_per_pixel, format.rmask, format.gmask, format.bmask,
                                          format.amask);
    if (s == nullptr) {
        c->why = too_large_to_hold_reason(static_cast<std::uint32_t>(format.w), static_cast<std::uint32_t>(format.h));
        return false;
    }
    if (format.ncolors >= 0 && s->format->palette != nullptr) {
        SDL_SetColors(s, const_cast<SDL_Color*>(format.colours), 0, format.ncolors);
    }
    if ((format.flags & SDL_SRCCOLORKEY) != 0) {
        SDL_SetColorKey(s, SDL_SRCCOLORKEY, format.colorkey);
    }
    c->surface = s;
    return true;
}

bool copy_rows(void* context, std::int64_t y, int count, const unsigned char* const* rows)
{
    surface_context* c = static_cast<surface_context*>(context);
    SDL_Surface* s = c->surface;
    // Copies only the row's pixel bytes but steps by pitch, which can be larger than width times
    // bytes per pixel when SDL pads rows.
    const std::size_t row_bytes = static_cast<std::size_t>(s->w) * s->format->BytesPerPixel;
    for (int i = 0; i < count; ++i) {
        const std::int64_t row = y + i;
        // Each row index is checked against the surface height so a wrong y from the decoder
        // cannot write past the pixel buffer.
        if (row < 0 || row >= s->h) {
            c->why = "the decoder gave a row outside the picture";
            return false;
        }
        std::memcpy(static_cast<Uint8*>(s->pixels) + static_cast<std::size_t>(row) * s->pitch, rows[i], row_bytes);
    }
    return true;
}

} // namespace

SDL_Surface* decode_to_surface(const picture_decoder& decoder, const unsigned char* data, std::size_t size,
                               std::string* why)
{
    surface_context context{nullptr, ""};
    const row_sink sink{begin_surface, copy_rows, &context};
    std::string reason;
    const bool decoded = decoder.decode(data, size, sink, &reason);
    // A decoder can report success without ever calling begin, leaving no surface; the decoder's
    // own reason is preferred over the sink's, and SDL_FreeSurface accepts null.
    if (!decoded || context.surface == nullptr) {
        SDL_FreeSurface(context.surface);
        *why = !reason.empty() ? reason : (!context.why.empty() ? context.why : "the decoder gave no reason");
        return nullptr;
    }
    return context.surface;
}

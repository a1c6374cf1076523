// SPDX-License-Identifier: MIT
// The hand-over's protocol and checks. A decoder that a picture took over
// can write anything into the memory file and send any message at any time,
// so nothing here trusts a field it has not checked, and a field is read
// once, when its message says it is ready.
#include "intake/handover_reader.h"

#include "census/census.h"
#include "census/deep_census.h"
#include "decoder/picture_limits.h"
#include "intake/decoder_reasons.h"
#include "intake/list_check.h"

#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::uint64_t kLargestColourCount = std::uint64_t{1} << 24;
// Lists this long are checked for repeats in a bit per possible colour (2 MiB).
constexpr std::uint64_t kLongList = 4096;
constexpr char kUnreadable[] = "the decoder handed back nothing readable";
constexpr char kUnsafeLayout[] = "the decoded picture cannot be read safely";
constexpr char kImpossibleList[] = "the decoder handed back an impossible colour list";
constexpr char kNoCrop[] = "the decoder did not hand over the picture to show";
constexpr char kOutOfOrder[] = "the decoder sent its messages out of order";

bool read_header(int file, handover_header* header)
{
    if (pread(file, header, sizeof *header, 0) != static_cast<ssize_t>(sizeof *header)
        || header->magic != kHandOverMagic) {
        return false;
    }
    header->text[kHandOverTextSize - 1] = '\0';
    header->format[kHandOverFormatSize - 1] = '\0';
    return true;
}

// The pixel sizes SDL blits: 8, 15, 16, 24 and 32 bits.
bool blittable(std::uint32_t bits, std::uint32_t bytes)
{
    switch (bits) {
    case 8:
        return bytes == 1;
    case 15:
    case 16:
        return bytes == 2;
    case 24:
        return bytes == 3;
    case 32:
        return bytes == 4;
    default:
        return false;
    }
}

// One bit per possible colour: has the list named it already?
class colours_seen {
public:
    colours_seen() : bits_((std::size_t{1} << 24) / 8, 0) {}
    // True the first time a colour is offered.
    bool first_time(std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        const std::uint32_t key = static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
        std::uint8_t& byte = bits_[key / 8];
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (key % 8));
        if ((byte & bit) != 0) {
            return false;
        }
        byte |= bit;
        return true;
    }

private:
    std::vector<std::uint8_t> bits_;
};

// Reads the colour list and appends it; each colour once, and each entry
// passing list_check.h's checks (counts adding up to the pixels, first
// positions in order). With alpha kept, a colour is its red, green, blue and
// alpha; with transparent pixels skipped, the list may even be empty.
bool take_list(int file, const handover_header& layout, std::uint64_t colour_count,
               census_memory_handler no_memory)
{
    const std::uint64_t pixels = static_cast<std::uint64_t>(layout.w) * static_cast<std::uint64_t>(layout.h);
    const bool every_pixel = !census_settings.skip_transparent;
    const bool alpha = census_settings.alpha;
    if ((colour_count == 0 && every_pixel) || (colour_count > kLargestColourCount && !alpha) || colour_count > pixels) {
        return false;
    }
    list_check check = start_list_check(pixels, every_pixel, alpha);
    constexpr std::size_t kBatch = 4096;
    std::vector<handover_colour> batch(kBatch);
    // Each colour once: a short list (a small picture, perhaps one of many)
    // is checked in a set of its own, a long one in a bit per colour.
    const bool long_list = colour_count >= kLongList && !alpha;
    std::unique_ptr<colours_seen> seen(long_list ? new colours_seen : nullptr);
    std::unordered_set<std::uint32_t> seen_in_set;
    std::uint64_t done = 0;
    while (done < colour_count) {
        const std::size_t n = static_cast<std::size_t>(colour_count - done < kBatch ? colour_count - done : kBatch);
        const std::size_t bytes = n * sizeof(handover_colour);
        const off_t at = static_cast<off_t>(handover_list_offset() + done * sizeof(handover_colour));
        if (pread(file, batch.data(), bytes, at) != static_cast<ssize_t>(bytes)) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const handover_colour& c = batch[i];
            const std::uint32_t rgba = static_cast<std::uint32_t>(c.r) << 24 | static_cast<std::uint32_t>(c.g) << 16
                                       | static_cast<std::uint32_t>(c.b) << 8 | c.a;
            const bool first_time = long_list ? seen->first_time(c.r, c.g, c.b) : seen_in_set.insert(rgba).second;
            if (!next_entry_fits(&check, c) || !first_time) {
                return false;
            }
            addpix(c.r, c.g, c.b, no_memory);
            last->a = c.a;
            last->count = static_cast<std::int32_t>(c.count);
            last->x = static_cast<std::int32_t>(c.first / static_cast<std::uint32_t>(layout.h));
            last->y = static_cast<std::int32_t>(c.first % static_cast<std::uint32_t>(layout.h));
        }
        done += n;
    }
    return list_is_whole(check);
}

// Reads the 16-bit list of --deep into deep_list: present only when --deep
// asked for it, and then held to the 8-bit list's checks (each colour once,
// counted on all four 16-bit samples; counts adding up to the pixels; first
// positions in order). Its length is bounded by the pixels, not by 2^24.
bool take_deep_list(int file, const handover_header& layout, const handover_header& header)
{
    if (header.deep_bits == 0) {
        return header.deep_count == 0;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(layout.w) * static_cast<std::uint64_t>(layout.h);
    const bool every_pixel = !census_settings.skip_transparent;
    const std::uint64_t count = header.deep_count;
    if (!census_settings.deep || header.deep_bits != kHandOverDeepBits || (count == 0 && every_pixel)
        || count > pixels) {
        return false;
    }
    list_check check = start_list_check(pixels, every_pixel, census_settings.alpha);
    constexpr std::size_t kBatch = 4096;
    std::vector<handover_deep_colour> batch(kBatch);
    std::unordered_set<std::uint64_t> seen;
    const std::size_t list_offset = handover_deep_list_offset(header.colour_count);
    std::uint64_t done = 0;
    // The list grows as its entries are checked: its length is the decoder's
    // word, and nothing is reserved on it.
    try {
        while (done < count) {
            const std::size_t n = static_cast<std::size_t>(count - done < kBatch ? count - done : kBatch);
            const std::size_t bytes = n * sizeof(handover_deep_colour);
            const off_t at = static_cast<off_t>(list_offset + done * sizeof(handover_deep_colour));
            if (pread(file, batch.data(), bytes, at) != static_cast<ssize_t>(bytes)) {
                return false;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const handover_deep_colour& c = batch[i];
                const std::uint64_t key = static_cast<std::uint64_t>(c.r) << 48 | static_cast<std::uint64_t>(c.g) << 32
                                          | static_cast<std::uint64_t>(c.b) << 16 | c.a;
                if (!next_deep_entry_fits(&check, c) || !seen.insert(key).second) {
                    return false;
                }
                deep_list.push_back({c.r, c.g, c.b, c.a, c.count,
                                     static_cast<std::int32_t>(c.first / static_cast<std::uint32_t>(layout.h)),
                                     static_cast<std::int32_t>(c.first % static_cast<std::uint32_t>(layout.h))});
            }
            done += n;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!list_is_whole(check)) {
        return false;
    }
    deep_list_bits = header.deep_bits;
    return true;
}

// The crop as a surface with the decoded picture's layout, palette, colour
// key and alpha, so that it blits exactly as the whole picture would.
SDL_Surface* take_crop(int file, const handover_header& h, std::uint64_t colour_count, std::uint64_t deep_count, int w,
                       int hgt)
{
    SDL_Surface* crop = SDL_CreateRGBSurface(SDL_SWSURFACE, w, hgt, static_cast<int>(h.bits_per_pixel), h.rmask,
                                             h.gmask, h.bmask, h.amask);
    if (crop == nullptr) {
        return nullptr;
    }
    const std::size_t pitch = handover_crop_pitch(w, h.bytes_per_pixel);
    const std::size_t bytes = pitch * static_cast<std::size_t>(hgt);
    if (static_cast<std::size_t>(crop->pitch) != pitch || crop->format->BytesPerPixel != h.bytes_per_pixel
        || pread(file, crop->pixels, bytes, static_cast<off_t>(handover_crop_offset(colour_count, deep_count)))
               != static_cast<ssize_t>(bytes)) {
        SDL_FreeSurface(crop);
        return nullptr;
    }
    SDL_PixelFormat* format = crop->format;
    if (h.ncolors >= 0) {
        if (format->palette == nullptr || format->palette->ncolors < h.ncolors) {
            SDL_FreeSurface(crop);
            return nullptr;
        }
        std::memcpy(format->palette->colors, h.colours, static_cast<std::size_t>(h.ncolors) * sizeof(SDL_Color));
        format->palette->ncolors = h.ncolors;
    } else if (format->palette != nullptr) {
        format->palette->ncolors = 0; // the decoder gave no palette
    }
    SDL_SetColorKey(crop, h.flags & SDL_SRCCOLORKEY, h.colorkey);
    SDL_SetAlpha(crop, h.flags & SDL_SRCALPHA, static_cast<Uint8>(h.alpha));
    return crop;
}

// Ends the reading: whatever part of the list was taken goes.
handover_step unloadable(handover_reading* reading, const std::string& why, std::string* text)
{
    census_clear();
    reading->stage = handover_stage::finished;
    *text = why;
    return handover_step::unloadable;
}

handover_step take_failure(handover_reading* reading, std::string* text)
{
    handover_header header;
    if (!read_header(reading->file, &header)) {
        return unloadable(reading, kUnreadable, text);
    }
    reading->stage = handover_stage::finished;
    if (header.failure == static_cast<std::uint32_t>(decoder_failure::no_memory_for_list)) {
        return handover_step::out_of_memory;
    }
    *text = failure_reason(header.failure, header.error, header.sandbox_step, header.text, header.format);
    return handover_step::unloadable;
}

} // namespace

bool handover_layout_is_sound(const handover_header& h)
{
    // The program's own decoders read pictures of any size; the census counts
    // at most kLargestCensusPixels.
    if (h.w < 1 || h.h < 1
        || static_cast<std::uint64_t>(h.w) * static_cast<std::uint64_t>(h.h) > kLargestCensusPixels) {
        return false;
    }
    if (!blittable(h.bits_per_pixel, h.bytes_per_pixel)) {
        return false;
    }
    return h.ncolors >= -1 && h.ncolors <= kHandOverPaletteSize;
}

void handover_begin(handover_reading* reading, int file, int max_w, int max_h, census_memory_handler no_memory)
{
    std::memset(reading, 0, sizeof *reading);
    reading->no_memory = no_memory;
    reading->stage = handover_stage::starting;
    reading->file = file;
    reading->max_w = max_w;
    reading->max_h = max_h;
}

handover_step handover_take(handover_reading* reading, const handover_message& message, SDL_Surface** shown,
                            std::string* text)
{
    const char kind = static_cast<char>(message.kind);
    if (reading->stage == handover_stage::finished) {
        return handover_step::wait; // the run has what it needs; anything more is ignored
    }
    if (kind == kMessageFailed && reading->stage != handover_stage::starting) {
        return take_failure(reading, text);
    }
    switch (reading->stage) {
    case handover_stage::starting:
        if (kind == kMessageFailed) {
            return take_failure(reading, text); // the picture could not even be read
        }
        if (kind != kMessageConfined && kind != kMessageUnconfined) {
            return unloadable(reading, kOutOfOrder, text);
        }
        reading->budget_seconds = message.budget_seconds;
        reading->stage = handover_stage::decoding;
        if (kind == kMessageUnconfined) {
            *text = unconfined_reason(message.step, message.error);
            return handover_step::unconfined;
        }
        return handover_step::confined;
    case handover_stage::decoding:
        if (kind != kMessageLayout) {
            return unloadable(reading, kOutOfOrder, text);
        }
        if (!read_header(reading->file, &reading->layout) || !handover_layout_is_sound(reading->layout)) {
            return unloadable(reading, kUnsafeLayout, text);
        }
        reading->stage = handover_stage::counting;
        return handover_step::laid_out;
    case handover_stage::counting: {
        if (kind != kMessageList) {
            return unloadable(reading, kOutOfOrder, text);
        }
        handover_header header;
        if (!read_header(reading->file, &header)
            || !take_list(reading->file, reading->layout, header.colour_count, reading->no_memory)
            || !take_deep_list(reading->file, reading->layout, header)) {
            return unloadable(reading, kImpossibleList, text);
        }
        reading->colour_count = header.colour_count;
        reading->deep_count = header.deep_count;
        const int w = reading->max_w < reading->layout.w ? reading->max_w : reading->layout.w;
        const int h = reading->max_h < reading->layout.h ? reading->max_h : reading->layout.h;
        reading->request = crop_request{w > 0 && h > 0 ? w : 0, w > 0 && h > 0 ? h : 0};
        if (reading->request.w == 0) {
            reading->stage = handover_stage::finished;
            *shown = nullptr;
            return handover_step::loaded;
        }
        reading->stage = handover_stage::cropping;
        return handover_step::ask_for_crop;
    }
    case handover_stage::cropping:
        if (kind != kMessageCrop) {
            return unloadable(reading, kOutOfOrder, text);
        }
        *shown = take_crop(reading->file, reading->layout, reading->colour_count, reading->deep_count,
                           reading->request.w, reading->request.h);
        if (*shown == nullptr) {
            return unloadable(reading, kNoCrop, text);
        }
        reading->stage = handover_stage::finished;
        return handover_step::loaded;
    case handover_stage::finished:
        break;
    }
    return handover_step::wait;
}

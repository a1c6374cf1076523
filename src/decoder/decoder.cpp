// SPDX-License-Identifier: MIT
// The child's side of the picture intake, in the order it runs: enter the
// sandbox (taking the picture's bytes on the way, which set its limits),
// decode, count, hand over, then hand over the displayed crop on request.
// Every failure goes to the tool as a decoder_failure and an errno. Leaves
// through _exit, so nothing of the tool's (buffers, handlers) runs twice.
#include "decoder/decoder.h"

#include "census/census.h"
#include "census/deep_census.h"
#include "decoder/crop_rows.h"
#include "decoder/deep_decoder.h"
#include "decoder/handover.h"
#include "sys/whole_writes.h"
#include "decoder/module_decoders.h"
#include "decoder/picture_decoder.h"
#include "decoder/picture_limits.h"
#include "decoder/picture_source.h"
#include "decoder/row_census.h"
#include "decoder/sandbox.h"
#include "sys/memory_layout.h"

#include <SDL_image.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kBaseSeconds = 2;
constexpr std::uint64_t kBytesPerSecond = 32 * 1024;
// An interlaced PNG: libpng's seven passes cost time by the pixel, not by the
// byte. A 1-bit 16383 x 65535 one (130 KB, so 5 s by its bytes) took 4.9 to
// 6.0 CPU seconds to decode and count on a loaded two-core machine; this
// rate gives it 16 s more, about three times what it needs.
constexpr std::uint64_t kInterlacedPixelsPerSecond = 64ull << 20;
constexpr std::uint32_t kLargestBudget = 0xFFFFFFF;
// A PNG or JPEG read row by row by the program's own decoders: time by the
// pixel as well, since a small file may declare a huge picture. The 40000 x
// 25000 PNG of scripts/bench (1 Gpx, 131,072 colours) took 5.2 CPU seconds,
// tool and decoder, to decode and count on a loaded two-core machine; this
// rate gives it 60 s by its pixels alone.
constexpr std::uint64_t kRowPixelsPerSecond = 16ull << 20;
// Until the tool says how much of the picture the window shows, the decoder
// keeps at most this much of its top-left corner.
constexpr std::int64_t kProvisionalCropSide = 4096;

// What the decoder needs besides the picture: code, thread stacks, the
// allocator's arenas, the census's two 128 MiB tables.
constexpr std::uint64_t kBaseAddressSpace = std::uint64_t{1} << 30;
// Per declared pixel: the decoded surface (4 bytes at most) and as much
// again twice over for a library's working copies.
constexpr std::uint64_t kAddressPerPixel = 12;
// Per possible colour: the census's sorting keys and its two lists.
constexpr std::uint64_t kAddressPerColour = 48;
constexpr std::uint64_t kLargestColourCount = std::uint64_t{1} << 24;
constexpr std::uint64_t kLargestCropBytesPerPixel = 4;

// A picture read from a pipe starts in this much memory, doubled as it fills.
constexpr std::size_t kFirstStreamCapacity = std::size_t{1} << 20;
// The sides a hand-over header holds (32-bit signed).
constexpr std::int64_t kLargestHandedOverSide = 0x7FFFFFFF;
constexpr char kNoReasonGiven[] = "the decoder gave no reason";

handover_header header;
// Where the hand-over file and socket are: the tool's numbers until the
// sandbox has moved them.
int file_fd = -1;
int link_fd = -1;

// Sends a message; when the tool can no longer hear it, nobody waits for
// the picture and the decoder ends.
void tell(const handover_message& message)
{
    ssize_t sent;
    while ((sent = send(link_fd, &message, sizeof message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent != static_cast<ssize_t>(sizeof message)) {
        _exit(kDecoderExitToolGone);
    }
}

void tell(char kind)
{
    handover_message message;
    std::memset(&message, 0, sizeof message);
    message.kind = static_cast<std::uint8_t>(kind);
    tell(message);
}

bool write_header()
{
    return write_all_at(file_fd, &header, sizeof header, 0);
}

// Reports why the picture cannot be handed over and ends. When even the
// header cannot be written the tool sees the exit status instead.
[[noreturn]] void fail(decoder_failure failure, int error, const std::string& text = std::string())
{
    header.failure = static_cast<std::uint32_t>(failure);
    header.error = error;
    std::snprintf(header.text, sizeof header.text, "%s", text.c_str());
    if (!write_header()) {
        _exit(kDecoderExitHandOverLost);
    }
    tell(kMessageFailed);
    _exit(0);
}

// The census could not get memory: the tool prints its out-of-memory line.
[[noreturn]] void out_of_memory()
{
    fail(decoder_failure::no_memory_for_list, 0);
}

struct picture_bytes {
    const unsigned char* data;
    std::size_t size;
    std::size_t held; // the memory holding them
    bool mapped_file; // a regular file's private, read-only mapping
};

// A regular file is mapped; a pipe or FIFO is read whole, since the decoders
// seek. Anything else (a device, a folder) is no picture.
picture_bytes take_bytes()
{
    struct stat info;
    if (fstat(kSandboxPictureFd, &info) != 0) {
        fail(decoder_failure::cannot_inspect, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        fail(decoder_failure::is_directory, EISDIR);
    }
    if (S_ISREG(info.st_mode)) {
        if (info.st_size == 0) {
            return {nullptr, 0, 0, false};
        }
        const std::size_t size = static_cast<std::size_t>(info.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, kSandboxPictureFd, 0);
        if (map == MAP_FAILED) {
            fail(decoder_failure::cannot_map, errno);
        }
        return {static_cast<const unsigned char*>(map), size, size, true};
    }
    if (!S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) {
        fail(decoder_failure::special_file, 0);
    }
    const int flags = fcntl(kSandboxPictureFd, F_GETFL);
    if (flags >= 0) {
        fcntl(kSandboxPictureFd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::size_t capacity = kFirstStreamCapacity;
    void* buffer = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::size_t size = 0;
    for (;;) {
        if (buffer == MAP_FAILED) {
            fail(decoder_failure::no_memory_to_read, errno);
        }
        if (size == capacity) {
            if (capacity >= kLargestStreamedPicture) {
                fail(decoder_failure::pipe_too_large, 0);
            }
            buffer = mremap(buffer, capacity, capacity * 2, MREMAP_MAYMOVE);
            capacity *= 2;
            continue;
        }
        const ssize_t n = read(kSandboxPictureFd, static_cast<char*>(buffer) + size, capacity - size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(decoder_failure::cannot_read, errno);
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    return {static_cast<const unsigned char*>(buffer), size, capacity, false};
}

// The decoder of the program's own for these bytes, if SDL_image would read
// them in that decoder's format, or would not recognise them at all (AVIF,
// lossless WebP, BigTIFF, ...). TGA, which has no signature, only where
// SDL_image would choose its TGA loader (by the file's name).
const picture_decoder* own_decoder_for(const unsigned char* data, std::size_t size, const char* path)
{
    const picture_decoder* own = find_picture_decoder(data, size);
    if (own == nullptr) {
        return nullptr;
    }
    const char* chosen = sdl_image_format(data, size, path);
    if (chosen == nullptr) {
        return std::strcmp(own->name, "TGA") != 0 ? own : nullptr;
    }
    return std::strcmp(chosen, own->name) == 0 ? own : nullptr;
}

// The sandbox's prepare step: the picture's bytes, the decoding libraries
// loaded while files can still be opened (a decoder module only when the
// picture needs it), and the limits the bytes set.
struct preparation {
    const char* path;
    picture_bytes bytes;
    const picture_decoder* own;  // the program's own decoder for the picture, or null
    std::string module_error;    // own's module could not be loaded: the loader's words
    std::uint32_t budget_seconds;
};

sandbox_limits prepare(void* context)
{
    preparation* p = static_cast<preparation*>(context);
    // The descriptors are in place now.
    file_fd = kSandboxFileFd;
    link_fd = kSandboxLinkFd;
    p->bytes = take_bytes();
    IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP);
    p->own = own_decoder_for(p->bytes.data, p->bytes.size, p->path);
    if (p->own != nullptr && !load_decoder_module(*p->own, &p->module_error) && p->module_error.empty()) {
        p->module_error = kNoReasonGiven;
    }
    sandbox_limits limits;
    limits.cpu_seconds = decoder_budget_seconds(p->bytes.data, p->bytes.size);
    p->budget_seconds = limits.cpu_seconds;
    limits.address_space = decoder_address_space(p->bytes.data, p->bytes.size, p->bytes.held);
    limits.file_size = decoder_file_size(p->bytes.data, p->bytes.size);
    return limits;
}

void fill_layout(const row_format& format)
{
    header.w = static_cast<std::int32_t>(format.w);
    header.h = static_cast<std::int32_t>(format.h);
    header.flags = format.flags;
    header.bits_per_pixel = static_cast<std::uint32_t>(format.bits_per_pixel);
    header.bytes_per_pixel = static_cast<std::uint32_t>(format.bytes_per_pixel);
    header.rmask = format.rmask;
    header.gmask = format.gmask;
    header.bmask = format.bmask;
    header.amask = format.amask;
    header.colorkey = format.colorkey;
    header.alpha = format.alpha;
    header.ncolors = format.ncolors < 0 ? -1 : (format.ncolors > kHandOverPaletteSize ? kHandOverPaletteSize : format.ncolors);
    if (header.ncolors > 0) {
        std::memcpy(header.colours, format.colours, static_cast<std::size_t>(header.ncolors) * sizeof(SDL_Color));
    }
}

// The tool sends two crop requests: at once, the most the window can show
// (0 x 0: no window), and after the list, that part of this picture (only
// when the first was not 0 x 0). The first lets the decoder keep only what
// will be shown.
struct crop_wish {
    bool known;
    crop_request request;
};

// The pages of a picture mapped from its file that the decoder has read
// past are given back as its rows come: a picture of hundreds of megabytes
// would otherwise stay whole in the decoder's memory. How far the decoder
// has read is estimated from the rows; a page given back too soon costs no
// more than a fault, since a page of a file's private mapping that was never
// written comes back from the page cache, and a page not yet read is not
// mapped at all. The estimate can run ahead of the reading (rows of sky take
// fewer bytes than rows of grass), so each step gives back everything before
// it again: pages the decoder read after the last step, in a part the
// estimate had already passed, go too.
struct read_pages {
    unsigned char* data = nullptr; // null: the bytes are not a file's mapping
    std::size_t size = 0;
    std::size_t released = 0;
};
// Pages are given back each time the estimate has moved on this many bytes.
constexpr std::size_t kReleaseStepBytes = std::size_t{16} << 20;

void release_read_pages(read_pages* pages, std::int64_t rows_done, std::int64_t h)
{
    if (pages->data == nullptr || h <= 0 || rows_done <= 0) {
        return;
    }
    const std::uint64_t per_row = pages->size / static_cast<std::uint64_t>(h) + 1;
    std::uint64_t read = per_row * static_cast<std::uint64_t>(rows_done);
    read = read > pages->size ? pages->size : read;
    const std::size_t upto = page_floor(static_cast<std::size_t>(read));
    if (upto < pages->released + kReleaseStepBytes) {
        return;
    }
    madvise(pages->data, upto, MADV_DONTNEED);
    pages->released = upto;
}

// Gives back every page of the picture's mapping once the rows are all in:
// the census's sort comes next, and its lists need the room. A second pass
// over the top rows for the window's crop faults its pages in again.
void release_all_read_pages(read_pages* pages)
{
    if (pages->data == nullptr) {
        return;
    }
    madvise(pages->data, pages->size, MADV_DONTNEED);
    pages->released = pages->size;
}

// What the decoder knows of the picture while its rows pass, the context of
// its row sinks: the layout, the crop requests so far.
struct picture_rows {
    row_format format;
    std::string refusal; // why the picture cannot be counted, when begin refused it
    crop_wish wish;
    crop_request final_request; // the second request, for a second pass of the top rows
    read_pages pages;
};

// Tells the tool the layout of the picture, once it has decoded whole: the
// tool then prints the census's lines, which follow from the layout alone.
void announce_layout(const picture_rows& kept)
{
    fill_layout(kept.format);
    if (!write_header()) {
        fail(decoder_failure::cannot_hand_over, errno);
    }
    tell(kMessageLayout);
}

// Receives a crop request, waiting for it or not; false when none came.
bool receive_request(bool wait, crop_request* request)
{
    *request = crop_request{0, 0};
    ssize_t got;
    if (!wait) {
        while ((got = recv(link_fd, request, sizeof *request, MSG_DONTWAIT | MSG_PEEK)) < 0 && errno == EINTR) {
        }
        if (got != static_cast<ssize_t>(sizeof *request)) {
            return false;
        }
    }
    while ((got = recv(link_fd, request, sizeof *request, MSG_WAITALL)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof *request)) {
        *request = crop_request{0, 0};
    }
    return true;
}

// The part of the crop to keep once the first request is known: that much
// of the picture, or nothing when there is no window.
void narrow_crop(picture_rows* kept)
{
    crop_wish& wish = kept->wish;
    if (!wish.known && receive_request(false, &wish.request)) {
        wish.known = true;
    }
    if (!wish.known) {
        return;
    }
    const std::int64_t w = wish.request.w < kept->format.w ? wish.request.w : kept->format.w;
    const std::int64_t h = wish.request.h < kept->format.h ? wish.request.h : kept->format.h;
    crop_narrow(w > 0 && h > 0 ? w : 0, w > 0 && h > 0 ? h : 0);
}

bool rows_begin(void* context, const row_format& format)
{
    picture_rows& kept = *static_cast<picture_rows*>(context);
    kept.format = format;
    if (static_cast<std::uint64_t>(format.w) * static_cast<std::uint64_t>(format.h) > kLargestCensusPixels
        || format.w > kLargestHandedOverSide || format.h > kLargestHandedOverSide) {
        kept.refusal = std::to_string(format.w) + " \xC3\x97 " + std::to_string(format.h)
                       + " pixels; the most this program counts is " + std::to_string(kLargestCensusPixels);
        return false;
    }
    if (!row_census_begin(format, out_of_memory)) {
        kept.refusal = "the decoded picture cannot be read safely";
        return false;
    }
    const std::int64_t w = format.w < kProvisionalCropSide ? format.w : kProvisionalCropSide;
    const std::int64_t h = format.h < kProvisionalCropSide ? format.h : kProvisionalCropSide;
    if (!crop_begin(w, h, format.bytes_per_pixel)) {
        out_of_memory();
    }
    narrow_crop(&kept);
    return true;
}

bool rows_arrive(void* context, std::int64_t y, int count, const unsigned char* const* rows)
{
    picture_rows* kept = static_cast<picture_rows*>(context);
    narrow_crop(kept);
    crop_take(y, count, rows);
    row_census_rows(y, count, rows);
    release_read_pages(&kept->pages, y + count, kept->format.h);
    return true;
}

// The crop's size within the picture, for a request.
void crop_size(const picture_rows& kept, const crop_request& request, int* w, int* h)
{
    *w = static_cast<int>(request.w < kept.format.w ? request.w : kept.format.w);
    *h = static_cast<int>(request.h < kept.format.h ? request.h : kept.format.h);
}

// A second pass for a crop larger than was kept: only its rows.
bool crop_rows_arrive(void* context, std::int64_t y, int count, const unsigned char* const* rows)
{
    const picture_rows& kept = *static_cast<const picture_rows*>(context);
    crop_take(y, count, rows);
    int w = 0;
    int h = 0;
    crop_size(kept, kept.final_request, &w, &h);
    return !crop_holds(w, h); // stop once every row of the crop is in
}

bool crop_begin_again(void* context, const row_format& format)
{
    const picture_rows& kept = *static_cast<const picture_rows*>(context);
    return format.w == kept.format.w && format.h == kept.format.h
           && format.bytes_per_pixel == kept.format.bytes_per_pixel;
}

// --deep: the 16-bit list of a picture of 16-bit samples (none: bits 0).
struct deep_counted {
    std::uint32_t bits;
    deep_colour* colours;
    std::size_t n;
};

void hand_over_list(const census_colour* colours, std::size_t n, const deep_counted& deep)
{
    static_assert(sizeof(census_colour) == sizeof(handover_colour), "the list is handed over as it is");
    static_assert(sizeof(deep_colour) == sizeof(handover_deep_colour), "the 16-bit list is handed over as it is");
    if (n > 0 && !write_all_at(file_fd, colours, n * sizeof(census_colour), static_cast<off_t>(handover_list_offset()))) {
        fail(decoder_failure::cannot_hand_over, errno);
    }
    if (deep.n > 0
        && !write_all_at(file_fd, deep.colours, deep.n * sizeof(deep_colour),
                         static_cast<off_t>(handover_deep_list_offset(n)))) {
        fail(decoder_failure::cannot_hand_over, errno);
    }
    header.colour_count = n;
    header.deep_bits = deep.bits;
    header.deep_count = deep.n;
    if (!write_header()) {
        fail(decoder_failure::cannot_hand_over, errno);
    }
    tell(kMessageList);
}

// Waits for the size of the part of the picture the window shows, and writes
// those rows: from the part kept while decoding, from SDL_image's picture, or
// from a second decoding of the top rows when more was asked than was kept.
// No window, or no request, just ends the decoder.
void hand_over_crop(picture_rows* kept, const SDL_Surface* picture, const picture_decoder* own,
                    const unsigned char* data, std::size_t size)
{
    crop_wish& wish = kept->wish;
    crop_request& final_request = kept->final_request;
    if (!wish.known) {
        receive_request(true, &wish.request);
        wish.known = true;
    }
    if (wish.request.w <= 0 || wish.request.h <= 0) {
        return;
    }
    receive_request(true, &final_request);
    if (final_request.w <= 0 || final_request.h <= 0) {
        return;
    }
    int w = 0;
    int h = 0;
    crop_size(*kept, final_request, &w, &h);
    const std::size_t row_bytes = static_cast<std::size_t>(w) * header.bytes_per_pixel;
    bool from_picture = false;
    if (!crop_holds(w, h)) {
        if (picture != nullptr) {
            from_picture = true;
        } else {
            std::string why;
            const row_sink again = {crop_begin_again, crop_rows_arrive, kept};
            if (own == nullptr || !crop_begin(w, h, static_cast<int>(header.bytes_per_pixel))) {
                fail(decoder_failure::cannot_hand_over, ENOMEM);
            }
            own->decode(data, size, again, &why);
            if (!crop_holds(w, h)) {
                fail(decoder_failure::cannot_hand_over, EIO);
            }
        }
    }
    const std::size_t pitch = handover_crop_pitch(w, header.bytes_per_pixel);
    const std::size_t offset = handover_crop_offset(header.colour_count, header.deep_count);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = from_picture ? static_cast<const Uint8*>(picture->pixels)
                                                      + static_cast<std::size_t>(y) * picture->pitch
                                                : crop_row(y);
        if (!write_all_at(file_fd, row, row_bytes, static_cast<off_t>(offset + static_cast<std::size_t>(y) * pitch))) {
            fail(decoder_failure::cannot_hand_over, errno);
        }
    }
    // The last row's padding: the file must hold every row at full pitch.
    if (ftruncate(file_fd, static_cast<off_t>(offset + pitch * static_cast<std::size_t>(h))) != 0) {
        fail(decoder_failure::cannot_hand_over, errno);
    }
    tell(kMessageCrop);
}

// The second reading for --deep: the picture's size as the first reading
// found it, and whether the deep decoder found another.
struct deep_reading {
    std::int64_t w;
    std::int64_t h;
    bool size_differs;
};

bool deep_rows_begin(void* context, std::int64_t w, std::int64_t h)
{
    deep_reading& reading = *static_cast<deep_reading*>(context);
    if (w != reading.w || h != reading.h) {
        reading.size_differs = true;
        return false;
    }
    if (!deep_census_begin(w, h)) {
        out_of_memory();
    }
    return true;
}

bool deep_rows_arrive(void*, std::int64_t y, int count, const std::uint16_t* const* rows)
{
    if (!deep_census_rows(y, count, rows)) {
        out_of_memory(); // the deep decoders yield rows in order: only memory can fail
    }
    return true;
}

// With --deep, a picture of 16-bit samples is read again by its deep decoder
// and counted on the full samples; any other picture has no 16-bit list.
deep_counted count_deep(const picture_rows& kept, const unsigned char* data, std::size_t size)
{
    deep_counted deep = {0, nullptr, 0};
    const deep_picture_decoder* decoder = census_settings.deep ? find_deep_decoder(data, size) : nullptr;
    if (decoder == nullptr) {
        return deep;
    }
    deep_reading reading = {kept.format.w, kept.format.h, false};
    const deep_sink sink = {deep_rows_begin, deep_rows_arrive, &reading};
    std::string why;
    if (!decoder->decode(data, size, sink, &why)) {
        fail(decoder_failure::picture_unreadable, 0,
             reading.size_differs ? std::string("the 16-bit samples do not cover the picture")
                                  : (why.empty() ? std::string(kNoReasonGiven) : why));
    }
    if (!deep_census_finish(&deep.colours, &deep.n)) {
        out_of_memory();
    }
    if (deep.n == 0 && !census_settings.skip_transparent) {
        fail(decoder_failure::census_failed, 0, "the decoder handed over rows out of order");
    }
    deep.bits = kHandOverDeepBits;
    return deep;
}

// The pixels the picture's header declares, or the most SDL can hold.
std::uint64_t declared_pixels(const unsigned char* data, std::size_t size)
{
    std::uint32_t w = kLargestPictureWidth;
    std::uint32_t h = kLargestPictureHeight;
    // A side of 0 may be stated later in the file (a JPEG's DNL segment), so
    // it bounds nothing.
    if (!sniffed_size(data, size, &w, &h) || w == 0 || h == 0 || w > kLargestPictureWidth
        || h > kLargestPictureHeight) {
        w = kLargestPictureWidth;
        h = kLargestPictureHeight;
    }
    return static_cast<std::uint64_t>(w) * h;
}

} // namespace

std::uint32_t decoder_budget_seconds(const unsigned char* data, std::uint64_t size)
{
    std::uint64_t seconds = kBaseSeconds + size / kBytesPerSecond;
    png_header png;
    if (data != nullptr && read_png_header(data, static_cast<std::size_t>(size), &png) && png.whole && png.interlaced
        && png.w <= kLargestPictureWidth && png.h <= kLargestPictureHeight) {
        seconds += static_cast<std::uint64_t>(png.w) * png.h / kInterlacedPixelsPerSecond;
    }
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (data != nullptr && find_picture_decoder(data, static_cast<std::size_t>(size)) != nullptr
        && sniffed_size(data, static_cast<std::size_t>(size), &w, &h)) {
        const std::uint64_t pixels = static_cast<std::uint64_t>(w) * h;
        seconds += (pixels < kLargestCensusPixels ? pixels : kLargestCensusPixels) / kRowPixelsPerSecond;
    }
    // --deep reads a picture of 16-bit samples a second time and counts it
    // again: as much time again for its pixels.
    if (data != nullptr && census_settings.deep && find_deep_decoder(data, static_cast<std::size_t>(size)) != nullptr
        && sniffed_size(data, static_cast<std::size_t>(size), &w, &h)) {
        const std::uint64_t pixels = static_cast<std::uint64_t>(w) * h;
        seconds += (pixels < kLargestCensusPixels ? pixels : kLargestCensusPixels) / kRowPixelsPerSecond;
    }
    return seconds > kLargestBudget ? kLargestBudget : static_cast<std::uint32_t>(seconds);
}

std::uint32_t decoder_largest_budget_seconds()
{
    const std::uint64_t most_pixels = static_cast<std::uint64_t>(kLargestPictureWidth) * kLargestPictureHeight;
    const std::uint64_t deep_pixels = census_settings.deep ? kLargestCensusPixels : 0;
    const std::uint64_t seconds = kBaseSeconds + kLargestStreamedPicture / kBytesPerSecond
                                  + most_pixels / kInterlacedPixelsPerSecond
                                  + (kLargestCensusPixels + deep_pixels) / kRowPixelsPerSecond;
    return seconds > kLargestBudget ? kLargestBudget : static_cast<std::uint32_t>(seconds);
}

std::uint64_t decoder_address_space(const unsigned char* data, std::size_t size, std::size_t held)
{
    const std::uint64_t pixels = declared_pixels(data, size);
    const std::uint64_t colours = pixels < kLargestColourCount ? pixels : kLargestColourCount;
    return kBaseAddressSpace + 2 * static_cast<std::uint64_t>(held) + kAddressPerPixel * pixels
           + kAddressPerColour * colours;
}

std::uint64_t decoder_file_size(const unsigned char* data, std::size_t size)
{
    const std::uint64_t pixels = declared_pixels(data, size);
    const std::uint64_t colours = pixels < kLargestColourCount ? pixels : kLargestColourCount;
    // --deep: a 16-bit list may name as many colours as there are pixels.
    const std::uint64_t deep_colours = census_settings.deep ? pixels : 0;
    // Rows padded as SDL pads them: at most kSurfaceRowAlign - 1 bytes more a row.
    return handover_crop_offset(colours, deep_colours) + pixels * kLargestCropBytesPerPixel
           + (kSurfaceRowAlign - 1) * kLargestPictureHeight;
}

void decoder_main(const char* path, decoder_descriptors fds, int parent)
{
    // The tool's handlers (if any) are not the decoder's: a crash ends it.
    const int defaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGXCPU, SIGXFSZ, SIGINT, SIGTERM};
    for (int sig : defaults) {
        std::signal(sig, SIG_DFL);
    }
    file_fd = fds.file;
    link_fd = fds.link;
    header.magic = kHandOverMagic;

    preparation prepared = {};
    prepared.path = path;
    const sandbox_result sandbox = sandbox_child(fds.picture, fds.file, fds.link, parent, prepare, &prepared);
    if (sandbox_failure_is_fatal(sandbox)) {
        header.sandbox_step = static_cast<std::uint32_t>(sandbox.step);
        fail(decoder_failure::sandbox_failed, sandbox.error);
    }
    handover_message confined;
    std::memset(&confined, 0, sizeof confined);
    confined.kind = static_cast<std::uint8_t>(sandbox.step == sandbox_step::none ? kMessageConfined
                                                                                : kMessageUnconfined);
    confined.step = static_cast<std::uint8_t>(sandbox.step);
    confined.error = sandbox.error;
    confined.budget_seconds = prepared.budget_seconds;
    tell(confined);
    if (!prepared.module_error.empty()) {
        std::snprintf(header.format, sizeof header.format, "%s", prepared.own->name);
        fail(decoder_failure::module_unloadable, 0, prepared.module_error);
    }

    const picture_bytes bytes = prepared.bytes;
    std::string why;
    picture_rows kept{};
    if (bytes.mapped_file) {
        kept.pages.data = const_cast<unsigned char*>(bytes.data);
        kept.pages.size = bytes.size;
    }
    const row_sink sink = {rows_begin, rows_arrive, &kept};
    const picture_decoder* own = prepared.own;
    SDL_Surface* picture = nullptr;
    if (own != nullptr) {
        if (!own->decode(bytes.data, bytes.size, sink, &why)) {
            fail(decoder_failure::picture_unreadable, 0,
                 !kept.refusal.empty() ? kept.refusal : (why.empty() ? std::string(kNoReasonGiven) : why));
        }
        announce_layout(kept);
    } else {
        picture = decode_picture(bytes.data, bytes.size, path, &why);
        if (picture == nullptr) {
            fail(decoder_failure::picture_unreadable, 0, why.empty() ? std::string(kNoReasonGiven) : why);
        }
        if (SDL_LockSurface(picture) < 0) {
            fail(decoder_failure::census_failed, 0, SDL_GetError());
        }
        // SDL_image's picture goes through the same census as any decoder's rows.
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(picture->h));
        for (int y = 0; y < picture->h; ++y) {
            rows[static_cast<std::size_t>(y)] =
                static_cast<const Uint8*>(picture->pixels) + static_cast<std::size_t>(y) * picture->pitch;
        }
        if (!rows_begin(&kept, row_format_of(*picture, picture->w, picture->h))) {
            fail(decoder_failure::census_failed, 0, kept.refusal);
        }
        // The tool prints the census's lines while the picture is counted.
        announce_layout(kept);
        rows_arrive(&kept, 0, picture->h, rows.data());
    }
    release_all_read_pages(&kept.pages);
    census_colour* colours = nullptr;
    std::size_t n = 0;
    if (!row_census_finish(&colours, &n) || (n == 0 && !census_settings.skip_transparent)) {
        fail(decoder_failure::census_failed, 0, "the decoder handed over rows out of order");
    }
    const deep_counted deep = count_deep(kept, bytes.data, bytes.size);
    hand_over_list(colours, n, deep);
    hand_over_crop(&kept, picture, own, bytes.data, bytes.size);
    _exit(0);
}

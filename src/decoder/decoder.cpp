// SPDX-License-Identifier: MIT
// The child's side of the picture intake, in the order it runs: keep only
// its own descriptors, die with the tool, take the picture's bytes, set the
// CPU budget, confine itself, decode, count, hand over, then hand over the
// displayed crop on request. Leaves through _exit, so nothing of the tool's
// (buffers, handlers) runs twice.
#include "decoder/decoder.h"

#include "census/census.h"
#include "decoder/confinement.h"
#include "decoder/crop_rows.h"
#include "decoder/handover.h"
#include "decoder/picture_decoder.h"
#include "decoder/picture_limits.h"
#include "decoder/picture_source.h"
#include "decoder/row_census.h"

#include <SDL_image.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPictureFd = 3;
constexpr int kFileFd = 4;
constexpr int kLinkFd = 5;
constexpr std::uint32_t kBaseSeconds = 2;
constexpr std::uint64_t kBytesPerSecond = 32 * 1024;
constexpr std::uint64_t kPixelsPerSecond = 10 * 1000 * 1000;
// Until the tool says how much of the picture the window shows, the decoder
// keeps at most this much of its top-left corner.
constexpr std::int64_t kProvisionalCropSide = 4096;

handover_header header;

bool write_all(int fd, const void* data, std::size_t size, off_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

void tell(char message)
{
    while (send(kLinkFd, &message, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

bool write_header()
{
    return write_all(kFileFd, &header, sizeof header, 0);
}

[[noreturn]] void fail(const std::string& why)
{
    std::snprintf(header.text, sizeof header.text, "%s", why.c_str());
    if (write_header()) {
        tell(kMessageFailed);
    }
    _exit(0);
}

// The census could not get memory: the tool prints its out-of-memory line.
void out_of_memory()
{
    header.out_of_memory = 1;
    fail("out of memory for the colour list");
}

// Moves the three descriptors to 3, 4 and 5, puts /dev/null on 0, 1 and 2,
// and closes every other descriptor the tool had.
void keep_own_descriptors(decoder_descriptors fds)
{
    const int moved[3] = {fcntl(fds.picture, F_DUPFD, 10), fcntl(fds.file, F_DUPFD, 10),
                          fcntl(fds.link, F_DUPFD, 10)};
    if (moved[0] < 0 || moved[1] < 0 || moved[2] < 0 || dup2(moved[0], kPictureFd) < 0
        || dup2(moved[1], kFileFd) < 0 || dup2(moved[2], kLinkFd) < 0) {
        _exit(3);
    }
    const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet < 0 || dup2(quiet, STDIN_FILENO) < 0 || dup2(quiet, STDOUT_FILENO) < 0
        || dup2(quiet, STDERR_FILENO) < 0) {
        _exit(3);
    }
    close_range(kLinkFd + 1, ~0U, 0);
}

// Ends this process when the tool ends, however it ends. The tool may have
// ended between fork and this call, so that is checked after it.
void die_with(int parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(3);
    }
}

struct picture_bytes {
    const unsigned char* data;
    std::size_t size;
};

// A regular file is mapped; a pipe or FIFO is read whole, since the decoders
// seek. Anything else (a device, a folder) is no picture.
picture_bytes take_bytes()
{
    struct stat info;
    if (fstat(kPictureFd, &info) != 0) {
        fail(std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        fail(std::strerror(EISDIR));
    }
    if (S_ISREG(info.st_mode)) {
        if (info.st_size == 0) {
            return {nullptr, 0};
        }
        void* map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, kPictureFd, 0);
        if (map == MAP_FAILED) {
            fail(std::string("cannot map the file: ") + std::strerror(errno));
        }
        return {static_cast<const unsigned char*>(map), static_cast<std::size_t>(info.st_size)};
    }
    if (!S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) {
        fail("not a picture file but a device or other special file");
    }
    const int flags = fcntl(kPictureFd, F_GETFL);
    if (flags >= 0) {
        fcntl(kPictureFd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::size_t capacity = std::size_t{1} << 20;
    void* buffer = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::size_t size = 0;
    for (;;) {
        if (buffer == MAP_FAILED) {
            fail("out of memory while reading the picture");
        }
        if (size == capacity) {
            if (capacity >= kLargestStreamedPicture) {
                fail("a picture read from a pipe may be at most 1 GiB");
            }
            buffer = mremap(buffer, capacity, capacity * 2, MREMAP_MAYMOVE);
            capacity *= 2;
            continue;
        }
        const ssize_t n = read(kPictureFd, static_cast<char*>(buffer) + size, capacity - size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(std::string("cannot read the picture: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    return {static_cast<const unsigned char*>(buffer), size};
}

void set_budget(std::uint64_t size, std::uint64_t pixels)
{
    const rlim_t seconds = decoder_budget_seconds(size, pixels);
    // The soft limit sends SIGXCPU; the hard one, a second later, SIGKILL.
    const rlimit budget = {seconds, seconds + 1};
    setrlimit(RLIMIT_CPU, &budget);
    // A decoder that crashes or overruns leaves no core file in the user's
    // folder (nor its memory, the picture, in a core handler's hands).
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0);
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

// What the decoder keeps of the picture while its rows pass: the census and
// the top-left crop.
struct picture_rows {
    row_format format;
    bool begun;
    std::string refusal; // why the picture cannot be counted, when begin refused it
};
picture_rows kept;

// Tells the tool the layout of the picture, once it has decoded whole: the
// tool then prints the census's lines, which follow from the layout alone.
void announce_layout()
{
    fill_layout(kept.format);
    if (!write_header()) {
        _exit(3);
    }
    tell(kMessageLayout);
}

// The crop the tool asked for, once it has arrived.
struct crop_wish {
    bool known;
    crop_request request;
};
crop_wish wish;

// Takes the tool's crop request if it has arrived, without waiting.
void check_for_request()
{
    if (wish.known) {
        return;
    }
    crop_request request = {0, 0};
    ssize_t got;
    while ((got = recv(kLinkFd, &request, sizeof request, MSG_DONTWAIT | MSG_PEEK)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof request)) {
        return;
    }
    while ((got = recv(kLinkFd, &request, sizeof request, MSG_WAITALL)) < 0 && errno == EINTR) {
    }
    wish.known = true;
    wish.request = got == static_cast<ssize_t>(sizeof request) ? request : crop_request{0, 0};
}

// Waits for the tool's crop request; a request of 0 x 0 (no window) or a
// tool that is gone just ends the decoder.
void wait_for_request()
{
    if (!wish.known) {
        crop_request request = {0, 0};
        ssize_t got;
        while ((got = recv(kLinkFd, &request, sizeof request, MSG_WAITALL)) < 0 && errno == EINTR) {
        }
        wish.known = true;
        wish.request = got == static_cast<ssize_t>(sizeof request) ? request : crop_request{0, 0};
    }
    if (wish.request.w <= 0 || wish.request.h <= 0) {
        _exit(0);
    }
}

// The part of the crop to keep once the request is known: the request
// within the picture, or nothing more when more is asked than was kept.
void narrow_crop()
{
    if (!wish.known) {
        return;
    }
    const std::int64_t w = wish.request.w < kept.format.w ? wish.request.w : kept.format.w;
    const std::int64_t h = wish.request.h < kept.format.h ? wish.request.h : kept.format.h;
    crop_narrow(w > 0 && h > 0 ? w : 0, w > 0 && h > 0 ? h : 0);
}

bool rows_begin(void*, const row_format& format)
{
    kept.format = format;
    if (static_cast<std::uint64_t>(format.w) * static_cast<std::uint64_t>(format.h) > kLargestCensusPixels
        || format.w > 0x7FFFFFFF || format.h > 0x7FFFFFFF) {
        kept.refusal = std::to_string(format.w) + " \xC3\x97 " + std::to_string(format.h)
                       + " pixels; the most this program counts is " + std::to_string(kLargestCensusPixels);
        return false;
    }
    if (!row_census_begin(format)) {
        kept.refusal = "the decoded picture cannot be read safely";
        return false;
    }
    const std::int64_t w = format.w < kProvisionalCropSide ? format.w : kProvisionalCropSide;
    const std::int64_t h = format.h < kProvisionalCropSide ? format.h : kProvisionalCropSide;
    if (!crop_begin(w, h, format.bytes_per_pixel)) {
        out_of_memory();
    }
    check_for_request();
    narrow_crop();
    kept.begun = true;
    return true;
}

bool rows_arrive(void*, std::int64_t y, int count, const unsigned char* const* rows)
{
    check_for_request();
    narrow_crop();
    crop_take(y, count, rows);
    row_census_rows(y, count, rows);
    return true;
}

// A second pass for a crop larger than was kept: only its rows.
bool crop_rows_arrive(void*, std::int64_t y, int count, const unsigned char* const* rows)
{
    crop_take(y, count, rows);
    const std::int64_t w = kept.format.w < wish.request.w ? kept.format.w : wish.request.w;
    const std::int64_t h = kept.format.h < wish.request.h ? kept.format.h : wish.request.h;
    return !crop_holds(w, h); // stop once every row of the crop is in

}

bool crop_begin_again(void*, const row_format& format)
{
    return format.w == kept.format.w && format.h == kept.format.h
           && format.bytes_per_pixel == kept.format.bytes_per_pixel;
}

void hand_over_list(const census_colour* colours, std::size_t n)
{
    static_assert(sizeof(census_colour) == sizeof(handover_colour), "the list is handed over as it is");
    if (n > 0 && !write_all(kFileFd, colours, n * sizeof(census_colour), static_cast<off_t>(handover_list_offset()))) {
        fail("cannot hand the colour list over");
    }
    header.colour_count = n;
    if (!write_header()) {
        _exit(3);
    }
    tell(kMessageList);
}

// Waits for the size of the part of the picture the window shows, and writes
// those rows: from the part kept while decoding, from SDL_image's picture, or
// from a second decoding of the top rows when more was asked than was kept.
void hand_over_crop(const SDL_Surface* picture, const picture_decoder* own, picture_bytes bytes)
{
    wait_for_request();
    const int w = static_cast<int>(wish.request.w < kept.format.w ? wish.request.w : kept.format.w);
    const int h = static_cast<int>(wish.request.h < kept.format.h ? wish.request.h : kept.format.h);
    const std::size_t row_bytes = static_cast<std::size_t>(w) * header.bytes_per_pixel;
    bool from_picture = false;
    if (!crop_holds(w, h)) {
        if (picture != nullptr) {
            from_picture = true;
        } else {
            std::string why;
            const row_sink again = {crop_begin_again, crop_rows_arrive, nullptr};
            if (own == nullptr || !crop_begin(w, h, static_cast<int>(header.bytes_per_pixel))) {
                _exit(3);
            }
            own->decode(bytes.data, bytes.size, again, &why);
            if (!crop_holds(w, h)) {
                _exit(3);
            }
        }
    }
    const std::size_t pitch = handover_crop_pitch(w, header.bytes_per_pixel);
    const std::size_t offset = handover_crop_offset(header.colour_count);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = from_picture
                                       ? static_cast<const Uint8*>(picture->pixels) + static_cast<std::size_t>(y) * picture->pitch
                                       : crop_row(y);
        if (!write_all(kFileFd, row, row_bytes, static_cast<off_t>(offset + static_cast<std::size_t>(y) * pitch))) {
            _exit(3);
        }
    }
    // The last row's padding: the file must hold every row at full pitch.
    if (ftruncate(kFileFd, static_cast<off_t>(offset + pitch * static_cast<std::size_t>(h))) != 0) {
        _exit(3);
    }
    tell(kMessageCrop);
    _exit(0);
}

// The decoder of the program's own for these bytes, if SDL_image would read
// them in that decoder's format.
const picture_decoder* own_decoder_for(picture_bytes bytes, const char* path)
{
    const picture_decoder* own = find_picture_decoder(bytes.data, bytes.size);
    if (own == nullptr) {
        return nullptr;
    }
    const char* chosen = sdl_image_format(bytes.data, bytes.size, path);
    return chosen != nullptr && std::strcmp(chosen, own->name) == 0 ? own : nullptr;
}

// The pixels a picture's header declares, or 0 when its format states none.
std::uint64_t declared_pixels(picture_bytes bytes, const char* path)
{
    const char* format = sdl_image_format(bytes.data, bytes.size, path);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (format == nullptr || !declared_size(format, bytes.data, bytes.size, &w, &h)) {
        return 0;
    }
    return static_cast<std::uint64_t>(w) * h;
}

} // namespace

std::uint32_t decoder_budget_seconds(std::uint64_t size, std::uint64_t pixels)
{
    const std::uint64_t seconds = kBaseSeconds + size / kBytesPerSecond + pixels / kPixelsPerSecond;
    return seconds > 0xFFFFFFF ? 0xFFFFFFF : static_cast<std::uint32_t>(seconds);
}

void decoder_main(const char* path, decoder_descriptors fds, int parent)
{
    die_with(parent);
    // The tool's handlers (if any) are not the decoder's: a crash ends it.
    const int defaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGXCPU, SIGINT, SIGTERM};
    for (int sig : defaults) {
        std::signal(sig, SIG_DFL);
    }
    keep_own_descriptors(fds);
    header.magic = kHandOverMagic;

    const picture_bytes bytes = take_bytes();
    IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP);
    set_budget(bytes.size, declared_pixels(bytes, path));

    std::string why;
    if (confine_decoder(&why)) {
        tell(kMessageConfined);
    } else {
        std::snprintf(header.confinement, sizeof header.confinement, "%s", why.c_str());
        write_header();
        tell(kMessageUnconfined);
    }

    census_out_of_memory = out_of_memory;
    const row_sink sink = {rows_begin, rows_arrive, nullptr};
    const picture_decoder* own = own_decoder_for(bytes, path);
    SDL_Surface* picture = nullptr;
    if (own != nullptr) {
        if (!own->decode(bytes.data, bytes.size, sink, &why)) {
            fail(!kept.refusal.empty() ? kept.refusal : (why.empty() ? std::string("the decoder gave no reason") : why));
        }
        announce_layout();
    } else {
        picture = decode_picture(bytes.data, bytes.size, path, &why);
        if (picture == nullptr) {
            fail(why.empty() ? std::string("the decoder gave no reason") : why);
        }
        // SDL_image's picture goes through the same census as any decoder's rows.
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(picture->h));
        for (int y = 0; y < picture->h; ++y) {
            rows[static_cast<std::size_t>(y)] = static_cast<const Uint8*>(picture->pixels) + static_cast<std::size_t>(y) * picture->pitch;
        }
        if (!rows_begin(nullptr, row_format_of(*picture, picture->w, picture->h))) {
            fail(kept.refusal);
        }
        // The tool prints the census's lines while the picture is counted.
        announce_layout();
        rows_arrive(nullptr, 0, picture->h, rows.data());
    }
    census_colour* colours = nullptr;
    std::size_t n = 0;
    if (!row_census_finish(&colours, &n)) {
        fail("the decoder handed over rows out of order");
    }
    hand_over_list(colours, n);
    hand_over_crop(picture, own, bytes);
    _exit(0);
}

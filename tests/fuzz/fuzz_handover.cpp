// SPDX-License-Identifier: MIT
// libFuzzer target for the tool's reading of the hand-over: a memory file and
// a run of messages, both from the input, go through the reader as the tool
// feeds them, with --deep on. Whatever a decoder writes, the reader must not
// crash, and a list it takes (8- or 16-bit) must hold each colour once with
// counts adding up to the pixels of the layout it accepted; a crop it takes
// must fit the window.
//
// Input layout (bytes read from the front; missing bytes read as 0):
//   0      the window's width  = byte % 5     1  its height = byte % 5
//   2      n = byte % 8 messages, then n x sizeof(handover_message) bytes
//   then   the memory file's header (sizeof(handover_header) bytes at most)
//   then   the rest, written at the list's offset (list, then crop)
#include "census/census.h"
#include "census/deep_census.h"
#include "intake/handover_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int memory_file()
{
    static const int file = memfd_create("fuzz-handover", MFD_CLOEXEC);
    if (file < 0) {
        std::abort();
    }
    if (ftruncate(file, 0) != 0) {
        std::abort();
    }
    return file;
}

void check_list(const handover_reading& reading)
{
    std::set<std::uint32_t> seen;
    std::uint64_t total = 0;
    for (const pixel* p = first; p != nullptr; p = p->next) {
        const std::uint32_t key = static_cast<std::uint32_t>(p->r) << 16 | static_cast<std::uint32_t>(p->g) << 8 | p->b;
        if (!seen.insert(key).second || p->count <= 0) {
            std::abort(); // a colour twice, or a count below 1
        }
        total += static_cast<std::uint64_t>(p->count);
    }
    if (total != static_cast<std::uint64_t>(reading.layout.w) * static_cast<std::uint64_t>(reading.layout.h)) {
        std::abort(); // the counts do not add up to the pixels
    }
}

// The same for the 16-bit list of --deep, when one was taken.
void check_deep_list(const handover_reading& reading)
{
    std::set<std::uint64_t> seen;
    std::uint64_t total = 0;
    for (const deep_pixel& p : deep_list) {
        const std::uint64_t key = static_cast<std::uint64_t>(p.r) << 48 | static_cast<std::uint64_t>(p.g) << 32
                                  | static_cast<std::uint64_t>(p.b) << 16 | p.a;
        if (!seen.insert(key).second || p.count == 0) {
            std::abort();
        }
        total += p.count;
    }
    if (deep_list_bits != 0
        && total != static_cast<std::uint64_t>(reading.layout.w) * static_cast<std::uint64_t>(reading.layout.h)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    const auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    const int max_w = byte() % 5;
    const int max_h = byte() % 5;
    const int count = byte() % 8;
    handover_message messages[8];
    std::memset(messages, 0, sizeof messages);
    for (int i = 0; i < count; ++i) {
        const std::size_t n = size - at < sizeof messages[i] ? size - at : sizeof messages[i];
        std::memcpy(&messages[i], data + at, n);
        at += n;
    }
    const int file = memory_file();
    const std::size_t header_bytes = size - at < sizeof(handover_header) ? size - at : sizeof(handover_header);
    if (header_bytes > 0 && pwrite(file, data + at, header_bytes, 0) != static_cast<ssize_t>(header_bytes)) {
        std::abort();
    }
    at += header_bytes;
    if (at < size && pwrite(file, data + at, size - at, static_cast<off_t>(handover_list_offset()))
                         != static_cast<ssize_t>(size - at)) {
        std::abort();
    }

    census_clear();
    census_settings.deep = true; // a 16-bit list in the file is taken and checked too
    handover_reading reading;
    handover_begin(&reading, file, max_w, max_h);
    for (int i = 0; i < count; ++i) {
        SDL_Surface* shown = nullptr;
        std::string text;
        const handover_step step = handover_take(&reading, messages[i], &shown, &text);
        if (step == handover_step::ask_for_crop || step == handover_step::loaded) {
            check_list(reading);
            check_deep_list(reading);
        }
        if (step == handover_step::unloadable && first != nullptr) {
            std::abort(); // a refused list must not stay
        }
        if (shown != nullptr) {
            if (shown->w > max_w || shown->h > max_h || shown->w > reading.layout.w || shown->h > reading.layout.h) {
                std::abort(); // a crop larger than the window or the picture
            }
            SDL_FreeSurface(shown);
        }
    }
    census_clear();
    return 0;
}

// SPDX-License-Identifier: MIT
// The several-pictures run. Reader processes (forks of the tool, one per
// core) each take every k-th picture through the usual intake and send its
// colours back on a pipe of their own; the tool reads picture i from reader
// i mod k, so the listing comes out in operand order while the readers work
// ahead. A reader that ends early fails only the pictures it had not sent.
#include "many_pictures.h"

#include "app/options.h"
#include "census/census.h"
#include "census/deep_census.h"
#include "intake/picture.h"
#include "output/chart.h"
#include "output/listing.h"
#include "output/palette_file.h"
#include "run_listing.h"
#include "sys/output_streams.h"
#include "sys/printable_text.h"
#include "sys/whole_writes.h"
#include "sys/standard_streams.h"
#include "sys/stop_signal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {


// What a reader sends per picture: this, then colours entries, then (with
// --deep, for a picture of 16-bit samples) deep_colours deep_pixel entries,
// then the reason's bytes.
struct picture_report {
    std::int32_t result; // an intake_result
    std::int32_t signal_number;
    std::uint64_t colours;
    std::uint32_t why_length;
    std::uint32_t deep; // 1 when a 16-bit list follows the colours
    std::uint64_t deep_colours;
};

struct sent_colour {
    std::uint8_t r, g, b, a;
    std::uint32_t count;
    std::int32_t x, y;
};

bool read_all(int fd, void* data, std::size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR && stop_signal() == 0) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int reader_pipe = -1;

// The reader's list could not grow: the tool names the picture as failed.
[[noreturn]] void reader_out_of_memory()
{
    const picture_report report = {static_cast<std::int32_t>(intake_result::out_of_memory), 0, 0, 0, 0, 0};
    write_all(reader_pipe, &report, sizeof report);
    _exit(0);
}

// A reader's life: its pictures in turn, each sent back whole.
[[noreturn]] void read_pictures(std::size_t from, std::size_t step, int out)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    reader_pipe = out;
    const std::vector<const char*>& files = options.pictures;
    for (std::size_t i = from; i < files.size(); i += step) {
        picture_job job = picture_start(files[i], reader_out_of_memory);
        SDL_Surface* shown = nullptr;
        std::string why;
        int signal_number = 0;
        const intake_result result = picture_finish(&job, 0, 0, true, &shown, &why, &signal_number);
        std::vector<sent_colour> colours;
        std::vector<deep_pixel> deep; // --deep: the 16-bit list too, when the picture has one
        if (result == intake_result::loaded) {
            for (const pixel* p = first; p != nullptr; p = p->next) {
                colours.push_back({p->r, p->g, p->b, p->a, static_cast<std::uint32_t>(p->count), p->x, p->y});
            }
            deep.swap(deep_list);
        }
        const std::uint32_t has_deep = result == intake_result::loaded && deep_list_bits != 0 ? 1 : 0;
        census_clear();
        const picture_report report = {static_cast<std::int32_t>(result), signal_number, colours.size(),
                                       static_cast<std::uint32_t>(why.size()), has_deep, deep.size()};
        std::fflush(stderr); // the intake's own warnings, before the tool's next lines
        if (!write_all(out, &report, sizeof report)
            || !write_all(out, colours.data(), colours.size() * sizeof(sent_colour))
            || !write_all(out, deep.data(), deep.size() * sizeof(deep_pixel))
            || !write_all(out, why.data(), why.size())) {
            _exit(1);
        }
    }
    _exit(0);
}

struct reader {
    pid_t pid;
    int in;
};

// One reader per core, or per picture when there are fewer pictures.
std::vector<reader> start_readers()
{
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const std::size_t wanted = std::min<std::size_t>(cores > 0 ? static_cast<std::size_t>(cores) : 1,
                                                     options.pictures.size());
    std::vector<reader> readers;
    std::fflush(nullptr); // nothing buffered is written twice
    for (std::size_t k = 0; k < wanted; ++k) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            break;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (const reader& r : readers) {
                close(r.in);
            }
            read_pictures(k, wanted, fds[1]);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            break;
        }
        readers.push_back({pid, fds[0]});
    }
    return readers;
}

// SIGINT and SIGTERM end the run between pictures (or while one is awaited):
// the handler notes the signal and interrupts the read.
void on_stop(int sig)
{
    note_stop_signal(sig);
}

void catch_stop_signals()
{
    clear_stop_signal();
    struct sigaction stop;
    std::memset(&stop, 0, sizeof stop);
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
}

// One picture's result as the tool received it.
struct picture_result {
    int status; // 0, kFailureStatus, or 128 + signal
    std::string why;
    std::vector<listing_colour> colours; // of 8 bits: the chart's and palette's
    bool deep = false;                   // a 16-bit list came too
    std::vector<listing_colour> deep_colours;

    // What the listing shows: the 16-bit list when there is one.
    std::vector<listing_colour>& listed() { return deep ? deep_colours : colours; }
};

picture_result receive(const reader& from, std::size_t source)
{
    picture_result got;
    got.status = kFailureStatus;
    picture_report report;
    if (from.in < 0 || !read_all(from.in, &report, sizeof report)) {
        got.why = "the picture reader ended before this picture";
        return got;
    }
    std::vector<sent_colour> sent(static_cast<std::size_t>(report.colours));
    std::vector<deep_pixel> sent_deep(static_cast<std::size_t>(report.deep_colours));
    std::string why(report.why_length, '\0');
    if (!read_all(from.in, sent.data(), sent.size() * sizeof(sent_colour))
        || !read_all(from.in, sent_deep.data(), sent_deep.size() * sizeof(deep_pixel))
        || !read_all(from.in, &why[0], why.size())) {
        got.why = "the picture reader ended before this picture";
        return got;
    }
    switch (static_cast<intake_result>(report.result)) {
    case intake_result::loaded:
        got.status = 0;
        got.colours.reserve(sent.size());
        for (const sent_colour& c : sent) {
            got.colours.push_back({c.r, c.g, c.b, c.a, c.count, c.x, c.y, static_cast<std::uint32_t>(source), 8, 0});
        }
        got.deep = report.deep != 0;
        got.deep_colours = colours_of_deep_list(sent_deep, source);
        break;
    case intake_result::interrupted:
        got.status = kSignalStatusBase + report.signal_number;
        got.why = "interrupted";
        break;
    case intake_result::out_of_memory:
        got.why = "out of memory for the colour list";
        break;
    case intake_result::unloadable:
        got.why = why;
        break;
    }
    return got;
}

// The colours of all pictures in one list: each colour once, at its first
// appearance across the pictures in order, with the sum of its counts. With
// --deep a colour of 16 bits is another colour than one of 8 bits, whatever
// their values: they are kept apart.
struct combined_census {
    std::vector<listing_colour> colours;
    std::unordered_map<std::uint32_t, std::size_t> where;
    std::unordered_map<std::uint64_t, std::size_t> where_deep; // colours of 16 bits

    void add(const std::vector<listing_colour>& picture)
    {
        for (const listing_colour& c : picture) {
            std::size_t at = colours.size();
            bool added = false;
            if (c.bits == 8) {
                const auto found = where.emplace(static_cast<std::uint32_t>(c.r) << 24 | c.g << 16 | c.b << 8 | c.a, at);
                added = found.second;
                at = found.first->second;
            } else {
                const auto found = where_deep.emplace(static_cast<std::uint64_t>(c.r) << 48
                                                          | static_cast<std::uint64_t>(c.g) << 32
                                                          | static_cast<std::uint64_t>(c.b) << 16 | c.a,
                                                      at);
                added = found.second;
                at = found.first->second;
            }
            if (added) {
                colours.push_back(c);
            } else {
                colours[at].count += c.count;
            }
        }
    }
};

// --progress: "N/M pictures" rewritten in place on a terminal.
struct progress_meter {
    bool shown;
    std::size_t total;

    void clear() const
    {
        if (shown) {
            std::fputs("\r\033[K", stderr);
        }
    }
    void update(std::size_t done) const
    {
        if (shown) {
            std::fprintf(stderr, "\r%zu/%zu pictures", done, total);
            std::fflush(stderr);
        }
    }
};

// The combined census's chart (-o) and palette (-p), as one run draws them.
void write_combined_files(const run_outputs& outputs, const colour_listing& listing, std::size_t pictures_read)
{
    static std::vector<pixel> entries;
    first = list_of_colours(listing, &entries);
    last = entries.empty() ? nullptr : &entries.back();
    color_count = static_cast<std::int32_t>(entries.size());
    if (options.chart_path != nullptr) {
        visual_pixspit(outputs.chart);
    }
    if (options.palette_path != nullptr) {
        warn_if_palette_cut(options.palette_path, entries.size());
        std::string why;
        const std::string name = std::to_string(pictures_read) + (pictures_read == 1 ? " picture" : " pictures");
        if (!save_palette(outputs.palette, name, first, &why)) {
            std::fprintf(stderr, "ERROR:  Unable to write palette: %s - %s \n",
                         printable_text(options.palette_path).c_str(), why.c_str());
            note_unwritten_file();
        }
    }
}

} // namespace

bool plan_many_outputs(run_outputs* outputs, std::FILE* errors)
{
    if (!options.combined || (options.chart_path == nullptr && options.palette_path == nullptr)) {
        return true;
    }
    for (const char* picture : options.pictures) {
        const run_inputs inputs = {picture, nullptr, kFontFile};
        if (!plan_outputs(options, kChartFile, inputs, outputs, errors)) {
            return false;
        }
    }
    return true;
}

int run_many_pictures(const run_outputs& outputs)
{
    const std::vector<const char*>& files = options.pictures;
    std::vector<reader> readers = start_readers();
    catch_stop_signals(); // after the fork: the readers keep the intake's own handling
    const listing_style style = chosen_style(options.format == format_choice::csv || options.format == format_choice::json);
    std::FILE* const out = listing_stream();
    const progress_meter meter = {options.progress && isatty(STDERR_FILENO) != 0, files.size()};
    int worst = 0;
    bool first_object = true;
    bool any_listed = false;
    combined_census combined;      // the chart's and palette's (8 bits)
    combined_census combined_deep; // --deep: the listing's, each picture at its depth
    std::size_t pictures_read = 0;

    write_listing_head(out, style);
    write_listing_open(out, style);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const reader none = {0, -1};
        const reader& from = readers.empty() ? none : readers[i % readers.size()];
        picture_result got = stop_signal() == 0 ? receive(from, i) : picture_result{};
        if (stop_signal() != 0) {
            worst = kSignalStatusBase + stop_signal();
            break;
        }
        if (got.status != 0) {
            meter.clear();
            std::fprintf(stderr, "ERROR:  Unable to load picture: %s - %s \n", printable_text(files[i]).c_str(),
                         printable_text(got.why.c_str()).c_str());
            worst = std::max(worst, got.status);
        } else if (options.combined) {
            combined.add(got.colours);
            if (options.deep) {
                combined_deep.add(got.listed());
            }
            ++pictures_read;
        } else {
            const colour_listing listing = arrange_colours(std::move(got.listed()), chosen_order(), options.top);
            if (style.format == listing_format::plain || style.format == listing_format::hex) {
                std::fprintf(out, "%s==> %s <==\n", any_listed ? "\n" : "", printable_text(files[i]).c_str());
            }
            write_listing_colours(out, style, listing, files, &first_object);
            any_listed = true;
        }
        meter.update(i + 1);
    }
    meter.clear();
    if (options.combined && stop_signal() == 0) {
        const colour_listing listing = arrange_colours(std::move(combined.colours), chosen_order(), options.top);
        if (options.deep) {
            const colour_listing deep =
                arrange_colours(std::move(combined_deep.colours), chosen_order(), options.top);
            write_listing_colours(out, style, deep, files, &first_object);
        } else {
            write_listing_colours(out, style, listing, files, &first_object);
        }
        write_combined_files(outputs, listing, pictures_read);
    }
    write_listing_close(out, style, !first_object);
    for (const reader& r : readers) {
        if (stop_signal() != 0) {
            kill(r.pid, SIGKILL); // their decoders die with them
        }
        close(r.in);
        int status = 0;
        while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return finish_standard_streams(worst);
}

// SPDX-License-Identifier: MIT
// SDL_main and the parts of the run that belong to no helper: start-up order,
// intake, the display loop, event handling, the frame-rate report, shutdown.
#include "Main_Loop.h"

#include "base/fps.h"
#include "base/sdl.h"
#include "base/surface.h"
#include "census/census.h"
#include "output/chart.h"
#include "app/options.h"
#include "app/run_outputs.h"
#include "sys/exit_path.h"
#include "sys/output_streams.h"
#include "output/palette_file.h"
#include "intake/picture.h"
#include "many_pictures.h"
#include "run_listing.h"
#include "sys/printable_text.h"
#include "sys/standard_streams.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int kTargetFps = 60;
constexpr std::size_t kCaptionSize = 128;
constexpr std::size_t kOutputBufferSize = std::size_t{1} << 20;
constexpr std::size_t kErrorBufferSize = std::size_t{1} << 16;

// A picture of 2 or 3 bytes per pixel prints a warning per pixel, and the
// census a progress line per column; into a pipe or a file large buffers keep
// that cheap (a write per column also costs the scan its cached page
// translations). A terminal keeps its usual buffering.
void buffer_standard_output()
{
    if (!isatty(STDOUT_FILENO)) {
        static char buffer[kOutputBufferSize];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    }
    if (!isatty(STDERR_FILENO)) {
        static char buffer[kErrorBufferSize];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    }
}

// -p: the palette file beside the chart. False (one error line on standard
// error) when it was asked for and could not be written.
bool palette_step(const output_target& target)
{
    if (options.palette_path == nullptr) {
        return true;
    }
    warn_if_palette_cut(options.palette_path, static_cast<std::size_t>(color_count));
    std::string why;
    if (!save_palette(target, palette_name(options.picture), first, &why)) {
        std::fprintf(line_stream(line_kind::error), "ERROR:  Unable to write palette: %s - %s \n",
                     printable_text(options.palette_path).c_str(), why.c_str());
        return false;
    }
    return true;
}

// Every end of the run after start-up: the cleanups (SDL shut down), then the
// last flush of both streams, which may turn status 0 into 1.
int end_run(exit_status status)
{
    run_cleanups();
    return finish_standard_streams(status);
}

} // namespace

void program_init()
{
    std::FILE* const log = line_stream(line_kind::log);
    std::fputs("DEBUG:  Attempting to Init SDL \n", log);
    // Registered by SDL_main already; again for tests that start here. Only
    // SDL_Quit gives a full-screen desktop its own video mode back.
    at_exit(SDL_Quit);
    sdl.init(SDL_INIT_VIDEO);
    std::fputs("DEBUG:  SDL Initialized \n", log);
    fps.init();
}

void event_update()
{
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT) {
            sdl.quit = true;
            std::fputs("DEBUG:  Close Button Exit Command Received \n", line_stream(line_kind::log));
        }
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) {
            sdl.quit = true;
            std::fputs("DEBUG:  Escape Key Exit Command Received \n", line_stream(line_kind::log));
        }
    }
}

void fps_update()
{
    if ((sdl.screen->flags & SDL_FULLSCREEN) != 0) {
        std::fprintf(line_stream(line_kind::log), "FPS:%i/%i fps - Min:%ims Max:%ims Avg:%fms \n", fps_data.frames,
                     kTargetFps, fps_data.min_ms, fps_data.max_ms, fps_data.avg_ms);
        flush_standard_output(); // the report is read while it is current
    } else {
        char caption[kCaptionSize];
        std::snprintf(caption, sizeof caption, "%s - %i/%i fps - Min:%ims Max:%ims Avg:%fms", kWindowTitle,
                      fps_data.frames, kTargetFps, fps_data.min_ms, fps_data.max_ms, fps_data.avg_ms);
        SDL_WM_SetCaption(caption, nullptr);
    }
}

void program_cleanup()
{
    run_cleanups();
    std::fputs("DEBUG:  Libraries Cleaned Up, Exiting Program \n", line_stream(line_kind::log));
}

int SDL_main(int argc, char** argv)
{
    open_standard_descriptors();
    // Options come first: help, version and usage errors end the run before
    // anything starts or any file is touched.
    std::FILE* const log = line_stream(line_kind::log);
    std::FILE* const errors = line_stream(line_kind::error);
    const parse_result parsed = parse_options(argc, argv, log, errors);
    if (parsed == parse_result::usage_error) {
        return kUsageStatus;
    }
    if (parsed == parse_result::exit_success) {
        // Help or version text that could not be written is a failure too.
        if (std::fflush(log) != 0) {
            std::perror("ombrix: standard output");
            return kUnwrittenStatus;
        }
        return kSuccessStatus;
    }
    // Where the outputs go is decided while descriptor 1 is still standard
    // output, and before anything is written, so a clash writes nothing.
    run_outputs outputs;
    const run_inputs inputs = {options.picture, options.no_window ? nullptr : kSettingsFile, kFontFile};
    if (options.many ? !plan_many_outputs(&outputs, errors)
                     : !plan_outputs(options, kChartFile, inputs, &outputs, errors)) {
        return kUsageStatus;
    }
    if (options.quiet && !begin_quiet_output()) {
        std::perror("ombrix: cannot set up quiet output");
        return kUnwrittenStatus;
    }
    if (options.chart_path != nullptr) {
        chart_path = options.chart_path;
    }

    buffer_standard_output();
    choose_census();
    if (options.many) {
        return run_many_pictures(outputs);
    }
    // Every end after start-up shuts SDL down, also the census's out-of-memory
    // exit (which runs the cleanups) and a plain return from main.
    at_exit(SDL_Quit);
    const char* path = options.picture;
    picture_job decoding{};
    if (path != nullptr) {
        // Decoding starts first, so that it overlaps SDL's start-up.
        decoding = picture_start(path);
    }
    if (!options.no_window) {
        program_init();
    }

    if (path == nullptr) {
        std::fputs("ERROR:  No picture passed to program \n", line_stream(line_kind::error));
        return end_run(kFailureStatus);
    }
    chart_prepare(); // while the picture decodes
    int shown_w = 0;
    int shown_h = 0;
    if (!sdl.quit && sdl.screen != nullptr) {
        shown_w = sdl.screen->w;
        shown_h = sdl.screen->h;
    }
    first = nullptr;
    SDL_Surface* shown = nullptr;
    std::string why;
    int signal_number = 0;
    switch (picture_finish(&decoding, shown_w, shown_h, options.quiet, &shown, &why, &signal_number)) {
    case intake_result::loaded:
        break;
    case intake_result::unloadable:
        std::fprintf(line_stream(line_kind::error), "ERROR:  Unable to load picture: %s - %s \n",
                     printable_text(path).c_str(), printable_text(why.c_str()).c_str());
        return end_run(kFailureStatus);
    case intake_result::interrupted:
        return end_run(static_cast<exit_status>(kSignalStatusBase + signal_number));
    case intake_result::out_of_memory:
        census_out_of_memory();
        break;
    }
    image = shown;
    if (options.listing_chosen) {
        list_chosen_colours();
    } else {
        pixspit();
    }
    flush_standard_error(); // the progress lines, readable while the window is shown

    visual_pixspit(outputs.chart);
    if (!palette_step(outputs.palette)) {
        note_unwritten_file();
    }
    flush_standard_output();
    if (options.no_window) {
        return end_run(kSuccessStatus); // -n: no display loop and no shutdown lines
    }

    while (!sdl.quit) {
        event_update();
        surface.draw(image, sdl.screen, 0, 0);
        SDL_Flip(sdl.screen);
        if (fps.limit()) {
            fps_update();
        }
    }
    program_cleanup();
    return end_run(kSuccessStatus);
}

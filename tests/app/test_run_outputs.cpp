// SPDX-License-Identifier: MIT
// The outputs' plan: every clash between an output and an input or another
// output is one usage line naming both; nothing clashing passes quietly.
#include "app/run_outputs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Whether plan_outputs accepted the paths, and everything it wrote to the error stream.
struct plan_result {
    bool ok;
    std::string errors;
};

plan_result plan(const char* chart, const char* palette, const run_inputs& inputs)
{
    // Only the two paths are set; every other choice stays zeroed.
    run_options options{};
    options.chart_path = chart;
    options.palette_path = palette;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* errors = open_memstream(&text, &size);
    run_outputs outputs;
    // "output.bmp" is the chart path used when no -o is given, which is why a null chart still
    // clashes with a palette of that name.
    const bool ok = plan_outputs(options, "output.bmp", inputs, &outputs, errors);
    std::fclose(errors);
    const std::string written(text, size);
    std::free(text);
    return {ok, written};
}

} // namespace

TEST(RunOutputs, ClashesAreOneLineNamingBoth)
{
    scratch_dir dir;
    // The picture and the font are made real files in the scratch directory, where the relative
    // paths in the cases resolve.
    write_file("two.png", "picture");
    write_file("Aaargh.ttf", "font");
    // A run_inputs lists the picture, the settings file and the font; without a window there is no
    // settings file.
    const run_inputs windowed = {"two.png", "Video_Settings.cfg", "Aaargh.ttf"};
    const run_inputs no_window = {"two.png", nullptr, "Aaargh.ttf"};
    struct clash_case {
        const char* chart;
        const char* palette;
        run_inputs inputs;
        const char* line; // empty: no clash
    };
    // Of note: "./c.bmp" and "c.bmp" clash as one file; a missing picture, a "-" chart beside a
    // "-" picture, and /dev/null twice all pass; names are printed with \n, \e and \xFF escapes.
    const clash_case cases[] = {
        {nullptr, nullptr, windowed, ""},
        {nullptr, "p.gpl", windowed, ""},
        {nullptr, "output.bmp", no_window,
         "ombrix: the chart 'output.bmp' and the palette 'output.bmp' are the same file\n"},
        {"./c.bmp", "c.bmp", no_window, "ombrix: the chart './c.bmp' and the palette 'c.bmp' are the same file\n"},
        {nullptr, "two.png", no_window, "ombrix: the palette 'two.png' and the picture 'two.png' are the same file\n"},
        {"two.png", nullptr, no_window, "ombrix: the chart 'two.png' and the picture 'two.png' are the same file\n"},
        {"Video_Settings.cfg", nullptr, windowed,
         "ombrix: the chart 'Video_Settings.cfg' and the settings file 'Video_Settings.cfg' are the same file\n"},
        {"Video_Settings.cfg", nullptr, no_window, ""}, // no settings file without a window
        {nullptr, "./Aaargh.ttf", no_window,
         "ombrix: the palette './Aaargh.ttf' and the font 'Aaargh.ttf' are the same file\n"},
        {"x.png", nullptr, {"x.png", nullptr, nullptr}, ""}, // a picture that is not there has nothing to lose
        {"-", "-", no_window, "ombrix: the chart '-' and the palette '-' are the same file\n"},
        {"-", "p.gpl", {"-", nullptr, nullptr}, ""},
        {"/dev/null", "/dev/null", no_window, ""},
        {"a\nb\x1B\xFF", "./a\nb\x1B\xFF", no_window,
         "ombrix: the chart 'a\\nb\\e\\xFF' and the palette './a\\nb\\e\\xFF' are the same file\n"},
    };
    for (const clash_case& c : cases) {
        const plan_result r = plan(c.chart, c.palette, c.inputs);
        const std::string what = std::string("-o ") + (c.chart ? c.chart : "(none)") + " -p "
                                 + (c.palette ? c.palette : "(none)");
        // A case is expected to plan only when its line is empty, and then nothing may be written.
        EXPECT_EQ(r.ok, c.line[0] == '\0') << what << ": planned unless it clashes";
        EXPECT_EQ(r.errors, c.line) << what << ": the line";
    }
}

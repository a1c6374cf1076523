// SPDX-License-Identifier: MIT
// The outputs compared pairwise with the inputs and with each other, each
// clash named with both paths as the user typed them (escaped).
#include "app/run_outputs.h"

#include "sys/printable_text.h"

#include <cstring>

namespace {

constexpr char kProgramName[] = "ombrix";

struct named_file {
    const char* role;
    const char* path;
    bool written_too; // the run also writes it, so it clashes before it exists
};

void print_clash(const named_file& a, const named_file& b, std::FILE* errors)
{
    std::fprintf(errors, "%s: the %s '%s' and the %s '%s' are the same file\n", kProgramName, a.role,
                 printable_text(a.path).c_str(), b.role, printable_text(b.path).c_str());
}

// An input that an output must not replace; standard input has no name to lose.
bool is_named_input(const char* path)
{
    return path != nullptr && std::strcmp(path, "-") != 0;
}

} // namespace

bool plan_outputs(const run_options& options, const char* chart_file, const run_inputs& inputs,
                  run_outputs* outputs, std::FILE* errors)
{
    const named_file chart = {"chart", options.chart_path != nullptr ? options.chart_path : chart_file, true};
    outputs->chart = find_output_target(chart.path);
    const bool has_palette = options.palette_path != nullptr;
    const named_file palette = {"palette", has_palette ? options.palette_path : "", true};
    if (has_palette) {
        outputs->palette = find_output_target(palette.path);
        if (same_output(outputs->chart, outputs->palette)) {
            print_clash(chart, palette, errors);
            return false;
        }
    }
    const named_file read[] = {
        {"picture", inputs.picture, false},
        {"settings file", inputs.settings, true},
        {"font", inputs.font, false},
    };
    for (const named_file& input : read) {
        if (!is_named_input(input.path)) {
            continue;
        }
        const file_identity identity = input_identity(input.path);
        if (!identity.exists && !input.written_too) {
            continue; // nothing there to lose
        }
        if (same_file(outputs->chart, identity)) {
            print_clash(chart, input, errors);
            return false;
        }
        if (has_palette && same_file(outputs->palette, identity)) {
            print_clash(palette, input, errors);
            return false;
        }
    }
    return true;
}

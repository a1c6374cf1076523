// SPDX-License-Identifier: MIT
// The run's named outputs, decided before anything is written: where the
// chart and the palette go, and the check that neither would overwrite the
// picture, the settings file, the font or the other. Writing them is left to
// the chart and palette steps.
#ifndef OMBRIX_RUN_OUTPUTS_H
#define OMBRIX_RUN_OUTPUTS_H

#include "app/options.h"
#include "sys/output_target.h"

#include <cstdio>

struct run_outputs {
    output_target chart;
    output_target palette; // used only when options.palette_path is set
};

// The files the run reads that an output must not replace; a null name is
// left out (no picture, standard input, no settings file in a run without a
// window).
struct run_inputs {
    const char* picture;
    const char* settings;
    const char* font;
};

// Decides where the outputs of options go (the chart to chart_file unless
// -o names another) and checks them against the inputs and each other.
// False, after one usage line on errors naming both files, when two would be
// the same file. Call before quiet mode moves standard output.
bool plan_outputs(const run_options& options, const char* chart_file, const run_inputs& inputs,
                  run_outputs* outputs, std::FILE* errors);

#endif

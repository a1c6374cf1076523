// SPDX-License-Identifier: MIT
// -m: every operand is a picture, read in parallel by one reader process per
// core (each with its own confined decoder), listed in operand order. What
// the listing looks like is output/listing's business.
#ifndef OMBRIX_MANY_PICTURES_H
#define OMBRIX_MANY_PICTURES_H

#include "app/run_outputs.h"

#include <cstdio>

// Where -c's chart and palette go, checked against every picture (none of
// them may be overwritten). Without -c, or without -o and -p, nothing is
// planned, since nothing is written. False after one usage line on errors. Call where plan_outputs would be called.
bool plan_many_outputs(run_outputs* outputs, std::FILE* errors);

// Runs the pictures of options.pictures and returns the exit status: the
// highest of any picture's (255 when one could not be read). With -c the
// combined chart and palette go to outputs.
int run_many_pictures(const run_outputs& outputs);

#endif

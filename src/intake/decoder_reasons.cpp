// SPDX-License-Identifier: MIT
// The wording of the decoder's failures, one place for all of them.
#include "intake/decoder_reasons.h"

#include "decoder/sandbox.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace {

std::string system_reason(std::int32_t error)
{
    return std::strerror(error);
}

// Turns a sandbox step into a phrase that follows "the decoder" in failure_reason or stands alone
// in unconfined_reason; sandbox_step::none and any number outside the enumeration both give the
// unknown-step text.
const char* step_name(std::uint32_t step)
{
    switch (static_cast<sandbox_step>(step)) {
    case sandbox_step::descriptors:
        return "cannot set up its descriptors";
    case sandbox_step::read_only:
        return "cannot reopen the picture read-only";
    case sandbox_step::parent_death:
        return "cannot tie itself to the tool";
    case sandbox_step::cpu_limit:
        return "cannot limit its CPU time";
    case sandbox_step::core_limit:
        return "cannot turn off core files";
    case sandbox_step::not_dumpable:
        return "cannot make itself undumpable";
    case sandbox_step::address_space:
        return "cannot limit its memory";
    case sandbox_step::file_size:
        return "cannot limit its hand-over file";
    case sandbox_step::no_new_privs:
        return "no_new_privs";
    case sandbox_step::filter_setup:
        return "the system-call filter could not be set up";
    case sandbox_step::filter_load:
        return "the kernel refused the system-call filter";
    case sandbox_step::none:
        break;
    }
    return "an unknown step failed";
}

} // namespace

// Only some failures use each argument: error is read just for errno-based failures, text passes
// the decoder's own words through for picture_unreadable, census_failed and module_unloadable, and
// format is used only for module_unloadable. A failure number outside the enumeration, or none,
// gives the unknown-reason text.
std::string failure_reason(std::uint32_t failure, std::int32_t error, std::uint32_t step, const char* text,
                           const char* format)
{
    switch (static_cast<decoder_failure>(failure)) {
    case decoder_failure::picture_unreadable:
        return text;
    case decoder_failure::cannot_inspect:
        return system_reason(error);
    case decoder_failure::is_directory:
        // A directory is described by EISDIR's strerror text, whatever error the header carries.
        return system_reason(EISDIR);
    case decoder_failure::special_file:
        return "not a picture file but a device or other special file";
    case decoder_failure::cannot_map:
        return "cannot map the file: " + system_reason(error);
    case decoder_failure::no_memory_to_read:
        return "out of memory while reading the picture";
    case decoder_failure::pipe_too_large:
        return "a picture read from a pipe may be at most 1 GiB";
    case decoder_failure::cannot_read:
        return "cannot read the picture: " + system_reason(error);
    case decoder_failure::no_memory_for_list:
        return "out of memory for the colour list";
    case decoder_failure::census_failed:
        return std::string("cannot read the decoded picture's pixels: ") + text;
    case decoder_failure::cannot_hand_over:
        return "cannot hand the picture over: " + system_reason(error);
    case decoder_failure::sandbox_failed:
        // For example, step cpu_limit with an errno gives "the decoder cannot limit its CPU time:
        // " followed by strerror's text for that errno.
        return std::string("the decoder ") + step_name(step) + ": " + system_reason(error);
    case decoder_failure::module_unloadable:
        return std::string("cannot load the ") + format + " decoder: " + text;
    case decoder_failure::none:
        break;
    }
    return "the decoder failed for an unknown reason";
}

std::string unconfined_reason(std::uint32_t step, std::int32_t error)
{
    const std::string name = step_name(step);
    // A filter that could not be set up with error 0 has no errno worth quoting, so the step's
    // phrase stands alone.
    if (static_cast<sandbox_step>(step) == sandbox_step::filter_setup && error == 0) {
        return name;
    }
    return name + ": " + system_reason(error);
}

std::string ended_reason(int status)
{
    // snprintf cuts a longer message to fit the 200 bytes rather than overrunning.
    char text[200];
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
        case 0:
            // The empty string means no failure, as the header promises for a plain exit with
            // status 0.
            return "";
        case kDecoderExitHandOverLost:
            return "the decoder could not write the hand-over file";
        default:
            std::snprintf(text, sizeof text, "the decoder failed (exit status %d)", WEXITSTATUS(status));
            return text;
        }
    }
    if (!WIFSIGNALED(status)) {
        return "the decoder ended abnormally";
    }
    const int sig = WTERMSIG(status);
    // The blocked-system-call signal is checked first. Any SIGKILL, whatever sent it, is then
    // reported as the CPU-time budget running out, the same as SIGXCPU.
    if (sig == kConfinementSignal) {
        return "the decoder tried to do something it is not allowed to do (a blocked system call)";
    }
    if (sig == SIGXCPU || sig == SIGKILL) {
        return "the decoder did not finish within its CPU-time budget";
    }
    if (sig == kFileBoundSignal) {
        return "the decoder tried to hand over more than the picture can need";
    }
    // strsignal may give null, so "unknown" stands in for the name.
    const char* name = strsignal(sig);
    std::snprintf(text, sizeof text, "the decoder crashed (signal %d, %s)", sig, name != nullptr ? name : "unknown");
    return text;
}

std::string deadline_reason(unsigned seconds)
{
    // The deadline is counted on the clock, unlike the CPU-time budget that ended_reason reports
    // from SIGXCPU or SIGKILL.
    return "the decoder did not finish within " + std::to_string(seconds) + " seconds on the clock";
}

// SPDX-License-Identifier: MIT
// The tool's side of the decoder: open and fork, then a wait for the
// decoder's messages that SIGINT, SIGTERM or the clock's deadline may end,
// and the reaping of the decoder. What the messages mean and the checks of
// what the decoder hands back are handover_reader.cpp's.
#include "intake/picture.h"

#include "census/census.h"
#include "decoder/decoder.h"
#include "decoder/handover.h"
#include "intake/decoder_reasons.h"
#include "intake/handover_reader.h"
#include "sys/printable_text.h"
#include "sys/stop_signal.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr char kStandardInput[] = "-";
// The clock's deadline for a decoder: its CPU budget five times over and ten
// seconds more, so that a decoder that sleeps or blocks is stopped, while one
// that computes on a busy machine (two tests under AddressSanitizer and other
// work on two cores gave a looping decoder less than 3 CPU seconds in 11 on
// the clock) still meets its CPU budget first.
constexpr unsigned kWallSecondsPerCpuSecond = 5;
constexpr unsigned kWallSecondsSlack = 10;
// The longest single wait in poll, so the signal flag is looked at now and then
// even when the wake-up pipe could not be made.
constexpr int kLongestPollMilliseconds = 1000;
// How often the wait for a decoder that closed its socket looks whether it ended.
constexpr int kEndPollMilliseconds = 20;

// The signal that ended the wait, written by the handler; the pipe wakes poll.
volatile sig_atomic_t caught_signal;
int signal_pipe[2] = {-1, -1};

void on_signal(int sig)
{
    caught_signal = sig;
    note_stop_signal(sig); // the census's lines stop at their next block
    const char byte = 's';
    const int saved = errno;
    if (write(signal_pipe[1], &byte, 1) < 0) {
        // Nothing to do: the flag is set and poll times out soon after.
    }
    errno = saved;
}

std::string system_reason(int code)
{
    return std::strerror(code);
}

// Opens the picture without waiting for a FIFO's writer; a FIFO with none
// then reads as empty.
int open_picture(const char* path)
{
    if (std::strcmp(path, kStandardInput) == 0) {
        return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

void close_job(picture_job* job)
{
    if (job->link >= 0) {
        close(job->link);
    }
    if (job->file >= 0) {
        close(job->file);
    }
    job->link = -1;
    job->file = -1;
    job->started = false;
}

// Waits for a child that has been killed or is ending by itself.
int reap(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 0;
        }
    }
    return status;
}

// A decoder that has handed everything over ends by itself, but freeing its
// memory takes the system a while, which the run need not wait for: a thread
// of its own waits for it, so it never lingers as a zombie. The thread takes
// no signal, which stay the main thread's. The next intake joins it before it
// forks, since a thread ending during fork can leave the child a lock held
// (AddressSanitizer's allocator is not fork-safe).
struct background_reap {
    bool running;
    pthread_t thread;
    pid_t child;
};
background_reap finished_decoder;

void* reap_finished(void* reaping)
{
    reap(static_cast<background_reap*>(reaping)->child);
    return nullptr;
}

void reap_in_background(pid_t child)
{
    finished_decoder.child = child;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    finished_decoder.running =
        pthread_create(&finished_decoder.thread, nullptr, reap_finished, &finished_decoder) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!finished_decoder.running) {
        reap(child); // no thread to spare: wait here
    }
}

void join_finished_decoder()
{
    if (finished_decoder.running) {
        pthread_join(finished_decoder.thread, nullptr);
        finished_decoder.running = false;
    }
}

using clock_type = std::chrono::steady_clock;

// The wait's state: the clock's deadline once the decoder is confined, and
// the part of a message received so far.
struct wait_state {
    bool has_deadline;
    clock_type::time_point deadline;
    unsigned deadline_seconds;
    handover_message message;
    std::size_t received;
};

enum class wait_end {
    message,     // state->message is complete
    gone,        // the decoder closed its socket
    signalled,   // SIGINT or SIGTERM arrived
    overdue,     // the deadline passed
};

// Milliseconds poll may wait before the deadline (-1: no deadline).
int time_left(const wait_state& state)
{
    if (!state.has_deadline) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(state.deadline - clock_type::now());
    if (left.count() < 0) {
        return 0;
    }
    return static_cast<int>(left.count() < kLongestPollMilliseconds ? left.count() : kLongestPollMilliseconds);
}

bool overdue(const wait_state& state)
{
    return state.has_deadline && clock_type::now() >= state.deadline;
}

// Waits for the next whole message on link.
wait_end next_message(int link, wait_state* state)
{
    for (;;) {
        if (caught_signal != 0) {
            return wait_end::signalled;
        }
        if (overdue(*state)) {
            return wait_end::overdue;
        }
        pollfd ready[2] = {{link, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        const int left = time_left(*state);
        const int n = poll(ready, 2, left < 0 ? kLongestPollMilliseconds : left);
        if (n < 0 && errno != EINTR) {
            return wait_end::gone;
        }
        if (caught_signal != 0) {
            return wait_end::signalled;
        }
        if (n > 0 && (ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char* into = reinterpret_cast<char*>(&state->message) + state->received;
            const ssize_t got = recv(link, into, sizeof state->message - state->received, MSG_DONTWAIT);
            if (got > 0) {
                state->received += static_cast<std::size_t>(got);
                if (state->received == sizeof state->message) {
                    state->received = 0;
                    return wait_end::message;
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                return wait_end::gone;
            }
        }
    }
}

// Waits for job's decoder, which closed its socket, to end, as long as no
// signal and no deadline ends the wait first; *status is its wait status.
wait_end wait_for_end(picture_job* job, const wait_state& state, int* status)
{
    for (;;) {
        const pid_t ended = waitpid(job->pid, status, WNOHANG);
        if (ended == job->pid || (ended < 0 && errno != EINTR)) {
            if (ended < 0) {
                *status = 0;
            }
            job->pid = 0;
            return wait_end::gone;
        }
        if (caught_signal != 0) {
            return wait_end::signalled;
        }
        if (overdue(state)) {
            return wait_end::overdue;
        }
        pollfd ready = {signal_pipe[0], POLLIN, 0};
        const int left = time_left(state);
        poll(&ready, 1, left >= 0 && left < kEndPollMilliseconds ? left : kEndPollMilliseconds);
    }
}

struct saved_handlers {
    struct sigaction interrupt;
    struct sigaction terminate;
};

void catch_signals(saved_handlers* saved)
{
    caught_signal = 0;
    clear_stop_signal();
    if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signal_pipe[0] = signal_pipe[1] = -1;
    }
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_handler = on_signal;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGINT, &ours, &saved->interrupt);
    sigaction(SIGTERM, &ours, &saved->terminate);
}

void restore_signals(const saved_handlers& saved)
{
    sigaction(SIGINT, &saved.interrupt, nullptr);
    sigaction(SIGTERM, &saved.terminate, nullptr);
}

intake_result end_with(intake_result result, const std::string& reason, std::string* why)
{
    *why = reason;
    return result;
}

// The end of a wait that brought no message.
intake_result ended_without_message(picture_job* job, wait_end end, const wait_state& state, std::string* why)
{
    if (end == wait_end::signalled) {
        return intake_result::interrupted;
    }
    int status = 0;
    if (end == wait_end::gone) {
        // The decoder ended without handing over: a crash, the budget or the filter.
        end = wait_for_end(job, state, &status);
        if (end == wait_end::signalled) {
            return intake_result::interrupted;
        }
    }
    if (end == wait_end::overdue) {
        return end_with(intake_result::unloadable, deadline_reason(state.deadline_seconds), why);
    }
    const std::string ended = ended_reason(status);
    return end_with(intake_result::unloadable, ended.empty() ? "the decoder handed back nothing readable" : ended,
                    why);
}

intake_result collect(picture_job* job, int max_w, int max_h, bool quiet, SDL_Surface** shown, std::string* why)
{
    handover_reading reading;
    handover_begin(&reading, job->file, max_w, max_h, job->no_memory);
    wait_state state{};
    // The decoder keeps only the part of the picture the window can show, so
    // it is told the most it can show at once (0 x 0: no window); the part of
    // this picture is asked for again once the list is in.
    const crop_request most = {max_w > 0 && max_h > 0 ? max_w : 0, max_w > 0 && max_h > 0 ? max_h : 0};
    send(job->link, &most, sizeof most, MSG_NOSIGNAL);
    for (;;) {
        const wait_end end = next_message(job->link, &state);
        if (end != wait_end::message) {
            return ended_without_message(job, end, state, why);
        }
        std::string text;
        switch (handover_take(&reading, state.message, shown, &text)) {
        case handover_step::wait:
            break;
        case handover_step::unconfined:
            std::fprintf(stderr, "WARNING: The picture decoder runs without its system-call filter: %s \n",
                         printable_text(text.c_str()).c_str());
            [[fallthrough]];
        case handover_step::confined: {
            const std::uint32_t most = decoder_largest_budget_seconds();
            const std::uint32_t budget = reading.budget_seconds < most ? reading.budget_seconds : most;
            state.deadline_seconds = budget * kWallSecondsPerCpuSecond + kWallSecondsSlack;
            state.deadline = clock_type::now() + std::chrono::seconds(state.deadline_seconds);
            state.has_deadline = true;
            break;
        }
        case handover_step::laid_out:
            if (!quiet) {
                census_lines(reading.layout.w, reading.layout.h, static_cast<int>(reading.layout.bytes_per_pixel));
                std::fflush(stderr);
            }
            break;
        case handover_step::ask_for_crop:
            if (send(job->link, &reading.request, sizeof reading.request, MSG_NOSIGNAL)
                != static_cast<ssize_t>(sizeof reading.request)) {
                return ended_without_message(job, wait_end::gone, state, why); // the decoder is gone
            }
            break;
        case handover_step::loaded:
            return intake_result::loaded;
        case handover_step::unloadable:
            return end_with(intake_result::unloadable, text, why);
        case handover_step::out_of_memory:
            return intake_result::out_of_memory;
        }
    }
}

} // namespace

picture_job picture_start(const char* path, census_memory_handler no_memory)
{
    join_finished_decoder();
    picture_job job{};
    job.no_memory = no_memory;
    job.link = -1;
    job.file = -1;
    const int picture = open_picture(path);
    if (picture < 0) {
        job.early_error = system_reason(errno);
        return job;
    }
    job.file = memfd_create("ombrix-picture", MFD_CLOEXEC);
    int link[2];
    if (job.file < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
        job.early_error = std::string("cannot start the decoder: ") + system_reason(errno);
        close(picture);
        close_job(&job);
        return job;
    }
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        job.early_error = std::string("cannot start the decoder: ") + system_reason(errno);
        close(link[0]);
        close(link[1]);
        close(picture);
        close_job(&job);
        return job;
    }
    if (child == 0) {
        decoder_main(path, decoder_descriptors{picture, job.file, link[1]}, parent);
    }
    close(picture);
    close(link[1]);
    job.link = link[0];
    job.pid = child;
    job.started = true;
    return job;
}

intake_result picture_finish(picture_job* job, int max_w, int max_h, bool quiet, SDL_Surface** shown,
                             std::string* why, int* signal_number)
{
    *shown = nullptr;
    if (!job->started) {
        return end_with(intake_result::unloadable,
                        job->early_error.empty() ? "the decoder was not started" : job->early_error, why);
    }
    saved_handlers saved;
    catch_signals(&saved);
    const intake_result result = collect(job, max_w, max_h, quiet, shown, why);
    *signal_number = caught_signal;
    if (result == intake_result::loaded) {
        reap_in_background(job->pid);
        job->pid = 0;
    } else if (job->pid > 0) {
        kill(job->pid, SIGKILL);
        reap(job->pid);
        job->pid = 0;
    }
    close_job(job);
    restore_signals(saved);
    return result;
}

// SPDX-License-Identifier: MIT
// The words for why the decoder gave a picture up: the decoder reports an
// enumerated reason and an errno, or just ends; the tool says what that
// means. The decoding library's own reasons pass through as they are.
#ifndef OMBRIX_DECODER_REASONS_H
#define OMBRIX_DECODER_REASONS_H

#include "decoder/handover.h"

#include <string>

// The reason for a Failed message (failure, error, step, text and format of its header).
std::string failure_reason(std::uint32_t failure, std::int32_t error, std::uint32_t step, const char* text,
                           const char* format);
// Why the decoder runs without its filter (an Unconfined message).
std::string unconfined_reason(std::uint32_t step, std::int32_t error);
// Why a decoder that ended without handing over ended, from its wait status;
// empty for a plain exit with status 0.
std::string ended_reason(int wait_status);
// The decoder ran past the clock's deadline of seconds.
std::string deadline_reason(unsigned seconds);

#endif

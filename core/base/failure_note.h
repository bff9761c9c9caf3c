#pragma once

#include <string>
#include <string_view>

namespace kelmora {

// Why the last operation on this thread that turned a failure into an empty result (no value,
// false) failed. Such an operation prints its console line and notes the reason here, so that a
// caller which shows the failure to the player can say why, and nothing else changes its answer.
// The note is per thread: a job's thread reads what its own calls noted. A reason longer than
// 4096 bytes is kept up to the last whole character that fits.

// Prints "{context}: {reason}" as one console line and notes the reason.
void report_failure(std::string_view context, std::string_view reason);
// Notes a reason without printing anything.
void note_failure(std::string reason);
// The reason noted last on this thread; empty when none was since the last clear.
std::string noted_failure();
void clear_noted_failure();

} // namespace kelmora

#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelmora {

// Prints one diagnostic line on standard output. Thread-safe: lines from several threads never
// interleave. Every console line of the program goes through here so tests can capture them.
void console_line(std::string_view line);

// Routes console lines to a sink instead of standard output (tests); an empty function restores
// standard output. Returns the sink that was in place.
using ConsoleSink = std::function<void(std::string_view)>;
ConsoleSink set_console_sink(ConsoleSink sink);

} // namespace kelmora

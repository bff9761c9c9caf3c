/*
 * Writes console lines one at a time under a single mutex, either to a replaceable sink or to
 * standard output with a newline and a flush.
 */
#include "base/console.h"

#include <cstdio>
#include <mutex>

namespace kelmora {

namespace {

std::mutex& console_mutex()
{
    static std::mutex mutex;
    return mutex;
}

ConsoleSink& console_sink()
{
    static ConsoleSink sink;
    return sink;
}

} // namespace

void console_line(std::string_view line)
{
    std::lock_guard lock(console_mutex());
    if (auto& sink = console_sink()) {
        sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

ConsoleSink set_console_sink(ConsoleSink sink)
{
    std::lock_guard lock(console_mutex());
    // The swap leaves the previous sink in the parameter, which is then returned.
    std::swap(console_sink(), sink);
    return sink;
}

} // namespace kelmora

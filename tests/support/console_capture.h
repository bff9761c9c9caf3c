/*
 * Redirects console output into an in-memory list for as long as the object lives, then restores
 * the sink that was there before.
 */
#pragma once

#include "base/console.h"

#include <mutex>
#include <string>
#include <vector>

namespace kelmora::test {

// Collects the console lines printed while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        // Appends and the copy that lines() returns share one mutex, so lines can be read while
        // printing goes on.
        previous_ = set_console_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~ConsoleCapture() { set_console_sink(std::move(previous_)); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    ConsoleSink previous_;
};

} // namespace kelmora::test

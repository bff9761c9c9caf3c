#pragma once

#include "base/clock.h"
#include "fs/files.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace kelmora::test {

// Makes chosen removals, renames or file openings fail while it lives, through the core's
// file-system seam: tests run as root, which no permission stops.
class FaultGuard
{
public:
    explicit FaultGuard(files::FaultHook hook) { files::set_fault_hook_for_testing(std::move(hook)); }
    ~FaultGuard() { files::set_fault_hook_for_testing({}); }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
};

inline std::error_code access_denied()
{
    return std::make_error_code(std::errc::permission_denied);
}

// Fixes the core's clock at one moment while it lives.
class ClockGuard
{
public:
    explicit ClockGuard(Clock::time_point now) : now_(now)
    {
        set_clock_for_testing([now] { return now; });
    }
    ~ClockGuard() { set_clock_for_testing({}); }
    ClockGuard(const ClockGuard&) = delete;
    ClockGuard& operator=(const ClockGuard&) = delete;

    Clock::time_point now() const { return now_; }

private:
    Clock::time_point now_;
};

// Every file and folder under a folder, as paths relative to it with "/" separators; folders end
// with "/".
inline std::set<std::string> tree_of(const std::filesystem::path& root)
{
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory() && !entry.is_symlink()) {
            relative += '/';
        }
        entries.insert(relative);
    }
    return entries;
}

} // namespace kelmora::test

#pragma once

#include "base/clock.h"
#include "fs/files.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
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

// Fixes the core's clock at one moment while it lives, and the local time zone at UTC so that the
// local time stamps made from it are known texts.
class ClockGuard
{
public:
    explicit ClockGuard(Clock::time_point now) : now_(now), saved_zone_(saved_time_zone())
    {
        set_time_zone("UTC");
        set_clock_for_testing([now] { return now; });
    }
    ~ClockGuard()
    {
        set_clock_for_testing({});
        set_time_zone(saved_zone_);
    }
    ClockGuard(const ClockGuard&) = delete;
    ClockGuard& operator=(const ClockGuard&) = delete;

    Clock::time_point now() const { return now_; }

private:
    static std::optional<std::string> saved_time_zone()
    {
        const char* zone = std::getenv("TZ");
        return zone ? std::optional<std::string>(zone) : std::nullopt;
    }
    static void set_time_zone(const std::optional<std::string>& zone)
    {
        platform::set_env("TZ", zone);
#ifdef _WIN32
        _tzset();
#else
        tzset();
#endif
    }

    Clock::time_point now_;
    std::optional<std::string> saved_zone_;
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

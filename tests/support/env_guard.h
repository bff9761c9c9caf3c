#pragma once

#include "platform/platform.h"

#include <map>
#include <optional>
#include <string>

namespace kelmora::test {

// Sets environment variables for one test and restores every one it touched when it goes.
class EnvGuard
{
public:
    EnvGuard() = default;
    ~EnvGuard()
    {
        for (const auto& [name, value] : saved_) {
            platform::set_env(name, value);
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    EnvGuard& set(const std::string& name, const std::optional<std::string>& value)
    {
        if (!saved_.count(name)) {
            saved_[name] = raw(name);
        }
        platform::set_env(name, value);
        return *this;
    }
    EnvGuard& unset(const std::string& name) { return set(name, std::nullopt); }
    // The system's temporary folder for this test: TMPDIR as POSIX systems read it, TMP and TEMP as
    // Windows does.
    EnvGuard& set_temp_dir(const std::string& folder)
    {
        return set("TMPDIR", folder).set("TMP", folder).set("TEMP", folder);
    }

private:
    static std::optional<std::string> raw(const std::string& name)
    {
        if (const char* value = std::getenv(name.c_str())) {
            return std::string(value);
        }
        return std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace kelmora::test

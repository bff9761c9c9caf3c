#pragma once

// What the fuzz harnesses share: a property check that stops the run with a message, the input
// cut into fields, a private scratch folder, and silence for the core's console lines.

#include "base/console.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Stops the fuzzer with a crash report when a property does not hold; libFuzzer saves the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, #condition);                    \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace kelmora::fuzz {

// The input cut at every byte 0xFF, which UTF-8 text never holds, into at most `count` fields (the
// last keeps the rest); missing fields are empty.
inline std::vector<std::string> fields(const std::uint8_t* data, std::size_t size, std::size_t count)
{
    std::vector<std::string> parts(count);
    std::size_t field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && field + 1 < count) {
            ++field;
        } else {
            parts[field] += static_cast<char>(data[i]);
        }
    }
    return parts;
}

// The core's console lines go nowhere: a harness checks results, not output.
inline void silence_console()
{
    set_console_sink([](std::string_view) {});
}

// A folder for this process's scratch files, removed when the process ends: in /dev/shm when there
// is one (files written there cost no disk), else in the system's temporary folder.
class ScratchFolder
{
public:
    explicit ScratchFolder(const char* name)
    {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        path_ = base / (std::string(name) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_, error);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace kelmora::fuzz

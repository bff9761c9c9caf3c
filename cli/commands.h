// The kelmora program's commands: one table of name, argument check and run, and the entry that
// picks a command from the command line. The program and the test build that pauses it link this.

#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {
class LauncherCore;
}

namespace kelmora::cli {

using Arguments = std::vector<std::string>;

inline constexpr int success = 0;
inline constexpr int failure = 1;
inline constexpr int usage_error = 2;

// What a running command works with.
struct Invocation
{
    LauncherCore& core;
    const Arguments& arguments;
    std::stop_token stop;
};

struct Command
{
    // How a command opens the installation directory.
    enum class Opens
    {
        // The window's installation: a first run adopts the default folder, Ctrl+C stops the work.
        installation,
        // The settings alone (for their protected folders); messages go to standard error, so
        // standard output holds the command's JSON alone.
        settings,
    };

    std::string_view name;
    Opens opens;
    // Changes the client folder: runs only while no other launcher works in the directory.
    bool locks_directory;
    // What is wrong with the arguments (the text after "kelmora: "); no value when they are fine.
    std::optional<std::string> (*misuse)(const Arguments& arguments);
    int (*run)(const Invocation& invocation);
};

// Every command, in the order of the usage text.
std::span<const Command> commands();

// Runs the command line without the program's name; returns the exit status.
int run(const Arguments& command_line);

// The program's main: the arguments as UTF-8, and any error that escapes a command as its exit.
int run_program(int argc, char* argv[]);

} // namespace kelmora::cli

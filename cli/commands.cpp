// The kelmora program's commands.

#include "commands.h"

#include "base/console.h"
#include "base/number_text.h"
#include "file_manager.h"
#include "install/client_installer.h"
#include "install/install_record.h"
#include "launcher_core.h"
#include "minimap/minimap.h"
#include "platform/platform.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::cli {
namespace {

// The kelmora command-line program: run_program turns the process arguments into UTF-8 strings and
// hands them to run, which looks the first word up in command_table and passes the rest on. Each
// Command names what it opens. Settings-only commands go through run_on_settings, which sends
// console lines to standard error and builds a plain LauncherCore. The others go through
// run_on_installation, which checks the arguments, opens the core, arms Ctrl+C and may lock the
// installation directory. Argument checks return an empty optional when the words are accepted, or
// a message that refuse_usage turns into exit status usage_error. The text below is shown for help
// and for an empty command line.
constexpr std::string_view usage_text = R"(Usage: kelmora COMMAND [OPTIONS]

The Kelmora launcher's work without its window, in the same installation directory.

Commands:
  status                 the installation directory, the installed and the latest version
  install [--force]      installs the latest client when it is missing or older;
                         --force installs it whatever version is installed
  play                   refreshes the boosted creature and starts the game client
  minimap TYPE           installs a minimap pack: with-markers, without-markers or
                         with-grid-overlay-and-poi-markers
  self-update --check    prints the launcher update status as JSON
  players [--scrape | --no-scrape]
                         how many players are online: the count alone as the last line
  repair --check         compares the client folder with the record of its installation
                         and prints what differs as JSON (messages go to standard error)

File commands (each prints its result as JSON; messages go to standard error):
  backup SOURCE_DIR BACKUP_DIR [ITEM...]    copies the items (default: the protected folders)
  restore BACKUP_DIR TARGET_DIR [ITEM...]   puts them back; the names restored, or null
  extract ZIP DIR [--exclude NAME]...       extracts all but the excluded top-level folders
                                            (default: the protected folders)
  verify ZIP DIR                            compares an extracted folder with its archive
  info DIR                                  a folder's totals and protected items, or null
  size DIR                                  the bytes of all files below a folder
  help, --help           this text

Exit status: 0 on success, 1 when the work failed (for a file command: any part of it),
2 for a command line that is not understood.
)";

// Prints a progress bar on a terminal (redrawn in place, cleared for every other line), and
// otherwise one plain line for each whole percent.
class ProgressDisplay
{
public:
    // Whether standard output is a terminal is decided once, here; off a terminal the display
    // never draws a bar.
    ProgressDisplay() : terminal_(platform::stdout_is_terminal())
    {
        // While this object lives, every console line goes through this sink, which replaces the
        // previous one until the destructor puts it back. When a bar is on screen, "\r\x1b[K"
        // returns to the start of the line and clears it, the console line takes its place, and
        // the bar is redrawn below it, so the bar always stays the last line.
        previous_sink_ = set_console_sink([this](std::string_view line) {
            // The same mutex guards show and the destructor, so a console line and a bar redraw
            // are each written whole, never mixed.
            const std::lock_guard lock(mutex_);
            std::string text = bar_shown_ ? "\r\x1b[K" : "";
            text.append(line);
            text += '\n';
            std::fwrite(text.data(), 1, text.size(), stdout);
            if (bar_shown_) {
                draw();
            }
            std::fflush(stdout);
        });
    }
    // Ends the bar's line so that later output starts on a fresh line, then restores the sink that
    // the constructor replaced.
    ~ProgressDisplay()
    {
        const std::lock_guard lock(mutex_);
        if (bar_shown_) {
            std::fputs("\n", stdout);
        }
        set_console_sink(previous_sink_);
    }
    // Copies are refused because the installed sink captures this object's address.
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void show(const std::string& label, double percent)
    {
        const std::lock_guard lock(mutex_);
        // The whole percent is clamped: 37.8 gives 37, 120 gives 100, and a negative value or NaN
        // fails both tests and gives 0.
        const int whole = percent >= 100.0 ? 100 : percent > 0.0 ? static_cast<int>(percent) : 0;
        if (terminal_) {
            label_ = label;
            percent_ = percent;
            bar_shown_ = true;
            draw();
        } else if (whole != last_whole_) {
            std::printf("%s: %d%%\n", label.c_str(), whole);
        }
        last_whole_ = whole;
        std::fflush(stdout);
    }

private:
    void draw() const
    {
        constexpr int width = 30;
        // Thirty cells: 50 % fills 15 with '#'. Above 100 the loop still stops at width, so every
        // cell is '#'.
        const int filled = static_cast<int>(percent_ / 100.0 * width);
        std::string bar = "\r" + label_ + " [";
        for (int i = 0; i < width; ++i) {
            bar += i < filled ? '#' : '.';
        }
        bar += "] " + one_decimal(percent_) + "%";
        std::fwrite(bar.data(), 1, bar.size(), stdout);
    }

    bool terminal_;
    ConsoleSink previous_sink_;
    std::mutex mutex_;
    bool bar_shown_ = false;
    std::string label_;
    double percent_ = 0;
    int last_whole_ = -1;
};

void print_error(const std::string& message)
{
    // Flushing standard output first keeps anything already printed there ahead of the error when
    // both streams reach the same terminal.
    std::fflush(stdout);
    std::cerr << "kelmora: " << message << "\n";
}

int refuse_usage(const std::string& message)
{
    print_error(message);
    std::cerr << "Run 'kelmora --help' for the commands.\n";
    // usage_error is the exit status for a command line that is not understood, 2 in the usage
    // text.
    return usage_error;
}

// The core in the installation directory the window uses: on a first run the same default folder.
std::shared_ptr<LauncherCore> open_core()
{
    // On a first run the default folder is adopted. A failure there is only reported, and the core
    // is still returned with whatever directory it already has.
    auto core = std::make_shared<LauncherCore>();
    if (core->first_run()) {
        try {
            const std::string target = core->adopt_first_run_directory();
            console_line("📁 Installation directory set to %APPDATA% location: " + target);
        } catch (const std::exception& error) {
            console_line(std::string("⚠️ Failed to set default install directory: ") + error.what());
        }
    }
    return core;
}

// --- Argument checks ---

std::optional<std::string> fine()
{
    // An empty optional means the arguments are accepted; every check below returns either this or
    // a message for refuse_usage.
    return std::nullopt;
}

// The command name is a template parameter that points to a named char array, such as status_name,
// because a string literal cannot be a template argument.
template <const char* Name>
std::optional<std::string> no_arguments(const Arguments& arguments)
{
    return arguments.empty() ? fine() : std::string(Name) + " takes no arguments";
}

// The file commands name their whole usage when the count of arguments is wrong.
template <std::size_t Least, std::size_t Most, const char* Usage>
std::optional<std::string> count_between(const Arguments& arguments)
{
    // With Most set to any_count, the largest size_t, the upper bound never rejects, so backup and
    // restore take any number of items after their two folders.
    return arguments.size() >= Least && arguments.size() <= Most ? fine() : std::string("usage: kelmora ") + Usage;
}

constexpr std::size_t any_count = static_cast<std::size_t>(-1);
constexpr char status_name[] = "status";
constexpr char play_name[] = "play";
constexpr char backup_usage[] = "backup SOURCE_DIR BACKUP_DIR [ITEM...]";
constexpr char restore_usage[] = "restore BACKUP_DIR TARGET_DIR [ITEM...]";
constexpr char verify_usage[] = "verify ZIP DIR";
constexpr char info_usage[] = "info DIR";
constexpr char size_usage[] = "size DIR";

// Repeated --force is accepted. install treats any non-empty argument list as forced, so only the
// word --force can reach it.
std::optional<std::string> install_misuse(const Arguments& arguments)
{
    for (const auto& argument : arguments) {
        if (argument != "--force") {
            return "install takes only --force, not " + argument;
        }
    }
    return fine();
}

std::optional<std::string> minimap_misuse(const Arguments& arguments)
{
    // The command takes exactly one argument, and it must be a known pack key. Otherwise the
    // message lists every key, comma-separated, in the order minimap_packs gives them.
    if (arguments.size() == 1 && minimap_pack_by_key(arguments[0]) != nullptr) {
        return fine();
    }
    std::string keys;
    for (const auto& pack : minimap_packs()) {
        keys += (keys.empty() ? "" : ", ") + std::string(pack.key);
    }
    return "minimap takes one pack: " + keys;
}

std::optional<std::string> self_update_misuse(const Arguments& arguments)
{
    return arguments == Arguments{"--check"} ? fine() : "self-update takes --check";
}

std::optional<std::string> repair_misuse(const Arguments& arguments)
{
    return arguments == Arguments{"--check"}
               ? fine()
               : "repair takes --check, which compares the client with the record of its installation; "
                 "repairing it is not available yet";
}

std::optional<std::string> players_misuse(const Arguments& arguments)
{
    return arguments.empty() || arguments == Arguments{"--scrape"} || arguments == Arguments{"--no-scrape"}
               ? fine()
               : "players takes --scrape or --no-scrape";
}

std::optional<std::string> extract_misuse(const Arguments& arguments)
{
    // After ZIP and DIR the arguments must come in pairs: "a.zip out --exclude x" (four words)
    // passes, while three or five words are refused.
    if (arguments.size() < 2 || (arguments.size() - 2) % 2 != 0) {
        return "usage: kelmora extract ZIP DIR [--exclude NAME]...";
    }
    // Only the first word of each pair is checked, at indices 2, 4 and so on; the second word is
    // taken as the name, whatever it is.
    for (std::size_t i = 2; i < arguments.size(); i += 2) {
        if (arguments[i] != "--exclude") {
            return "extract takes --exclude NAME, not " + arguments[i];
        }
    }
    return fine();
}

// --- The launcher's main commands ---

int status(const Invocation& invocation)
{
    LauncherCore& core = invocation.core;
    // All four lines are printed even when the check failed, with "Unknown" for a missing or empty
    // latest version; the failure is reported afterwards.
    const VersionStatus status = core.check_kelmora_version_status();
    std::printf("Installation directory: %s\n", core.kelmora_dir().c_str());
    std::printf("Installed version: %s\n", core.installed_version_text().c_str());
    std::printf("Latest version: %s\n",
                status.latest_version && !status.latest_version->empty() ? status.latest_version->c_str() : "Unknown");
    std::printf("Update available: %s\n", status.update_available ? "yes" : "no");
    if (!status.success) {
        print_error("the latest version could not be determined: " + status.status_message);
        return failure;
    }
    return success;
}

int install(const Invocation& invocation)
{
    LauncherCore& core = invocation.core;
    const bool force = !invocation.arguments.empty();
    if (!force) {
        using Action = UpdateDecision::Action;
        // Without --force the decision comes first. If it failed or is incomplete, the install
        // stops. If the client is up to date, the command returns success without downloading. Any
        // other action goes on to the installation.
        const UpdateDecision decision = core.decide_update(core.installed_version_text(), invocation.stop);
        if (decision.action == Action::failed || decision.action == Action::incomplete) {
            print_error("the latest version could not be determined" +
                        (decision.failure_reason.empty() ? std::string() : ": " + decision.failure_reason));
            return failure;
        }
        if (decision.action == Action::up_to_date) {
            std::printf("✅ Kelmora %s is up to date\n", decision.current_version.c_str());
            return success;
        }
    }
    try {
        // The display lives inside the try block, so its destructor restores the console sink
        // before the catch handler or the completion line prints anything.
        ProgressDisplay progress;
        // One figure that only goes forward: the steps as they are, the download's bytes from 10 to 40.
        InstallationFigure figure;
        core.download_and_install(
            [&](std::int64_t done, std::int64_t total) {
                // Reports without a positive total are dropped, so figure.add only receives
                // reports that carry a total.
                if (total <= 0) {
                    return;
                }
                progress.show("Installing", figure.add(done, total));
            },
            invocation.stop);
    } catch (const std::exception& error) {
        print_error(std::string("❌ Installation failed: ") + error.what());
        return failure;
    }
    std::printf("✅ Installation completed!\n");
    std::fflush(stdout);
    // The old client's files go before the program ends; an end before that leaves them to the
    // next start.
    core.wait_for_background_removal();
    return success;
}

int play(const Invocation& invocation)
{
    // The cache refresh's outcome is not checked; the client is launched after it in any case.
    invocation.core.refresh_boosted_creature_cache(invocation.stop);
    try {
        invocation.core.start_kelmora_client();
    } catch (const std::exception& error) {
        print_error(std::string("❌ Failed to launch: ") + error.what());
        return failure;
    }
    std::printf("🚀 Kelmora client launched!\n");
    return success;
}

int minimap(const Invocation& invocation)
{
    try {
        ProgressDisplay progress;
        MinimapProgress reports;
        reports.downloaded = [&progress](std::int64_t received, std::int64_t total) {
            // The percent is the share of bytes received so far out of the total reported with
            // them.
            progress.show("Downloading", static_cast<double>(received) / static_cast<double>(total) * 100.0);
        };
        reports.extracting = [] { console_line("📂 Extracting minimap..."); };
        // minimap_misuse has already ensured that arguments[0] exists and names a known pack.
        invocation.core.install_minimap_pack(invocation.arguments[0], reports, invocation.stop);
    } catch (const std::exception& error) {
        print_error(std::string("❌ Minimap download failed: ") + error.what());
        return failure;
    }
    std::printf("✅ Minimap installed successfully!\n");
    return success;
}

std::string json_text(const nlohmann::ordered_json& json)
{
    // Compact, one line, no ASCII escaping. Invalid UTF-8 in a string is replaced rather than
    // making dump throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int self_update(const Invocation& invocation)
{
    const std::optional<LauncherUpdateStatus> status = invocation.core.check_launcher_update();
    if (!status) {
        // "null" still goes to standard output, so a reader of the JSON always gets a value.
        std::printf("null\n");
        print_error("could not determine the launcher update status");
        return failure;
    }
    // ordered_json keeps insertion order: "available" comes first, then only the fields the status
    // holds. An absent field is left out instead of written as null.
    nlohmann::ordered_json json = {{"available", status->available}};
    const auto add = [&json](const char* name, const std::optional<std::string>& value) {
        if (value) {
            json[name] = *value;
        }
    };
    add("latest_version", status->latest_version);
    add("current_version", status->current_version);
    add("download_url", status->download_url);
    add("changelog", status->changelog);
    add("release_name", status->release_name);
    std::printf("%s\n", json_text(json).c_str());
    return success;
}

int players(const Invocation& invocation)
{
    std::optional<bool> force_scrape;
    if (!invocation.arguments.empty()) {
        // --scrape gives true and --no-scrape gives false; with no argument the optional stays
        // empty and the choice is left to the core.
        force_scrape = invocation.arguments[0] == "--scrape";
    }
    const std::optional<int> count = invocation.core.get_players_online(force_scrape);
    // Flushed before any error goes to standard error, so the count, printed last, stays the final
    // line of standard output.
    std::fflush(stdout);
    if (!count) {
        print_error("no count of players online could be found");
        return failure;
    }
    std::printf("%d\n", *count);
    return success;
}

// Reads only, so it runs beside a window that holds the installation directory.
int repair(const Invocation& invocation)
{
    LauncherCore& core = invocation.core;
    // The JSON is printed before the outcome is decided, so standard output holds the comparison
    // even when the exit status is failure.
    const ClientCheck check = check_client_against_record(core.kelmora_dir(), core.get_target_folder_path());
    std::printf("%s\n", json_text(check.to_json()).c_str());
    if (check.no_record) {
        print_error("nothing to compare the client with: " + *check.no_record);
        return failure;
    }
    if (!check.matches()) {
        print_error("the client differs from the record of its installation: " + std::to_string(check.missing.size()) +
                    " missing, " + std::to_string(check.changed.size()) + " changed, " +
                    std::to_string(check.unreadable.size()) + " unreadable");
        return failure;
    }
    return success;
}

// --- The file commands ---

bool is_folder(const std::string& path)
{
    std::error_code error;
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    return std::filesystem::is_directory(platform::to_path(path), error);
}

// A folder named on the command line that is not there: "null", and the error.
int no_folder(const std::string& folder)
{
    std::printf("null\n");
    print_error("there is no folder " + folder);
    return failure;
}

// Items named in a warning that could not be handled: the result stands, the exit says so.
int failed(const std::vector<std::string>& items, const char* what)
{
    // An empty list means everything was handled. Otherwise the names are joined, for example
    // {"a", "b"} with "back up" gives "could not back up a, b".
    if (items.empty()) {
        return success;
    }
    std::string names;
    for (const auto& item : items) {
        names += (names.empty() ? "" : ", ") + item;
    }
    print_error(std::string("could not ") + what + " " + names);
    return failure;
}

std::optional<std::vector<std::string>> items_after(const Arguments& arguments, std::size_t first)
{
    // With no items named, the optional stays empty, which the file manager takes as the protected
    // folders.
    if (arguments.size() <= first) {
        return std::nullopt;
    }
    return std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end());
}

int backup(const Invocation& invocation)
{
    const Arguments& arguments = invocation.arguments;
    // Only the source must exist; the backup folder is not checked here.
    if (!is_folder(arguments[0])) {
        return no_folder(arguments[0]);
    }
    const BackupInfo backup =
        invocation.core.file_manager().create_backup(arguments[0], arguments[1], items_after(arguments, 2));
    std::printf("%s\n", json_text(backup.to_json()).c_str());
    return failed(backup.failed_items, "back up");
}

int restore(const Invocation& invocation)
{
    const Arguments& arguments = invocation.arguments;
    std::vector<std::string> not_restored;
    const auto restored = invocation.core.file_manager().restore_backup(arguments[0], arguments[1],
                                                                        items_after(arguments, 2), &not_restored);
    // The result is an optional: it is empty when there is no backup folder, and that case prints
    // "null".
    std::printf("%s\n", restored ? json_text(*restored).c_str() : "null");
    if (!restored) {
        print_error("there is no backup folder " + arguments[0]);
        return failure;
    }
    return failed(not_restored, "restore");
}

int extract(const Invocation& invocation)
{
    const Arguments& arguments = invocation.arguments;
    std::optional<std::vector<std::string>> excluded;
    // The names sit at indices 3, 5 and so on, after each --exclude that extract_misuse checked.
    // With no --exclude the optional stays empty, meaning the protected folders.
    for (std::size_t i = 3; i < arguments.size(); i += 2) {
        if (!excluded) {
            excluded.emplace();
        }
        excluded->push_back(arguments[i]);
    }
    const ExtractionResult extraction =
        invocation.core.file_manager().extract_zip_selective(arguments[0], arguments[1], excluded);
    std::printf("%s\n", json_text(extraction.to_json()).c_str());
    return failed(extraction.failed_files, "extract");
}

int verify(const Invocation& invocation)
{
    // verify_extraction is static, so it does not go through the core's file manager.
    const VerificationInfo verification =
        FileManager::verify_extraction(invocation.arguments[0], invocation.arguments[1]);
    std::printf("%s\n", json_text(verification.to_json()).c_str());
    return verification.success ? success : failure;
}

int info(const Invocation& invocation)
{
    const std::string& folder = invocation.arguments[0];
    const auto info = invocation.core.file_manager().get_directory_info(folder);
    std::printf("%s\n", info ? json_text(info->to_json()).c_str() : "null");
    if (!info) {
        print_error("there is no folder " + folder);
        return failure;
    }
    return success;
}

int size(const Invocation& invocation)
{
    const std::string& folder = invocation.arguments[0];
    if (!is_folder(folder)) {
        return no_folder(folder);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(FileManager::get_directory_size(folder)));
    return success;
}

using Opens = Command::Opens;

// Each entry gives the name, what the command opens, whether it locks the installation directory,
// its argument check and its function. Only install and minimap lock. Lookup takes the first entry
// whose name matches.
constexpr std::array command_table{
    Command{"status", Opens::installation, false, no_arguments<status_name>, status},
    Command{"install", Opens::installation, true, install_misuse, install},
    Command{"play", Opens::installation, false, no_arguments<play_name>, play},
    Command{"minimap", Opens::installation, true, minimap_misuse, minimap},
    Command{"self-update", Opens::installation, false, self_update_misuse, self_update},
    Command{"players", Opens::installation, false, players_misuse, players},
    Command{"repair", Opens::settings, false, repair_misuse, repair},
    Command{"backup", Opens::settings, false, count_between<2, any_count, backup_usage>, backup},
    Command{"restore", Opens::settings, false, count_between<2, any_count, restore_usage>, restore},
    Command{"extract", Opens::settings, false, extract_misuse, extract},
    Command{"verify", Opens::settings, false, count_between<2, 2, verify_usage>, verify},
    Command{"info", Opens::settings, false, count_between<1, 1, info_usage>, info},
    Command{"size", Opens::settings, false, count_between<1, 1, size_usage>, size},
};

int run_on_settings(const Command& command, const Arguments& arguments)
{
    // Console lines go to standard error, after a flush of standard output, so standard output
    // carries only the JSON or the number. The sink is not restored afterwards.
    set_console_sink([](std::string_view line) {
        std::fflush(stdout);
        std::cerr << line << "\n";
    });
    // The settings give the protected folders; a first run's installation directory is left to
    // the launcher's main commands.
    LauncherCore core;
    // The core is built before the arguments are checked, so a refused command line has still
    // constructed it.
    if (const auto problem = command.misuse(arguments)) {
        return refuse_usage(*problem);
    }
    // A default-constructed stop_token has no stop state, so a stop is never requested for these
    // commands.
    return command.run({core, arguments, {}});
}

int run_on_installation(const Command& command, const Arguments& arguments)
{
    // Arguments are checked before open_core, so a refused command line never adopts a first-run
    // directory.
    if (const auto problem = command.misuse(arguments)) {
        return refuse_usage(*problem);
    }
    const std::shared_ptr<LauncherCore> core = open_core();
    // Ctrl+C stops the running work at its next safe point and ends every request.
    const auto interrupt = std::make_shared<std::stop_source>();
    platform::call_on_interrupt([interrupt, core] {
        interrupt->request_stop();
        core->stop_requests();
    });
    if (command.locks_directory) {
        try {
            // false means another launcher holds the directory. A thrown error ends the command
            // the same way, with failure.
            if (!core->lock_installation_directory()) {
                print_error("the launcher is busy: another Kelmora launcher is using " + core->kelmora_dir() +
                            ". Close it, or wait until it has finished, and try again.");
                return failure;
            }
        } catch (const std::exception& error) {
            print_error(error.what());
            return failure;
        }
    }
    return command.run({*core, arguments, interrupt->get_token()});
}

} // namespace

std::span<const Command> commands()
{
    // A view over the whole table, in its declared order.
    return command_table;
}

int run(const Arguments& command_line)
{
    // An empty command line prints the usage to standard error with usage_error. Asking for help
    // prints it to standard output with success.
    if (command_line.empty()) {
        std::cerr << usage_text;
        return usage_error;
    }
    const std::string& name = command_line[0];
    const Arguments arguments(command_line.begin() + 1, command_line.end());
    if (name == "--help" || name == "-h" || name == "help") {
        std::cout << usage_text;
        return success;
    }
    const auto* const command =
        std::find_if(command_table.begin(), command_table.end(), [&](const Command& c) { return c.name == name; });
    if (command == command_table.end()) {
        return refuse_usage("unknown command '" + name + "'");
    }
    // Settings-only commands go to run_on_settings; every other command goes to
    // run_on_installation.
    return command->opens == Opens::settings ? run_on_settings(*command, arguments)
                                             : run_on_installation(*command, arguments);
}

int run_program(int argc, char* argv[])
{
    // Any exception that escapes a command ends the program with failure and its message on
    // standard error, after standard output has been flushed.
    try {
        return run(platform::utf8_arguments(argc, argv));
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::cerr << "kelmora: " << error.what() << "\n";
        return failure;
    }
}

} // namespace kelmora::cli

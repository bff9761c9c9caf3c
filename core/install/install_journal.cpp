/*
 * Keeps the replacement journal as a JSON file in the installation directory:
 * write_install_journal replaces it atomically, read_install_journal turns it back into an
 * InstallJournal, and remove_install_journal deletes it once a run is over. Reading has three
 * outcomes: no file gives no value, a file that is not a readable JSON object gives the default
 * journal (keep_previous, replacing, nothing kept, no replaced list), and a JSON object is read
 * strictly, with the first thing this program would not have written stored in fault.
 */
#include "install/install_journal.h"

#include "base/errors.h"
#include "fs/file_io.h"
#include "fs/files.h"
#include "platform/platform.h"
#include "json/bounded_parse.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace kelmora {

namespace {

using nlohmann::ordered_json;

constexpr const char* journal_name = "install_journal.json";
constexpr const char* previous_client_name = "previous_client";

// The journal is a few hundred bytes; anything much larger is not one of ours.
constexpr std::uintmax_t largest_journal = 1 << 20;

std::string text_member(const ordered_json& object, const char* name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A name of one entry directly inside a folder: not empty, not "." or "..", no separator.
bool is_entry_name(const std::string& name)
{
    // Rejects "", ".", "..", any name holding a slash or backslash and any name with an embedded
    // NUL, so "bin" passes and "bin/x" does not.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

std::string journal_path(const std::string& kelmora_dir)
{
    return platform::join_path(kelmora_dir, journal_name);
}

std::string previous_client_path(const std::string& kelmora_dir)
{
    return platform::join_path(kelmora_dir, previous_client_name);
}

std::optional<InstallJournal> read_install_journal(const std::string& kelmora_dir)
{
    const std::string path = journal_path(kelmora_dir);
    std::error_code error;
    // symlink_status does not follow a link, so a symlink at the journal's place exists but is not
    // a regular file and yields the default journal; a failing status query counts as no journal
    // at all.
    const auto status = std::filesystem::symlink_status(platform::to_path(path), error);
    if (error || !std::filesystem::exists(status)) {
        return std::nullopt;
    }
    InstallJournal journal;
    // From here any present entry means a run was under way, so every failure still returns a
    // journal, never nullopt.
    const auto size = std::filesystem::file_size(platform::to_path(path), error);
    if (!std::filesystem::is_regular_file(status) || error || size > largest_journal) {
        return journal;
    }
    // A file that cannot be read is handed to the parser as no bytes rather than stopping here.
    const std::optional<std::string> bytes = files::read_file_bytes(path);
    const json::ParsedJson parsed = json::parse_bounded(bytes.value_or(std::string()));
    if (parsed.outcome != json::ParsedJson::Outcome::parsed || !parsed.value.is_object()) {
        return journal;
    }
    const ordered_json& value = parsed.value;
    // Keeps only the first reason: with both a bad mode and a bad state, fault names the mode.
    const auto fault = [&journal](std::string why) {
        if (!journal.fault) {
            journal.fault = std::move(why);
        }
    };
    const std::string mode = text_member(value, "mode");
    // Only the writer's two spellings are accepted; a missing mode reads as "" through
    // text_member, keeps keep_previous and sets fault.
    if (mode == "removed_first") {
        journal.mode = InstallJournal::Mode::removed_first;
    } else if (mode != "keep_previous") {
        fault("its mode is not one the launcher writes");
    }
    const std::string state = text_member(value, "state");
    if (state == "committed") {
        journal.state = InstallJournal::State::committed;
    } else if (state != "replacing") {
        fault("its state is not one the launcher writes");
    }
    // A missing or non-array list gives an empty list and a fault; items that are not text, or
    // with single_entries not one entry's name, are dropped with a fault.
    const auto names = [&value, &fault](const char* member, bool single_entries) {
        std::vector<std::string> list;
        const auto it = value.find(member);
        if (it == value.end() || !it->is_array()) {
            fault(std::string("its list \"") + member + "\" is missing");
            return list;
        }
        for (const auto& name : *it) {
            if (!name.is_string()) {
                fault(std::string("its list \"") + member + "\" holds something other than names");
                continue;
            }
            std::string text = name.get<std::string>();
            if (single_entries && !is_entry_name(text)) {
                fault("it names \"" + text + "\", which is not an entry of the client folder");
                continue;
            }
            list.push_back(std::move(text));
        }
        return list;
    };
    journal.kept = names("kept", false);
    // Absent, replaced stays without a value, which differs from a present [] that gives an empty
    // vector.
    if (value.contains("replaced")) {
        journal.replaced = names("replaced", true);
    }
    // A missing announced mark reads as false without a fault.
    if (const auto it = value.find("announced"); it != value.end()) {
        if (it->is_boolean()) {
            journal.announced = it->get<bool>();
        } else {
            fault("its mark \"announced\" is not true or false");
        }
    }
    // Both may be missing, but a present non-text value is a fault; either way text_member then
    // yields "" for it.
    for (const char* member : {"version", "update_time"}) {
        if (const auto it = value.find(member); it != value.end() && !it->is_string()) {
            fault(std::string("its ") + member + " is not a text");
        }
    }
    journal.version = text_member(value, "version");
    journal.update_time = text_member(value, "update_time");
    return journal;
}

void write_install_journal(const std::string& kelmora_dir, const InstallJournal& journal)
{
    ordered_json value = {
        {"mode", journal.mode == InstallJournal::Mode::removed_first ? "removed_first" : "keep_previous"},
        {"state", journal.state == InstallJournal::State::committed ? "committed" : "replacing"},
        {"kept", journal.kept},
    };
    if (journal.replaced) {
        value["replaced"] = *journal.replaced;
    }
    value["version"] = journal.version;
    value["update_time"] = journal.update_time;
    // Written only when true, matching the reader, which takes absence as false.
    if (journal.announced) {
        value["announced"] = true;
    }
    files::write_file_atomically(journal_path(kelmora_dir), value.dump(2, ' ', true) + "\n");
}

void remove_install_journal(const std::string& kelmora_dir)
{
    const std::string path = journal_path(kelmora_dir);
    // A journal already gone counts as removed, so a second call is harmless; any other failure
    // throws.
    if (const std::error_code error = files::remove(platform::to_path(path));
        error && error != std::errc::no_such_file_or_directory) {
        throw FileSystemError("Could not remove " + path + ": " + error.message());
    }
}

} // namespace kelmora

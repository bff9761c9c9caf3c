/*
 * Stores the replacement journal as JSON in the installation directory and reads it back
 * leniently. read_install_journal gives no value when nothing is there, the default journal
 * (keep_previous, replacing, no lists) when a file is there but is not a readable JSON object, and
 * otherwise takes what it recognizes: an unknown mode or state keeps the default, non-text list
 * items are skipped, and replaced gets a value only when an array is present.
 * write_install_journal replaces the file atomically, and remove_install_journal accepts a missing
 * one.
 */
#include "install_journal.h"

#include "base/errors.h"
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
    // A link is not followed, so a symlink at the path reads as a present but unusable journal; a
    // failing query counts as no journal.
    const auto status = std::filesystem::symlink_status(platform::to_path(path), error);
    if (error || !std::filesystem::exists(status)) {
        return std::nullopt;
    }
    InstallJournal journal;
    const auto size = std::filesystem::file_size(platform::to_path(path), error);
    if (!std::filesystem::is_regular_file(status) || error || size > largest_journal) {
        // From here a present entry always yields a journal, even one that cannot be used.
        return journal;
    }
    const std::optional<std::string> bytes = files::read_file_bytes(path);
    const json::ParsedJson parsed = json::parse_bounded(bytes.value_or(std::string()));
    if (parsed.outcome != json::ParsedJson::Outcome::parsed || !parsed.value.is_object()) {
        return journal;
    }
    const ordered_json& value = parsed.value;
    // Any value other than "removed_first", a missing one included, leaves keep_previous.
    if (text_member(value, "mode") == "removed_first") {
        journal.mode = InstallJournal::Mode::removed_first;
    }
    if (text_member(value, "state") == "committed") {
        journal.state = InstallJournal::State::committed;
    }
    if (const auto kept = value.find("kept"); kept != value.end() && kept->is_array()) {
        for (const auto& name : *kept) {
            if (name.is_string()) {
                journal.kept.push_back(name.get<std::string>());
            }
        }
    }
    // An absent or non-array replaced stays without a value; a present array, even [], gives one.
    if (const auto replaced = value.find("replaced"); replaced != value.end() && replaced->is_array()) {
        journal.replaced.emplace();
        for (const auto& name : *replaced) {
            if (name.is_string()) {
                journal.replaced->push_back(name.get<std::string>());
            }
        }
    }
    // Missing or non-text members read as empty text.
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
    // Indented by two spaces with non-ASCII escaped, plus a final newline, then written
    // atomically.
    files::write_file_atomically(journal_path(kelmora_dir), value.dump(2, ' ', true) + "\n");
}

void remove_install_journal(const std::string& kelmora_dir)
{
    const std::string path = journal_path(kelmora_dir);
    if (const std::error_code error = files::remove(platform::to_path(path));
        error && error != std::errc::no_such_file_or_directory) {
        throw FileSystemError("Could not remove " + path + ": " + error.message());
    }
}

} // namespace kelmora

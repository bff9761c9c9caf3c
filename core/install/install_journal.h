#pragma once

// The journal of a client replacement: a small file in the installation directory that exists from
// the moment the client folder starts to change until the old client's files are gone, so that a
// run ended by a crash, a kill or a power cut is finished or undone by the next start.

#include <optional>
#include <string>
#include <vector>

namespace kelmora {

struct InstallJournal
{
    enum class Mode
    {
        // The old client's entries wait in the previous-client folder until the new client is
        // complete; undoing the run moves them back.
        keep_previous,
        // The volume could not hold both: the old entries were removed first. An unfinished run
        // cannot be undone; the client then counts as not installed.
        removed_first,
    };
    enum class State
    {
        // The client folder is being changed: the new client is not complete.
        replacing,
        // The new client is complete and version.txt written; what is left is recording the
        // version in the settings and removing the old entries.
        committed,
    };

    Mode mode = Mode::keep_previous;
    State state = State::replacing;
    // The names in the client folder that the run never touches (the protected entries then in
    // force).
    std::vector<std::string> kept;
    // The old client's top-level entries that the run takes out of the client folder, when the
    // journal could be read. Undoing the run removes from the client folder what the extraction
    // wrote (a name the previous-client folder holds, or one not listed here) and leaves an old
    // entry that was never moved where it is.
    std::optional<std::vector<std::string>> replaced;
    // What the run records once complete.
    std::string version;
    std::string update_time;
    // Recovery has told the player that this run left the client incomplete; it does not again.
    bool announced = false;
    // Set when the journal was read but cannot be trusted (a member of the wrong kind or with an
    // unknown value, a replaced name that is not a single entry's name): why. Recovery then acts
    // on none of its lists.
    std::optional<std::string> fault;
};

// The journal's file, and the folder that holds the old client's entries while a run replaces
// them, both in the installation directory.
std::string journal_path(const std::string& kelmora_dir);
std::string previous_client_path(const std::string& kelmora_dir);

// The journal of an unfinished run; no value when there is none. A journal that cannot be read
// (cut short by a full disk) reads as a run in keep_previous mode that was replacing its client,
// with nothing listed as kept: undoing it puts every old entry back, and the caller keeps the
// protected entries it knows of besides. One that reads as JSON is read strictly: anything in it
// that this program would not have written sets `fault`.
std::optional<InstallJournal> read_install_journal(const std::string& kelmora_dir);

// Replaces the journal atomically. Throws FileSystemError.
void write_install_journal(const std::string& kelmora_dir, const InstallJournal& journal);

// Removes the journal; a missing one is fine. Throws FileSystemError when it stays.
void remove_install_journal(const std::string& kelmora_dir);

} // namespace kelmora

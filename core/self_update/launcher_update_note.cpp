/*
 * Writes and reads back a one-time note in the installation directory that holds the running
 * launcher's version text. Taking the note reads at most max_note_size bytes, trims the text, and
 * then deletes the file whether or not the read worked.
 */
#include "self_update/launcher_update_note.h"

#include "base/ascii.h"
#include "fs/file_io.h"
#include "fs/files.h"
#include "platform/platform.h"

namespace kelmora {

namespace {

constexpr const char* note_file_name = "launcher_update_from.txt";
// A version text is short; anything longer is no note of ours.
constexpr std::size_t max_note_size = 256;

std::string note_path(const std::string& kelmora_dir)
{
    return platform::join_path(kelmora_dir, note_file_name);
}

} // namespace

void write_launcher_update_note(const std::string& kelmora_dir, const std::string& running_version)
{
    files::write_file_atomically(note_path(kelmora_dir), running_version);
}

std::optional<std::string> take_launcher_update_note(const std::string& kelmora_dir)
{
    const std::string path = note_path(kelmora_dir);
    if (!files::entry_exists(platform::to_path(path))) {
        return std::nullopt;
    }
    std::optional<std::string> version;
    try {
        version = trim(files::read_regular_file(path, max_note_size));
    } catch (const std::exception&) {
        version = std::nullopt;
    }
    // The note is removed even after a failed read. A bad note is therefore reported once, as
    // absent, and is not read again on the next start.
    files::remove(platform::to_path(path));
    return version;
}

} // namespace kelmora

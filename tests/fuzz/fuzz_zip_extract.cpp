// The ZIP reader and both extractions on any bytes as the archive: nothing may be written outside
// the folder extracted into, no link may be made, and a refusal is one of the archive or file
// errors, never a crash.

#include "archive/zip_reader.h"
#include "base/errors.h"
#include "install/client_archive.h"

#include "fuzz_support.h"

#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

using kelmora::fuzz::ScratchFolder;

// Every entry below `folder`, links reported as themselves, never followed.
std::vector<fs::path> everything_below(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        found.push_back(it->path());
    }
    FUZZ_CHECK(!error);
    return found;
}

std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const ScratchFolder scratch("kelmora-fuzz-zip");
    static const bool silenced = (kelmora::fuzz::silence_console(), true);
    (void)silenced;

    // scratch/archive.zip beside scratch/zone, which holds the two folders extracted into.
    const fs::path archive = scratch.path() / "archive.zip";
    const fs::path zone = scratch.path() / "zone";
    const fs::path client = zone / "client";
    const fs::path plain = zone / "plain";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fs::remove_all(zone);
    fs::create_directories(client);
    // A protected folder with the player's file: an update must leave it as it was.
    fs::create_directories(client / "conf");
    {
        std::ofstream(client / "conf" / "player.ini") << "mine";
    }

    std::optional<kelmora::ZipReader> reader;
    try {
        reader.emplace(archive.string());
    } catch (const kelmora::ArchiveError&) {
        return 0; // not an archive: refused, as it should be
    }
    for (const auto& entry : reader->entries()) {
        // Where an entry would go never lies outside the folder, whatever its name.
        if (const auto destination = kelmora::safe_destination(client.string(), entry.name)) {
            const std::string normal = fs::path(*destination).lexically_normal().string();
            FUZZ_CHECK(normal.rfind(client.string() + "/", 0) == 0);
        }
    }

    const bool first_install = size > 0 && (data[size - 1] & 1) != 0;
    const unsigned threads = size > 0 && (data[0] & 1) != 0 ? 2 : 1;
    try {
        (void)kelmora::extract_client_archive(archive.string(), client.string(), {"conf"}, first_install, threads);
    } catch (const kelmora::ArchiveError&) {
    } catch (const kelmora::FileSystemError&) {
    }
    try {
        kelmora::extract_archive(archive.string(), plain.string());
    } catch (const kelmora::ArchiveError&) {
    } catch (const kelmora::FileSystemError&) {
    }

    // Nothing landed beside the two folders or beside the archive, and no link was made anywhere.
    FUZZ_CHECK(names_in(scratch.path()) == (std::set<std::string>{"archive.zip", "zone"}));
    const auto zone_names = names_in(zone);
    FUZZ_CHECK(zone_names == (std::set<std::string>{"client", "plain"}) ||
               zone_names == (std::set<std::string>{"client"}));
    for (const auto& path : everything_below(zone)) {
        FUZZ_CHECK(!fs::is_symlink(path));
    }
    if (!first_install) {
        std::ifstream in(client / "conf" / "player.ini");
        std::string text;
        std::getline(in, text);
        FUZZ_CHECK(text == "mine");
    }
    return 0;
}

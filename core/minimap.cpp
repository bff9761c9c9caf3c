// Minimap packs: download, check, move the old minimap aside, extract.

#include "minimap.h"

#include "base/clock.h"
#include "base/names.h"
#include "client_archive.h"
#include "fs/files.h"
#include "launcher_core.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

// The three packs, in the order minimap_packs returns them; the lookups below scan this static
// array, so the pointers they return stay valid for the whole run.
constexpr std::array<MinimapPack, 3> packs = {{
    {"With Markers", "with-markers", "/downloads/minimap-with-markers"},
    {"Without Markers", "without-markers", "/downloads/minimap-without-markers"},
    {"With Grid & POI", "with-grid-overlay-and-poi-markers", "/downloads/minimap-with-grid-overlay-and-poi-markers"},
}};

// The downloaded pack: a temporary file, removed when this goes.
class TemporaryPack
{
public:
    TemporaryPack() = default;
    // The file is closed before it is removed, because removing a file that is still open can fail
    // on some platforms; any error from either step is ignored here.
    ~TemporaryPack()
    {
        close_quietly();
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(platform::to_path(path_), ignored);
        }
    }
    TemporaryPack(const TemporaryPack&) = delete;
    TemporaryPack& operator=(const TemporaryPack&) = delete;

    // path_ is set before the open, so the destructor still removes the temporary file when
    // opening it fails and this throws.
    void create()
    {
        path_ = platform::make_temp_file("kelmora-minimap-", ".zip");
        std::error_code error;
        file_ = files::open_for_writing(platform::to_path(path_), error);
        if (!file_) {
            throw FileSystemError("Could not open " + path_ + " for writing: " + error.message());
        }
    }

    // This is only called after create has succeeded. When it throws inside the body sink, the
    // exception is carried past libcurl and rethrown from perform.
    void write(std::string_view piece)
    {
        if (std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size()) {
            throw FileSystemError("Could not write " + path_ + ": " + std::strerror(errno));
        }
    }

    // file_ is cleared before fclose, so a failing fclose is not repeated by the destructor. Write
    // errors on buffered data only show up here.
    void close()
    {
        std::FILE* file = file_;
        file_ = nullptr;
        if (file && std::fclose(file) != 0) {
            throw FileSystemError("Could not write " + path_ + ": " + std::strerror(errno));
        }
    }

    const std::string& path() const { return path_; }

private:
    void close_quietly()
    {
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }

    std::string path_;
    std::FILE* file_ = nullptr;
};

// The cancelled callback may be empty; an empty callback means the installation cannot be
// cancelled.
void stop_when_cancelled(const MinimapProgress& progress)
{
    if (progress.cancelled && progress.cancelled()) {
        throw InstallationCancelled("The minimap installation was cancelled");
    }
}

constexpr const char* minimap_backup_infix = "_backup_";

// Moves an existing minimap aside; nothing happens when there is none.
void move_old_minimap_aside(const std::string& minimap_path)
{
    const fs::path minimap = platform::to_path(minimap_path);
    if (!files::entry_exists(minimap)) {
        return;
    }
    // With minimap_path ".../client/minimap" and a clock of 1700000000 seconds, the backup becomes
    // ".../client/minimap_backup_1700000000", a name that is_minimap_backup_name accepts.
    const std::string backup_path = minimap_path + minimap_backup_infix + std::to_string(unix_seconds(clock_now()));
    const fs::path backup = platform::to_path(backup_path);
    // A rename replaces a file (or an empty folder) of the new name: an earlier backup made in the
    // same second is never overwritten.
    if (files::entry_exists(backup)) {
        throw FileSystemError("Could not move " + minimap_path + " aside: " + backup_path + " already exists");
    }
    if (const auto error = files::rename(minimap, backup)) {
        throw FileSystemError("Could not move " + minimap_path + " to " + backup_path + ": " + error.message());
    }
}

} // namespace

const std::array<MinimapPack, 3>& minimap_packs()
{
    return packs;
}

// A linear, case-sensitive exact match over the three packs; it returns null when nothing matches.
const MinimapPack* minimap_pack_by_key(std::string_view key)
{
    for (const auto& pack : packs) {
        if (pack.key == key) {
            return &pack;
        }
    }
    return nullptr;
}

const MinimapPack* minimap_pack_by_display_text(std::string_view display_text)
{
    for (const auto& pack : packs) {
        if (pack.display_text == display_text) {
            return &pack;
        }
    }
    return nullptr;
}

// The pack key is checked before any request. The temporary file is removed when download goes out
// of scope, on success and on every throw.
void install_minimap_pack(net::HttpSession& session, const MinimapRequest& request, const MinimapProgress& progress)
{
    const MinimapPack* pack = minimap_pack_by_key(request.pack_key);
    if (!pack) {
        throw LauncherError("Unknown minimap pack: " + request.pack_key);
    }

    TemporaryPack download;
    std::int64_t total = 0;
    std::int64_t received = 0;
    net::HttpRequest get;
    get.url = request.service_url + std::string(pack->path);
    get.timeout = request.timeout;
    get.cancelled = progress.cancelled;
    get.sink = net::BodySink{
        [&](const net::HttpResponse& head) {
            download.create();
            // Without a Content-Length, total stays 0 and progress.downloaded is never called.
            total = head.content_length.value_or(0);
        },
        [&](std::string_view piece) {
            download.write(piece);
            received += static_cast<std::int64_t>(piece.size());
            if (total > 0 && progress.downloaded) {
                progress.downloaded(received, total);
            }
        },
    };
    const net::HttpResponse response = session.perform(get);
    if (!response.ok()) {
        // Cancellation is checked first, so a transfer stopped by the player reports
        // InstallationCancelled rather than NetworkError.
        stop_when_cancelled(progress);
        throw NetworkError(response.error);
    }
    // Closing flushes the buffered bytes before the archive is inspected; a failed flush throws
    // FileSystemError.
    download.close();
    stop_when_cancelled(progress);

    // A broken download (an error page, a truncated file) fails here, before the player's
    // minimap is touched.
    inspect_archive(download.path());

    const std::string client_dir = platform::join_path(request.kelmora_dir, names::client_folder);
    // The old minimap is only moved after the archive has passed inspection. Nothing after this
    // point restores it.
    move_old_minimap_aside(platform::join_path(client_dir, "minimap"));
    if (progress.extracting) {
        progress.extracting();
    }
    // The callback lets the extraction stop with InstallationCancelled between entries.
    extract_archive(download.path(), client_dir, [&] { stop_when_cancelled(progress); });
}

void LauncherCore::install_minimap_pack(const std::string& pack_key, const MinimapProgress& progress)
{
    // The lock is tried in 100 ms steps instead of blocking. Between tries, a cancellation or a
    // running client installation ends the wait with an exception. Once taken, the lock is held
    // for the whole installation.
    std::unique_lock lock(client_folder_mutex_, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(100))) {
        stop_when_cancelled(progress);
        if (installation_running()) {
            throw LauncherError("The game client is being installed; install the minimap once it has finished");
        }
    }
    MinimapRequest request;
    request.service_url = options_.deployment.minimap_service_url;
    request.pack_key = pack_key;
    request.kelmora_dir = kelmora_dir();
    request.timeout = options_.services.minimap_timeout;
    kelmora::install_minimap_pack(*service_session_, request, progress);
}

bool is_minimap_backup_name(std::string_view name)
{
    const std::string prefix = std::string("minimap") + minimap_backup_infix;
    // The name must be longer than "minimap_backup_", so "minimap_backup_" alone is rejected.
    // "minimap_backup_1700000000" passes because every character after the prefix is a digit,
    // while "minimap_backup_12a" fails.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const std::string_view seconds = name.substr(prefix.size());
    return std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace kelmora

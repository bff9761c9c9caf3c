// Minimap packs: download, check, move the old minimap aside, extract.

#include "minimap/minimap.h"

#include "base/clock.h"
#include "base/console.h"
#include "base/disk_names.h"
#include "download/download_sink.h"
#include "fs/files.h"
#include "install/client_archive.h"
#include "platform/platform.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

constexpr std::array<MinimapPack, 3> packs = {{
    {"With Markers", "with-markers", "/downloads/minimap-with-markers"},
    {"Without Markers", "without-markers", "/downloads/minimap-without-markers"},
    {"With Grid & POI", "with-grid-overlay-and-poi-markers", "/downloads/minimap-with-grid-overlay-and-poi-markers"},
}};

// The downloaded pack, removed when this goes.
class RemovedOnExit
{
public:
    explicit RemovedOnExit(std::string path) : path_(std::move(path)) {}
    ~RemovedOnExit()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(platform::to_path(path_), ignored);
        }
    }
    RemovedOnExit(const RemovedOnExit&) = delete;
    RemovedOnExit& operator=(const RemovedOnExit&) = delete;

private:
    std::string path_;
};

void stop_when_asked(const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        throw InstallationCancelled("The minimap installation was cancelled");
    }
}

constexpr const char* minimap_backup_infix = "_backup_";
constexpr const char* minimap_folder = "minimap";

// Moves an existing minimap aside; nothing happens when there is none.
void move_old_minimap_aside(const std::string& minimap_path)
{
    const fs::path minimap = platform::to_path(minimap_path);
    if (!files::entry_exists(minimap)) {
        return;
    }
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

void install_minimap_pack(net::HttpSession& session, const MinimapRequest& request, const MinimapProgress& progress)
{
    const MinimapPack* pack = minimap_pack_by_key(request.pack_key);
    if (!pack) {
        throw LauncherError("Unknown minimap pack: " + request.pack_key);
    }

    // A broken download (an error page, a truncated file) fails its ZIP check, before the player's
    // minimap is touched.
    ZipCheck zip;
    DownloadRequest get;
    get.url = request.service_url + std::string(pack->path);
    get.file = TemporaryFileName{"kelmora-minimap-", ".zip"};
    get.timeout = request.timeout;
    get.progress = progress.downloaded;
    get.stop = request.stop;
    get.checks = {&zip};
    const DownloadResult download = download_to_file(session, get);
    const RemovedOnExit pack_file(download.ok() ? download.path : std::string());
    if (download.failure == DownloadResult::Failure::request) {
        stop_when_asked(request.stop);
        throw NetworkError(download.error);
    }
    if (download.failure == DownloadResult::Failure::file) {
        throw FileSystemError(download.error);
    }
    stop_when_asked(request.stop);

    const std::string client_dir = platform::join_path(request.kelmora_dir, disk_names::client_folder);
    move_old_minimap_aside(platform::join_path(client_dir, minimap_folder));
    if (progress.extracting) {
        progress.extracting();
    }
    // A pack only ever writes its minimap: anything else it carries (a program, the player's
    // settings) is skipped, so a pack cannot change what PLAY starts.
    const auto below_minimap = [](const std::string& name, const std::vector<std::string>& components) {
        if (platform::same_entry_name(components.front(), minimap_folder)) {
            return true;
        }
        console_line("Skipped " + name + ": a minimap pack only writes into minimap/");
        return false;
    };
    if (!extract_archive(download.path, client_dir, request.stop, below_minimap)) {
        throw InstallationCancelled("The minimap installation was cancelled");
    }
}

bool is_minimap_backup_name(std::string_view name)
{
    const std::string prefix = std::string("minimap") + minimap_backup_infix;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const std::string_view seconds = name.substr(prefix.size());
    return std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace kelmora

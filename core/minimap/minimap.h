#pragma once

// Ready-made minimap packs: the three packs of the minimap download service, and their
// installation as the client's minimap folder.

#include "base/errors.h"
#include "base/records.h"
#include "net/http_session.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kelmora {

// One pack of the minimap download service.
struct MinimapPack
{
    std::string_view display_text; // the drop-down's entry
    std::string_view key;
    std::string_view path; // under the service's base URL
};

// The three packs, in the drop-down's order.
const std::array<MinimapPack, 3>& minimap_packs();
// The pack with that key or display text; null when there is none.
const MinimapPack* minimap_pack_by_key(std::string_view key);
const MinimapPack* minimap_pack_by_display_text(std::string_view display_text);

// What a pack installation reports while it runs, on the thread that runs it. Every member may be
// left empty.
struct MinimapProgress
{
    // After each piece of the body: bytes received so far and the announced total. Called only
    // when the response announces a length above 0.
    ProgressCallback downloaded;
    // The download is complete and checked; the old minimap has been moved aside and the
    // extraction begins.
    std::function<void()> extracting;
};

struct MinimapRequest
{
    std::string service_url; // the service's base URL, without a trailing "/"
    std::string pack_key;
    std::string kelmora_dir; // the installation directory; the pack goes into its client folder
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Looked at during the download (about once a second even while no data comes) and before each
    // archive entry: a stop requested here ends the installation with InstallationCancelled.
    std::stop_token stop;
};

// Installs a pack:
//  1. GET service_url + the pack's path, the body streamed in pieces of up to 8192 bytes into a
//     new temporary ".zip" file, which is created only once the answer is not a failure, and
//     checked to be a readable ZIP archive, so a broken download leaves the player's minimap where
//     it is;
//  2. moves an existing client/minimap (folder or file) to client/minimap_backup_<seconds>, the
//     seconds since 1970 of the core's clock; an existing entry of that name is never replaced;
//  3. extracts every entry into the client folder, skipping names that would leave it.
// The temporary file is removed in every case. Nothing is rolled back after step 2: the backup
// stays where it is. Throws LauncherError (NetworkError, ArchiveError, FileSystemError,
// InstallationCancelled) saying why it failed; an unknown pack key fails before any request.
void install_minimap_pack(net::HttpSession& session, const MinimapRequest& request, const MinimapProgress& progress);

// Whether a top-level name of the client folder is an earlier minimap that a pack moved aside
// ("minimap_backup_" and the seconds). It is the player's own data: a client update keeps it.
bool is_minimap_backup_name(std::string_view name);

} // namespace kelmora

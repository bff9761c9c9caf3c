#pragma once

// Game launch: the boosted-creature cache that the game client reads, and finding and starting the
// game client.

#include "base/records.h"
#include "net/http_session.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kelmora {

struct BoostedCreatureRequest
{
    // The login service, as configured; surrounding white space is ignored and an empty value
    // switches the refresh off.
    std::string login_url;
    // The installation directory; the cache goes to client/cache/boostedcreature.json in it.
    std::string kelmora_dir;
    std::chrono::milliseconds timeout = std::chrono::seconds(8);
    // Bounds the whole request: PLAY waits for it.
    std::chrono::milliseconds deadline = net::small_request_deadline;
    // A stop ends the request within about a second, and the refresh then gives false.
    std::stop_token stop;
};

// The configuration's login_url when it is a string; empty otherwise.
std::string configured_login_url(const std::optional<RemoteConfig>& config);

// The login service's answer when it is a JSON object whose "boostedcreature" and "creatureraceid"
// are non-empty, nested no deeper than json::max_depth; no value otherwise.
std::optional<nlohmann::ordered_json> accepted_login_answer(std::string_view body);

// Asks the login service for today's boosted creature and writes the whole answer to
// client/cache/boostedcreature.json in the one-line ASCII layout, replacing the file atomically.
// True when the file was written; false in every other case (no login URL, a failed request, an
// answer without both members), with nothing changed on disk and nothing printed. Raises nothing.
bool refresh_boosted_creature_cache(net::HttpSession& session, const BoostedCreatureRequest& request);

// Starts the first client executable of the search table under `kelmora_dir` as a detached
// process in its folder. Throws LauncherError "Could not find client executable. Expected:
// client/bin/Quillmarsh.exe" when none exists, and the platform's LauncherError unchanged when the
// one found cannot be started.
void start_game_client(const std::string& kelmora_dir);

// Whether start_game_client finds a client executable to start. Local files only; raises nothing.
bool game_client_present(const std::string& kelmora_dir);

} // namespace kelmora

// Game launch: the boosted-creature cache and finding and starting the game client.

#include "play/game_launch.h"

#include "base/ascii.h"
#include "base/disk_names.h"
#include "base/errors.h"
#include "config/config_keys.h"
#include "fs/file_io.h"
#include "platform/platform.h"
#include "json/ascii_json.h"
#include "json/bounded_parse.h"
#include "json/json_values.h"

#include <array>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

constexpr const char* boosted_creature_request = R"({"type": "boostedcreature"})";
constexpr const char* executable_not_found = "Could not find client executable. Expected: client/bin/Quillmarsh.exe";
constexpr std::array<const char*, 4> executable_names = {"Quillmarsh.exe", "client.exe", "Kelmora.exe", "kelmora.exe"};

// One place the client executable may be, and the working directory it starts in from there.
struct Candidate
{
    std::string program;
    std::string working_dir;
};

// The search table in its order. client/bin/Quillmarsh.exe appears twice (first and third step);
// the second time can never be reached, since the first starts it whenever it exists.
std::vector<Candidate> executable_candidates(const std::string& kelmora_dir)
{
    const std::string client = platform::join_path(kelmora_dir, disk_names::client_folder);
    const std::string bin = platform::join_path(client, "bin");
    std::vector<Candidate> candidates;
    const auto add_all = [&](const std::string& folder) {
        for (const char* name : executable_names) {
            candidates.push_back({platform::join_path(folder, name), folder});
        }
    };
    candidates.push_back({platform::join_path(bin, "Quillmarsh.exe"), bin});
    add_all(client);
    std::error_code error;
    if (fs::is_directory(platform::to_path(bin), error)) {
        add_all(bin);
    }
    add_all(kelmora_dir);
    return candidates;
}

// The absolute form of a path: the program is started by its full path, and the working
// directory is entered before the program is looked up.
std::string absolute(const std::string& path)
{
    std::error_code error;
    const fs::path full = fs::absolute(platform::to_path(path), error);
    return error ? path : platform::from_path(full);
}

} // namespace

std::optional<nlohmann::ordered_json> accepted_login_answer(std::string_view body)
{
    // Bounded: the one-line writer recurses once per level, and an answer nested 100,000 deep
    // would exhaust the stack.
    json::ParsedJson parsed = json::parse_bounded(body);
    if (parsed.outcome != json::ParsedJson::Outcome::parsed) {
        return std::nullopt;
    }
    nlohmann::ordered_json& answer = parsed.value;
    if (!answer.is_object() || !is_non_empty(answer, "boostedcreature") || !is_non_empty(answer, "creatureraceid")) {
        return std::nullopt;
    }
    return std::move(answer);
}

std::string configured_login_url(const std::optional<RemoteConfig>& config)
{
    const nlohmann::ordered_json* value = config ? member(*config, config_keys::login_url) : nullptr;
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool refresh_boosted_creature_cache(net::HttpSession& session, const BoostedCreatureRequest& request)
{
    try {
        const std::string login_url = trim(request.login_url);
        if (login_url.empty()) {
            return false;
        }

        net::HttpRequest post;
        post.method = net::Method::post;
        post.url = login_url;
        post.headers = {{"Content-Type", "application/json"}};
        post.body = boosted_creature_request;
        post.timeout = request.timeout;
        post.deadline = request.deadline;
        post.stop = request.stop;
        const net::HttpResponse response = session.perform(post);
        const auto answer = response.ok() ? accepted_login_answer(response.body) : std::nullopt;
        if (!answer) {
            return false;
        }

        const std::string cache_dir = platform::join_path(request.kelmora_dir, disk_names::client_folder, "cache");
        std::error_code error;
        fs::create_directories(platform::to_path(cache_dir), error);
        if (error) {
            return false;
        }
        // Written beside and renamed over: a failed write leaves the earlier cache whole.
        files::write_file_atomically(platform::join_path(cache_dir, "boostedcreature.json"),
                                     json::dump_one_line(*answer));
        return true;
    } catch (...) {
        return false;
    }
}

bool game_client_present(const std::string& kelmora_dir)
{
    for (const auto& candidate : executable_candidates(kelmora_dir)) {
        std::error_code error;
        if (fs::exists(platform::to_path(candidate.program), error)) {
            return true;
        }
    }
    return false;
}

void start_game_client(const std::string& kelmora_dir)
{
    for (const auto& candidate : executable_candidates(kelmora_dir)) {
        std::error_code error;
        // Any entry of that name counts, a folder too: starting it then fails with the system's
        // message and no later candidate is tried.
        if (fs::exists(platform::to_path(candidate.program), error)) {
            platform::start_detached(absolute(candidate.program), absolute(candidate.working_dir));
            return;
        }
    }
    throw LauncherError(executable_not_found);
}

} // namespace kelmora

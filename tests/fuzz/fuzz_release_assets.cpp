// The release asset selection on any release object: the client archive's (by name, or every
// ".zip"), the asset records, and the launcher executable's address.

#include "base/ascii.h"
#include "base/errors.h"
#include "github_downloader.h"
#include "self_update/self_update.h"
#include "json/bounded_parse.h"

#include "fuzz_support.h"

namespace {

bool ends_with_zip(const std::string& name)
{
    const std::string lower = kelmora::ascii_lower(name);
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = kelmora::fuzz::fields(data, size, 2);
    const std::string& wanted = parts[0];
    const kelmora::json::ParsedJson parsed = kelmora::json::parse_bounded(parts[1]);
    if (parsed.outcome != kelmora::json::ParsedJson::Outcome::parsed) {
        return 0;
    }
    const nlohmann::ordered_json& release = parsed.value;

    // The launcher's executable: never a signature file, and always one of the release's addresses.
    if (release.is_object()) {
        if (const auto url = kelmora::SelfUpdater::download_url(release)) {
            bool found = false;
            for (const auto& asset : release.at("assets")) {
                const auto name = asset.is_object() ? asset.find("name") : asset.end();
                const bool signature = asset.is_object() && name != asset.end() && name->is_string() &&
                                       kelmora::ascii_lower(name->get<std::string>()).ends_with(".sig");
                const auto address = asset.is_object() ? asset.find("browser_download_url") : asset.end();
                found = found || (!signature && address != asset.end() && *address == *url);
            }
            FUZZ_CHECK(found);
        }
    }

    for (const std::optional<std::string>& name : {std::optional<std::string>(), std::optional<std::string>(wanted)}) {
        std::vector<nlohmann::ordered_json> selected;
        try {
            selected = kelmora::GitHubDownloader::find_zip_assets(release, name);
        } catch (const kelmora::LauncherError&) {
            continue; // assets that are not an array of objects, or a name that is not text
        }
        const nlohmann::ordered_json* assets =
            release.is_object() && release.contains("assets") ? &release.at("assets") : nullptr;
        FUZZ_CHECK(selected.empty() || (assets && selected.size() <= assets->size()));
        for (const auto& asset : selected) {
            const auto name_member = asset.find("name");
            const std::string asset_name =
                name_member != asset.end() && name_member->is_string() ? name_member->get<std::string>() : "";
            if (name && !name->empty()) {
                FUZZ_CHECK(asset_name == *name || kelmora::ascii_lower(asset_name) == kelmora::ascii_lower(*name));
            } else {
                FUZZ_CHECK(ends_with_zip(asset_name));
            }
            try {
                const kelmora::AssetInfo info = kelmora::GitHubDownloader::get_asset_info(asset);
                FUZZ_CHECK(info.name == asset_name);
                FUZZ_CHECK(info.sha256.empty() || info.sha256.size() == 64);
            } catch (const kelmora::LauncherError&) {
                // A member of the wrong type or a malformed digest.
            }
        }
    }
    return 0;
}

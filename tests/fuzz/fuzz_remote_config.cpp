// The remote configuration's parsers (JSON and key=value lines) with the repository redirect and
// the direct-link rules, on any text.

#include "base/ascii.h"
#include "base/errors.h"
#include "base/utf8.h"
#include "config/remote_config.h"
#include "github_downloader.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kelmora::ParsedConfig parsed;
    try {
        parsed = kelmora::parse_remote_config(text);
    } catch (const kelmora::LauncherError&) {
        // Refused: not UTF-8, too deep, or JSON that is not an object.
        return 0;
    }
    FUZZ_CHECK(kelmora::utf8::is_valid(text));
    FUZZ_CHECK(parsed.config.is_object());
    if (!parsed.is_json) {
        // The line format gives strings only, under keys without surrounding blanks.
        for (const auto& [key, value] : parsed.config.items()) {
            FUZZ_CHECK(value.is_string());
            FUZZ_CHECK(kelmora::trim(key) == key);
            FUZZ_CHECK(kelmora::trim(value.get<std::string>()) == value.get<std::string>());
        }
    }

    try {
        const kelmora::RepositoryRedirect redirect = kelmora::repository_redirect(parsed.config);
        FUZZ_CHECK(!redirect.owner || !redirect.owner->empty());
        FUZZ_CHECK(!redirect.name || !redirect.name->empty());
    } catch (const kelmora::LauncherError&) {
        // A settings section that is not an object where it has to be consulted.
    }

    try {
        if (const auto info = kelmora::GitHubDownloader::direct_link_info(parsed.config)) {
            FUZZ_CHECK(info->direct_download && info->assets.size() == 1);
            const std::string& name = info->assets.front().name;
            // The archive's file name never carries a folder or a query, and always names a ZIP.
            FUZZ_CHECK(name.find_first_of("/\\?") == std::string::npos);
            FUZZ_CHECK(name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0);
            FUZZ_CHECK(info->assets.front().download_url == info->download_link);
            FUZZ_CHECK(info->assets.front().sha256.empty() || info->assets.front().sha256.size() == 64);
        }
    } catch (const kelmora::LauncherError&) {
        // A link or digest of the wrong kind.
    }
    return 0;
}

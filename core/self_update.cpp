/*
 * Finds, downloads, verifies and installs a newer launcher release. check reads the configuration,
 * fetches the latest release, compares its tag with the running version, and records each
 * published asset (name, tag, digest, size) by download address in published_assets_. download
 * streams one address into a temporary file bounded by that record's size, fetches the same
 * address with ".sig" appended, and files the record under the file's path in downloaded_assets_.
 * apply runs verify, which checks the Ed25519-signed statement against the file's SHA-256, the
 * recorded name and tag, the running version and the published digest, and only then writes and
 * starts a platform update script.
 */
#include "self_update.h"

#include "base/ascii.h"
#include "base/console.h"
#include "base/errors.h"
#include "base/failure_note.h"
#include "config_keys.h"
#include "download_sink.h"
#include "fs/files.h"
#include "platform/platform.h"
#include "json/bounded_parse.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace kelmora {

namespace {

namespace keys = config_keys;
using nlohmann::ordered_json;

// The signature file's first line must be exactly this text followed by a line feed; anything
// after it on that line is refused.
constexpr std::string_view statement_heading = "kelmora-launcher-release";

// The deleters free the OpenSSL objects on every path out of signature_verifies, including its
// throw.
struct EvpMdCtxDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct EvpPkeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;
using EvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

// Standard base64 with its padding, nothing else (no line breaks, no blanks); no value otherwise.
std::optional<std::string> base64_decode(std::string_view text)
{
    // Worked sizes: a 32-byte key is 44 characters ending in one "=", and a 64-byte signature is
    // 88 characters ending in "==".
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // Only the characters before the padding are checked, so an "=" elsewhere, or a third trailing
    // "=", is refused here.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!allowed) {
            return std::nullopt;
        }
    }
    // EVP_DecodeBlock writes three bytes for every four characters, padding included, and does not
    // drop the padded bytes itself. That is why the buffer is sized this way and trimmed below,
    // for example 33 written bytes becoming 32.
    std::string bytes(text.size() / 4 * 3, '\0');
    const int decoded =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // A negative result means OpenSSL rejected the input.
    if (decoded < 0) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    return bytes;
}

// Empty text counts as hex; callers check the length first.
bool is_lower_hex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A signature file split into its signed statement and what the statement says.
struct SignedStatement
{
    // The exact bytes that were signed: the heading, version, asset and sha256 lines with their
    // line feeds.
    std::string statement;
    std::string version;
    std::string asset;
    // Exactly 64 lower-case hex digits, compared as text with the file's hash.
    std::string sha256;
    // The 64 raw signature bytes, decoded from base64.
    std::string signature;
};

// Takes the next line (without its LF) that starts with `prefix`; no value otherwise.
std::optional<std::string_view> take_line(std::string_view& rest, std::string_view prefix)
{
    // A line needs its line feed, so a last line without one is not taken. rest only advances on
    // success.
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos || !rest.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view value = rest.substr(prefix.size(), end - prefix.size());
    rest.remove_prefix(end + 1);
    return value;
}

SignedStatement parse_signature_file(std::string_view text)
{
    const auto malformed = [] {
        return LauncherError("the signature file is not a launcher release statement with one signature line");
    };
    // Control characters are refused, so a file with CR LF line ends fails as malformed.
    const auto plain_text = [](std::string_view value) {
        return !value.empty() && std::none_of(value.begin(), value.end(),
                                              [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    };
    std::string_view rest = text;
    const auto heading = take_line(rest, statement_heading);
    if (!heading || !heading->empty()) {
        throw malformed();
    }
    const auto version = take_line(rest, "version: ");
    const auto asset = take_line(rest, "asset: ");
    const auto sha256 = take_line(rest, "sha256: ");
    if (!version || !asset || !sha256 || !plain_text(*version) || !plain_text(*asset) || sha256->size() != 64 ||
        !is_lower_hex(*sha256)) {
        throw malformed();
    }
    // Everything consumed so far is the signed statement; the signature line itself is not part of
    // it.
    const std::size_t statement_size = text.size() - rest.size();
    const auto signature_text = take_line(rest, "signature: ");
    // The signature line must end the file, followed by nothing.
    if (!signature_text || !rest.empty()) {
        throw malformed();
    }
    const std::optional<std::string> signature = base64_decode(*signature_text);
    if (!signature || signature->size() != 64) {
        throw LauncherError("the signature line does not hold a base64 Ed25519 signature");
    }
    return SignedStatement{std::string(text.substr(0, statement_size)), std::string(*version), std::string(*asset),
                           std::string(*sha256), *signature};
}

bool signature_verifies(const std::string& public_key, const SignedStatement& statement)
{
    // The key is taken as 32 raw Ed25519 bytes. A key or context that cannot be made throws rather
    // than returning false, so it is not reported as a bad signature.
    EvpPkey key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
    EvpMdCtx context(EVP_MD_CTX_new());
    // Ed25519 is verified in one shot with no separate digest, hence the null digest type.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        throw LauncherError("the release signing key could not be loaded");
    }
    // Only a return value of 1 counts as verified; 0 and error values both mean it does not.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(statement.signature.data()),
                            statement.signature.size(),
                            reinterpret_cast<const unsigned char*>(statement.statement.data()),
                            statement.statement.size()) == 1;
}

// A whole number in decimal notation, surrounding blanks and one leading "+" allowed, as its digits
// without leading zeros ("0" for zero), so that numbers of any length compare exactly.
std::optional<std::string> version_part(std::string_view part)
{
    // Examples: "+007" gives "7", " 0 " gives "0", and "", "+" or "1a" give no value.
    const std::string trimmed = trim(part);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

std::optional<std::vector<std::string>> version_parts(const ordered_json& version)
{
    if (!version.is_string()) {
        return std::nullopt;
    }
    const auto& text = version.get_ref<const std::string&>();
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        // When no dot remains, npos - start reaches past the end, so substr takes the rest of the
        // text.
        const std::size_t dot = text.find('.', start);
        auto part = version_part(std::string_view(text).substr(start, dot - start));
        // Empty parts fail, so "1..2" and "1.2." are not versions at all.
        if (!part) {
            return std::nullopt;
        }
        parts.push_back(std::move(*part));
        if (dot == std::string::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// -1, 0 or 1 as one number (digits without leading zeros) is below, equal to or above another.
int compare_digits(const std::string& a, const std::string& b)
{
    // With leading zeros stripped, the longer string is the larger number: "10" is above "9".
    // Equal lengths compare as text.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The text of a configuration value that names something: empty when it is absent or empty.
std::string configured_name(const RemoteConfig& config, std::string_view key, std::string_view absent)
{
    // Missing gives the caller's default, while present-but-empty gives empty text, which makes
    // check report no update.
    const ordered_json* value = member(config, key);
    if (value == nullptr) {
        return std::string(absent);
    }
    return is_non_empty(value) ? text_form(*value) : std::string();
}

// The asset's published SHA-256 ("sha256:{hex}") as lower-case hex; empty when it has none.
std::string published_sha256(const ordered_json& asset)
{
    const ordered_json* digest = member(asset, "digest");
    if (digest == nullptr || !digest->is_string()) {
        return {};
    }
    // The whole digest is lower-cased first, so an upper-case prefix or hex still matches;
    // "sha256:" plus 64 digits is 71 characters.
    const std::string text = ascii_lower(digest->get_ref<const std::string&>());
    if (!text.starts_with("sha256:") || text.size() != 7 + 64 || !is_lower_hex(std::string_view(text).substr(7))) {
        return {};
    }
    return text.substr(7);
}

// The last segment of a download address's path: the asset's name when no check listed it.
std::string address_file_name(const std::string& url)
{
    // Query and fragment are dropped before the last "/", so "/a/b/app.exe?x=1" gives "app.exe".
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A release member that is text for the player: no value when absent, empty when null.
std::optional<std::string> release_text(const ordered_json& release, std::string_view key)
{
    const ordered_json* value = member(release, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Null becomes empty text rather than no value, so check shows an empty name instead of its
    // "Version" default.
    return value->is_null() ? std::string() : text_form(*value);
}

void remove_quietly(const std::string& path)
{
    // Errors, including a file already gone, are ignored.
    std::error_code ignored;
    std::filesystem::remove(platform::to_path(path), ignored);
}

} // namespace

SelfUpdater::SelfUpdater(SelfUpdateOptions options,
                         net::HttpSession& session,
                         std::string running_version,
                         bool packaged)
    : options_(std::move(options)), session_(session), running_version_(std::move(running_version)), packaged_(packaged)
{}

bool SelfUpdater::is_newer_version(const ordered_json& latest, const ordered_json& current)
{
    // If either version does not parse, the result is "not newer".
    auto newer = version_parts(latest);
    auto older = version_parts(current);
    if (!newer || !older) {
        return false;
    }
    const std::size_t length = std::max(newer->size(), older->size());
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0" (not newer) and "1.10" is
    // above "1.9".
    newer->resize(length, "0");
    older->resize(length, "0");
    for (std::size_t i = 0; i < length; ++i) {
        if (const int order = compare_digits((*newer)[i], (*older)[i]); order != 0) {
            return order > 0;
        }
    }
    return false;
}

std::optional<std::string> SelfUpdater::download_url(const ordered_json& release_data)
{
    const ordered_json* assets = member(release_data, "assets");
    if (assets == nullptr || !assets->is_array()) {
        return std::nullopt;
    }
    std::vector<const ordered_json*> candidates;
    for (const auto& asset : *assets) {
        const ordered_json* name = member(asset, "name");
        const std::string lower = name && name->is_string() ? ascii_lower(name->get_ref<const std::string&>()) : "";
        // Signature files, in any letter case, are never offered as the launcher download.
        if (!lower.ends_with(".sig")) {
            candidates.push_back(&asset);
        }
    }
    const auto url_of = [](const ordered_json& asset) -> std::optional<std::string> {
        const ordered_json* url = member(asset, "browser_download_url");
        return url && url->is_string() ? std::optional<std::string>(url->get<std::string>()) : std::nullopt;
    };
    const auto first_named = [&](std::string_view part) -> const ordered_json* {
        for (const ordered_json* asset : candidates) {
            const ordered_json* name = member(*asset, "name");
            if (name && name->is_string() &&
                ascii_lower(name->get_ref<const std::string&>()).find(part) != std::string::npos) {
                return asset;
            }
        }
        return nullptr;
    };
    // Preference order: the platform's marker, then any name containing ".exe", then the first
    // remaining asset. The first asset matched decides, even if it has no address string, and then
    // there is no value.
    const std::string_view marker = platform::launcher_asset_marker();
    if (!marker.empty()) {
        if (const ordered_json* asset = first_named(marker)) {
            return url_of(*asset);
        }
    }
    if (const ordered_json* asset = first_named(".exe")) {
        return url_of(*asset);
    }
    if (!candidates.empty()) {
        return url_of(*candidates.front());
    }
    return std::nullopt;
}

std::optional<LauncherUpdateStatus> SelfUpdater::check(const std::optional<RemoteConfig>& config)
{
    // No configuration at all gives no value, while a configuration that turns updates off or
    // lacks a repository gives an empty status meaning "no update".
    if (!config || !config->is_object() || config->empty()) {
        return std::nullopt;
    }
    if (!is_non_empty(*config, keys::enable_auto_update)) {
        return LauncherUpdateStatus{};
    }
    // The owner has no default, so a configuration without one never checks.
    const std::string owner = configured_name(*config, keys::launcher_github_username, "");
    const std::string repository =
        configured_name(*config, keys::launcher_github_repository, keys::default_launcher_repository);
    if (owner.empty() || repository.empty()) {
        return LauncherUpdateStatus{};
    }
    try {
        const std::string url = options_.api_base_url + "/repos/" + net::encode_path_segment(owner) + "/" +
                                net::encode_path_segment(repository) + "/releases/latest";
        net::HttpRequest request;
        request.url = url;
        request.timeout = options_.check_timeout;
        request.deadline = options_.check_deadline;
        const net::HttpResponse response = session_.perform(request);
        // An HTTP error status reads as "no update" with no console line. Failures without such a
        // status throw below and are reported.
        if (response.status >= 400) {
            return LauncherUpdateStatus{};
        }
        if (!response.ok()) {
            throw LauncherError(response.error);
        }
        json::ParsedJson parsed = json::parse_bounded(response.body);
        if (parsed.outcome != json::ParsedJson::Outcome::parsed) {
            throw LauncherError("the release from " + response.url + " is not usable JSON (" + parsed.error + ")");
        }
        const ordered_json& release = parsed.value;
        if (!release.is_object()) {
            throw LauncherError(std::string("the release is not a JSON object but ") + release.type_name());
        }
        std::string tag;
        if (const ordered_json* tag_name = member(release, "tag_name")) {
            if (!tag_name->is_string()) {
                throw LauncherError(std::string("the release's tag_name is not a string but ") + tag_name->type_name());
            }
            tag = tag_name->get<std::string>();
        }
        // Leading "v" characters are stripped, so "v1.4" becomes "1.4" and "vv2" becomes "2". A
        // tag made only of "v"s becomes empty and is never newer.
        tag.erase(0, tag.find_first_not_of('v') == std::string::npos ? tag.size() : tag.find_first_not_of('v'));
        if (!is_newer_version(tag, running_version_)) {
            return LauncherUpdateStatus{};
        }

        // Assets are keyed by download address, and a repeated address keeps the last asset.
        // Entries without an address string are skipped.
        std::map<std::string, ReleaseAsset> listed;
        if (const ordered_json* assets = member(release, "assets"); assets && assets->is_array()) {
            for (const auto& asset : *assets) {
                const ordered_json* url_value = member(asset, "browser_download_url");
                if (url_value && url_value->is_string()) {
                    ReleaseAsset record;
                    const ordered_json* name = member(asset, "name");
                    record.name = name && name->is_string() ? name->get<std::string>()
                                                            : address_file_name(url_value->get<std::string>());
                    record.tag = tag;
                    record.sha256 = published_sha256(asset);
                    // A size is kept only when the JSON number is an unsigned integer; otherwise
                    // it stays 0, which download treats as no bound.
                    if (const ordered_json* size = member(asset, "size"); size && size->is_number_unsigned()) {
                        record.size = size->get<std::uint64_t>();
                    }
                    listed[url_value->get<std::string>()] = std::move(record);
                }
            }
        }
        // The whole table is replaced on each newer release, before the status is returned, so a
        // download of any address in it finds its record.
        published_assets_.set(std::move(listed));

        LauncherUpdateStatus status;
        status.available = true;
        status.latest_version = tag;
        status.current_version = running_version_;
        status.download_url = download_url(release);
        // release_text never throws on these members. A missing body gives an empty changelog, and
        // a missing name gives "Version " plus the tag.
        status.changelog = release_text(release, "body").value_or(std::string());
        status.release_name = release_text(release, "name").value_or("Version " + tag);
        return status;
    } catch (const std::exception& error) {
        report_failure("Error checking launcher update", error.what());
        return std::nullopt;
    }
}

std::optional<std::string> SelfUpdater::download(const std::string& url, const PercentCallback& progress)
{
    std::string path;
    try {
        // An update that cannot be verified is not worth its download.
        signing_key();
        ReleaseAsset asset;
        {
            const auto published = published_assets_.snapshot();
            const auto found = published->find(url);
            // An address check did not list gets its file name from the address, no tag or digest,
            // and size 0, which means no size bound.
            asset = found != published->end() ? found->second : ReleaseAsset{address_file_name(url), {}, {}, 0};
        }
        const auto too_large = [&asset](std::uint64_t bytes) {
            return LauncherError("the download is larger than the " + std::to_string(asset.size) +
                                 " bytes the release states for " + asset.name + " (" + std::to_string(bytes) +
                                 " bytes or more)");
        };
        path = platform::make_temp_file("kelmora-launcher-", ".exe");
        std::error_code opened;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(files::open_for_writing(platform::to_path(path), opened),
                                                             &std::fclose);
        if (!file) {
            throw FileSystemError("Could not open " + path + " for writing: " + opened.message());
        }
        // A 64 KiB buffer means small network pieces do not each become a write call.
        std::setvbuf(file.get(), nullptr, _IOFBF, std::size_t{1} << 16);
        std::int64_t total = 0;
        std::int64_t count = 0;
        net::HttpRequest request;
        request.url = url;
        request.timeout = options_.download_timeout;
        request.sink =
            net::BodySink{[&](const net::HttpResponse& head) {
                              // A declared length larger than the recorded size is refused before
                              // any body arrives.
                              total = head.content_length.value_or(0);
                              if (asset.size > 0 && total > 0 && static_cast<std::uint64_t>(total) > asset.size) {
                                  throw too_large(static_cast<std::uint64_t>(total));
                              }
                          },
                          [&](std::string_view piece) {
                              // The running total is also checked against the recorded size, which
                              // covers answers with no length header.
                              const std::uint64_t after = static_cast<std::uint64_t>(count) + piece.size();
                              if (asset.size > 0 && after > asset.size) {
                                  throw too_large(after);
                              }
                              if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
                                  throw FileSystemError("Could not write " + path + ": " + std::strerror(errno));
                              }
                              count += static_cast<std::int64_t>(piece.size());
                              // Progress is a percentage of the declared length: 250000 of 1000000
                              // bytes reports 25.0. With no length, nothing is reported.
                              if (progress && total > 0) {
                                  progress(static_cast<double>(count) / static_cast<double>(total) * 100.0);
                              }
                          }};
        const net::HttpResponse response = session_.perform(request);
        if (!response.ok()) {
            throw LauncherError(response.error);
        }
        // release() hands the handle to fclose here so the unique_ptr does not close it again; a
        // failed close, such as an unflushed write, fails the download.
        if (std::fclose(file.release()) != 0) {
            throw FileSystemError("Could not write " + path + ": " + std::strerror(errno));
        }

        net::HttpRequest signature;
        signature.url = url + ".sig";
        signature.timeout = options_.download_timeout;
        signature.max_body_size = max_signature_size;
        signature.deadline = options_.check_deadline;
        // The signature gets the small size bound and the check deadline, not the download's own
        // limits.
        const net::HttpResponse signature_response = session_.perform(signature);
        // A release without a signature file is refused by the verification; a signature file
        // that could not be fetched is a failed download.
        if (signature_response.status < 400 || signature_response.status >= 500) {
            // A 4xx status leaves no .sig file, so verify later refuses the update. A 5xx status
            // or a failed transfer throws here.
            if (!signature_response.ok()) {
                throw LauncherError("the signature file could not be downloaded: " + signature_response.error);
            }
            files::write_file_atomically(path + ".sig", signature_response.body);
        }

        // The record moves to the temporary file's path, which is the key verify looks up. This is
        // a copy, a change and a republish of the whole map.
        auto downloaded = downloaded_assets_.get();
        downloaded[path] = std::move(asset);
        downloaded_assets_.set(std::move(downloaded));
        return path;
    } catch (const std::exception& error) {
        // A path exists once the temporary file was made, and both it and any .sig are removed so
        // no partial update stays behind.
        if (!path.empty()) {
            remove_quietly(path);
            remove_quietly(path + ".sig");
        }
        report_failure("Error downloading launcher update", error.what());
        return std::nullopt;
    }
}

bool SelfUpdater::install_without_asking(const std::optional<RemoteConfig>& config)
{
    if (!config || !config->is_object()) {
        return false;
    }
    // The first non-empty of the two keys decides, in that order.
    return is_flag_value_on(
        first_non_empty(*config, {keys::auto_install_launcher_updates, keys::auto_update_launcher}));
}

std::string SelfUpdater::signing_key() const
{
    // The key is required before both download and verify, so no unverifiable update goes further
    // than that.
    if (options_.signing_key.empty()) {
        throw LauncherError("no release signing key is configured (KELMORA_RELEASE_SIGNING_KEY), so the update "
                            "cannot be verified");
    }
    // Worked size: 44 base64 characters with one "=" decode to the 32 bytes an Ed25519 public key
    // needs.
    std::optional<std::string> key = base64_decode(options_.signing_key);
    if (!key || key->size() != 32) {
        throw LauncherError("the release signing key is not the base64 of a 32-byte Ed25519 public key");
    }
    return std::move(*key);
}

void SelfUpdater::verify(const std::string& update_file_path) const
{
    const std::string key = signing_key();
    const std::string signature_path = update_file_path + ".sig";
    std::error_code error;
    // The size is checked before reading, so an oversized file is never loaded whole.
    const auto size = std::filesystem::file_size(platform::to_path(signature_path), error);
    if (error) {
        throw LauncherError("the update has no signature file");
    }
    if (size > max_signature_size) {
        throw LauncherError("the signature file is larger than " + std::to_string(max_signature_size) + " bytes");
    }
    const std::optional<std::string> text = files::read_file_bytes(signature_path);
    if (!text) {
        throw LauncherError("the signature file could not be read");
    }
    const SignedStatement statement = parse_signature_file(*text);
    // The statement's own signature is checked first; only then do its hash, asset and version
    // mean anything.
    if (!signature_verifies(key, statement)) {
        throw LauncherError("the signature does not verify with the release signing key");
    }
    // The file's hash is compared with the signed hash, which ties the signature to these exact
    // bytes.
    const std::string actual = file_sha256_hex(update_file_path);
    if (actual != statement.sha256) {
        throw LauncherError("the file's SHA-256 " + actual + " is not the signed " + statement.sha256);
    }
    const auto downloaded = downloaded_assets_.snapshot();
    const auto found = downloaded->find(update_file_path);
    // A file this instance did not download falls back to its own file name, no tag and no digest,
    // so the statement must name that file name.
    const ReleaseAsset asset =
        found != downloaded->end()
            ? found->second
            : ReleaseAsset{platform::from_path(platform::to_path(update_file_path).filename()), {}, {}, 0};
    if (statement.asset != asset.name) {
        throw LauncherError("the signature is for the asset " + statement.asset + ", not for " + asset.name);
    }
    // The tag is checked only when known; check stored it without the leading "v".
    if (!asset.tag.empty() && statement.version != asset.tag) {
        throw LauncherError("the signed version " + statement.version + " is not the release's version " + asset.tag);
    }
    // The signed version must be above the running one, so an older signed release cannot be
    // installed over a newer launcher.
    if (!is_newer_version(statement.version, running_version_)) {
        throw LauncherError("the signed version " + statement.version + " is not newer than this launcher's " +
                            running_version_);
    }
    // The release's published digest, when it has one, must agree too.
    if (!asset.sha256.empty() && asset.sha256 != actual) {
        throw LauncherError("the file's SHA-256 " + actual + " is not the digest the release publishes, " +
                            asset.sha256);
    }
}

std::string SelfUpdater::executable_to_replace() const
{
    const auto exists = [](const std::string& path) {
        std::error_code error;
        return !path.empty() && std::filesystem::is_regular_file(platform::to_path(path), error);
    };
    std::string path;
    // An explicit executable wins, then a packaged build's own path, then a search of the working
    // folder.
    if (options_.launcher_executable) {
        path = *options_.launcher_executable;
    } else if (packaged_) {
        path = platform::executable_path();
    } else {
        // A development run replaces a launcher in the working folder, never the program running.
        const std::string folder = platform::current_dir();
        for (const char* name : {"zididoreradezuv.exe", "launcher.exe", "ZididorEradezuv.exe"}) {
            if (exists(platform::join_path(folder, name))) {
                path = platform::join_path(folder, name);
                break;
            }
        }
    }
    // The result must be an existing regular file, whichever way it was chosen.
    if (!exists(path)) {
        throw LauncherError("Could not find launcher executable to update");
    }
    return path;
}

bool SelfUpdater::apply(const std::string& update_file_path)
{
    std::string script_path;
    try {
        verify(update_file_path);
        // The signature file is no longer needed once verified; the update file itself stays for
        // the script.
        remove_quietly(update_file_path + ".sig");
        const std::string target = executable_to_replace();
        // The script writes the new launcher beside the old one only after this launcher has
        // ended: a folder that takes no new file is found out now, while this one still runs.
        const std::string probe = target + ".update-check";
        try {
            files::write_file_atomically(probe, "");
        } catch (const std::exception& error) {
            throw LauncherError("the launcher's folder does not accept new files: " + std::string(error.what()));
        }
        // The probe is removed right after it succeeds.
        remove_quietly(probe);
        const std::string working_dir = platform::current_dir();
        // The script waits for the given process id, or this process when none is set, before
        // replacing the target.
        const platform::UpdateScript script = platform::update_script(
            update_file_path, target, options_.launcher_pid.value_or(platform::current_process_id()), working_dir);
        // A name of this run's own, made exclusively: a file of that name that someone else owns
        // in a shared temporary folder neither blocks the update nor is run in its place.
        const std::filesystem::path script_name = platform::to_path(script.file_name);
        // The stem and extension come from the platform's name, with a unique part made between
        // them.
        script_path = platform::make_temp_file(platform::from_path(script_name.stem()) + "-",
                                               platform::from_path(script_name.extension()));
        files::write_file_atomically(script_path, script.bytes);
        platform::start_update_script(script_path, working_dir);
        // true means the script was started; the replacement itself happens after this launcher
        // ends.
        return true;
    } catch (const std::exception& error) {
        // Any failure removes the downloaded file, its signature and the written script, so a
        // later apply cannot reuse them.
        remove_quietly(update_file_path);
        remove_quietly(update_file_path + ".sig");
        if (!script_path.empty()) {
            remove_quietly(script_path);
        }
        report_failure("Error applying launcher update", error.what());
        return false;
    }
}

} // namespace kelmora

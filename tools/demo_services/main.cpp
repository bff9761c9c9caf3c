// Demo services for trying the launcher on one machine: on 127.0.0.1 it serves a remote
// configuration, a client archive that it builds at start (the stand-in game client as
// bin/Quillmarsh.exe under a common top folder, plus a conf/ folder), the login service's boosted
// creature, the three minimap packs and the players online (/web/api/online). The archives carry
// an ETag and Last-Modified, and a Range request gets the rest of one, so that a download broken
// off part-way resumes at the next start.
//
//   kelmora_demo_services --client <stand-in client binary> [--port 18470] [--version 13.40]
//                         [--creature "Dragon Lord"] [--no-auto-install]
//                         [--launcher FILE [--launcher-version 2.0.1] [--launcher-once]
//                          [--launcher-asset zididoreradezuv-linux]]
//
// With --launcher it also publishes FILE as a newer launcher: a release of the launcher's release
// repository on its GitHub-style API, whose asset zididoreradezuv-linux (or the --launcher-asset
// name: zididoreradezuv.exe for the Windows launcher) is FILE's bytes beside the signature file
// of the same name and .sig, signed with an Ed25519 key made at start. The
// configuration then names that repository and lets the launcher install the release without
// asking (unless --no-auto-install, which also applies to the client). With --launcher-once the
// release is withdrawn once its executable has been downloaded, so the launcher that the update
// starts is not offered it again. Releases the launcher must refuse, for its tests:
// --launcher-tamper (the file differs from the signed digest), --launcher-other-key (signed with
// another key than the one printed), --launcher-sign-version V (the signature says V, not the
// release's version) and --launcher-no-signature (no signature file).
//
// It prints the environment that points the launcher at it (with --launcher also the public key,
// KELMORA_RELEASE_SIGNING_KEY), then serves until stopped.

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options
{
    std::string host = "127.0.0.1";
    int port = 18470;
    std::string client_binary;
    std::string version = "13.40";
    std::string creature = "Dragon Lord";
    bool auto_install = true;
    // The newer launcher to publish; none when empty.
    std::string launcher_file;
    std::string launcher_version = "2.0.1";
    std::string launcher_asset = "zididoreradezuv-linux";
    bool launcher_once = false;
    // Refused releases: what the signature says instead of launcher_version, the file changed
    // after signing, signed with a key other than the published one, no signature file.
    std::optional<std::string> launcher_signed_version;
    bool launcher_tamper = false;
    bool launcher_other_key = false;
    bool launcher_no_signature = false;
};

struct Entry
{
    std::string name;    // "/" separated; folders end with "/"
    std::string content; // ignored for folders
    bool executable = false;
};

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds a ZIP archive in memory from the entries, in order.
std::string build_zip(const std::vector<Entry>& entries)
{
    char pattern[] = "/tmp/kelmora-demo-zip-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary file");
    }
    ::close(fd);
    int error = 0;
    zip_t* archive = zip_open(pattern, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        throw std::runtime_error("cannot create archive");
    }
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (index < 0) {
            throw std::runtime_error("cannot add " + entry.name + ": " + zip_strerror(archive));
        }
        const unsigned mode = entry.name.back() == '/' ? 040755 : (entry.executable ? 0100755 : 0100644);
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(mode) << 16);
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error("cannot write archive");
    }
    std::string bytes = read_all(pattern);
    fs::remove(pattern);
    return bytes;
}

std::string sha256_hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// The entity tag of the bytes: their SHA-256 in quotes. Put together piece by piece: GCC 12 at -O3
// warns falsely (-Wrestrict) about "\"" + text + "\"".
std::string etag_of(const std::string& bytes)
{
    std::string etag = "\"";
    etag.append(sha256_hex(bytes)).push_back('"');
    return etag;
}

std::string base64(const std::string& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

struct EvpPkeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyCtxDeleter
{
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct EvpMdCtxDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// An Ed25519 key made for this run of the services: it signs the launcher release they publish.
class SigningKey
{
public:
    SigningKey()
    {
        const std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxDeleter> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
        EVP_PKEY* key = nullptr;
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) {
            throw std::runtime_error("cannot make an Ed25519 key");
        }
        key_.reset(key);
    }

    // Base64 of the raw 32-byte public key, as the launcher's signing-key setting takes it.
    std::string public_key_base64() const
    {
        std::string raw(32, '\0');
        std::size_t length = raw.size();
        if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1) {
            throw std::runtime_error("cannot read the public key");
        }
        raw.resize(length);
        return base64(raw);
    }

    // The signature file the launcher verifies: the statement of version, asset name and SHA-256,
    // then the line with the base64 Ed25519 signature over that statement.
    std::string
    signature_file(const std::string& file_bytes, const std::string& version, const std::string& asset) const
    {
        const std::string statement = "kelmora-launcher-release\nversion: " + version + "\nasset: " + asset +
                                      "\nsha256: " + sha256_hex(file_bytes) + "\n";
        const std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> context(EVP_MD_CTX_new());
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) != 1) {
            throw std::runtime_error("cannot sign the launcher release");
        }
        signature.resize(length);
        return statement + "signature: " + base64(signature) + "\n";
    }

private:
    std::unique_ptr<EVP_PKEY, EvpPkeyDeleter> key_;
};

// An archive's answer with the validators a download needs to resume where it broke off at the
// next start: a strong ETag (the archive's digest) and Last-Modified (when the services started).
// cpp-httplib answers a Range request for the content by itself.
void serve_archive(httplib::Response& response, const std::string& bytes, const std::string& etag)
{
    static const std::string started = [] {
        char text[64];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        return std::string(text);
    }();
    response.set_header("ETag", etag);
    response.set_header("Last-Modified", started);
    response.set_content(bytes, "application/zip");
}

std::string client_archive(const Options& options)
{
    const std::string top = "kelmora-client-" + options.version + "/";
    return build_zip({
        {top, "", false},
        {top + "bin/", "", false},
        {top + "bin/Quillmarsh.exe", read_all(options.client_binary), true},
        {top + "conf/", "", false},
        {top + "conf/options.ini", "[graphics]\r\nfullscreen=false\r\nvsync=true\r\n", false},
        {top + "README.txt", "Kelmora demo client " + options.version + "\r\n", false},
    });
}

std::string minimap_pack(const std::string& key)
{
    std::vector<Entry> entries = {{"minimap/", "", false}};
    for (int floor = 0; floor < 4; ++floor) {
        entries.push_back({"minimap/floor-" + std::to_string(floor) + ".map",
                           "demo minimap '" + key + "', floor " + std::to_string(floor) + "\n", false});
    }
    entries.push_back({"minimap/pack.txt", key + "\n", false});
    return build_zip(entries);
}

// The newer launcher the services publish, as its release repository would: the release record,
// the executable and its signature file.
struct LauncherRelease
{
    static constexpr const char* owner = "quillmarsh";
    static constexpr const char* repository = "zididoreradezuv";

    std::string record; // the API's JSON for releases/latest
    std::string download_path;
    std::string executable;
    std::optional<std::string> signature;
    std::string public_key; // base64, for KELMORA_RELEASE_SIGNING_KEY
    // Set once the executable has been downloaded when the release is published once.
    std::atomic<bool> withdrawn{false};
};

std::unique_ptr<LauncherRelease> make_launcher_release(const Options& options, const std::string& base)
{
    auto release = std::make_unique<LauncherRelease>();
    const std::string tag = "v" + options.launcher_version;
    const std::string bytes = read_all(options.launcher_file);
    const SigningKey key;
    release->public_key = key.public_key_base64();
    std::optional<SigningKey> other_key;
    if (options.launcher_other_key) {
        other_key.emplace();
    }
    const SigningKey& signer = other_key ? *other_key : key;
    if (!options.launcher_no_signature) {
        release->signature = signer.signature_file(
            bytes, options.launcher_signed_version.value_or(options.launcher_version), options.launcher_asset);
    }
    release->executable = options.launcher_tamper ? bytes + "\n(changed after signing)\n" : bytes;
    release->download_path = "/releases/download/" + tag + "/" + options.launcher_asset;

    // The fields of GitHub's release record that the launcher reads, with the digest GitHub
    // publishes for each asset.
    const auto asset = [&](const std::string& name, const std::string& content) {
        nlohmann::ordered_json entry;
        entry["name"] = name;
        entry["size"] = content.size();
        entry["digest"] = "sha256:" + sha256_hex(content);
        entry["browser_download_url"] = base + "/releases/download/" + tag + "/" + name;
        return entry;
    };
    nlohmann::ordered_json record;
    record["tag_name"] = tag;
    record["name"] = "Kelmora Launcher " + options.launcher_version;
    record["body"] = "Demo release of the launcher, published by the demo services.";
    record["assets"] = nlohmann::ordered_json::array();
    record["assets"].push_back(asset(options.launcher_asset, release->executable));
    if (release->signature) {
        record["assets"].push_back(asset(options.launcher_asset + ".sig", *release->signature));
    }
    release->record = record.dump(2);
    return release;
}

Options parse_arguments(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::runtime_error("missing value after " + argument);
            }
            return argv[++i];
        };
        if (argument == "--port") {
            options.port = std::stoi(value());
        } else if (argument == "--client") {
            options.client_binary = value();
        } else if (argument == "--version") {
            options.version = value();
        } else if (argument == "--creature") {
            options.creature = value();
        } else if (argument == "--no-auto-install") {
            options.auto_install = false;
        } else if (argument == "--launcher") {
            options.launcher_file = value();
        } else if (argument == "--launcher-version") {
            options.launcher_version = value();
        } else if (argument == "--launcher-asset") {
            options.launcher_asset = value();
        } else if (argument == "--launcher-once") {
            options.launcher_once = true;
        } else if (argument == "--launcher-sign-version") {
            options.launcher_signed_version = value();
        } else if (argument == "--launcher-tamper") {
            options.launcher_tamper = true;
        } else if (argument == "--launcher-other-key") {
            options.launcher_other_key = true;
        } else if (argument == "--launcher-no-signature") {
            options.launcher_no_signature = true;
        } else {
            throw std::runtime_error("unknown argument " + argument);
        }
    }
    if (options.client_binary.empty()) {
        throw std::runtime_error("--client <stand-in client binary> is required");
    }
    const bool refused_release = options.launcher_signed_version || options.launcher_tamper ||
                                 options.launcher_other_key || options.launcher_no_signature;
    if (options.launcher_file.empty() && (refused_release || options.launcher_once)) {
        throw std::runtime_error("the --launcher-... options need --launcher FILE");
    }
    if (options.launcher_version.empty()) {
        throw std::runtime_error("--launcher-version needs a version");
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse_arguments(argc, argv);
        const std::string archive = client_archive(options);
        const std::map<std::string, std::string> packs = {
            {"/minimap/downloads/minimap-with-markers", minimap_pack("with-markers")},
            {"/minimap/downloads/minimap-without-markers", minimap_pack("without-markers")},
            {"/minimap/downloads/minimap-with-grid-overlay-and-poi-markers",
             minimap_pack("with-grid-overlay-and-poi-markers")},
        };

        httplib::Server server;
        const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                           : (server.bind_to_port(options.host, options.port) ? options.port : -1);
        if (port < 0) {
            throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port));
        }
        const std::string base = "http://" + options.host + ":" + std::to_string(port);
        const std::string archive_name = "kelmora-client-" + options.version + ".zip";

        nlohmann::ordered_json config;
        config["version"] = options.version;
        config["description"] = "Kelmora demo client";
        config["download_link"] = base + "/downloads/" + archive_name;
        config["sha256"] = sha256_hex(archive);
        config["login_url"] = base + "/login";
        config["auto_install_updates"] = options.auto_install;
        std::unique_ptr<LauncherRelease> launcher;
        if (!options.launcher_file.empty()) {
            launcher = make_launcher_release(options, base);
            config["enable_auto_update"] = true;
            config["launcher_github_username"] = LauncherRelease::owner;
            config["launcher_github_repository"] = LauncherRelease::repository;
            config["auto_install_launcher_updates"] = options.auto_install ? "yes" : "no";
        }
        const std::string config_text = config.dump(2);

        server.Get("/config/launcher_config.json", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(config_text, "application/json");
        });
        const std::string archive_etag = etag_of(archive);
        server.Get("/downloads/" + archive_name, [&](const httplib::Request&, httplib::Response& response) {
            serve_archive(response, archive, archive_etag);
        });
        // The game web site's players-online endpoint, which the window's footer shows.
        server.Get("/web/api/online", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"online": 57})", "application/json");
        });
        server.Post("/login", [&](const httplib::Request& request, httplib::Response& response) {
            const auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
            if (!body.is_object() || body.value("type", "") != "boostedcreature") {
                response.status = 400;
                response.set_content(R"({"errorCode": 3, "errorMessage": "unsupported request"})", "application/json");
                return;
            }
            nlohmann::ordered_json answer;
            answer["boostedcreature"] = options.creature;
            answer["creatureraceid"] = 39;
            answer["bossname"] = "Ferumbras";
            answer["bossraceid"] = 229;
            response.set_content(answer.dump(), "application/json");
        });
        for (const auto& [path, pack] : packs) {
            const std::string* bytes = &pack;
            server.Get(path, [bytes, etag = etag_of(pack)](const httplib::Request&, httplib::Response& response) {
                serve_archive(response, *bytes, etag);
            });
        }

        if (launcher) {
            const std::string latest = std::string("/github/repos/") + LauncherRelease::owner + "/" +
                                       LauncherRelease::repository + "/releases/latest";
            server.Get(latest, [&launcher](const httplib::Request&, httplib::Response& response) {
                if (launcher->withdrawn) {
                    // What GitHub answers for a repository without releases.
                    response.status = 404;
                    response.set_content(R"({"message": "Not Found"})", "application/json");
                    return;
                }
                response.set_content(launcher->record, "application/json");
            });
            server.Get(launcher->download_path,
                       [&launcher, once = options.launcher_once](const httplib::Request&, httplib::Response& response) {
                           response.set_content(launcher->executable, "application/octet-stream");
                           if (once) {
                               launcher->withdrawn = true;
                           }
                       });
            if (launcher->signature) {
                server.Get(launcher->download_path + ".sig",
                           [&launcher](const httplib::Request&, httplib::Response& response) {
                               response.set_content(*launcher->signature, "application/octet-stream");
                           });
            }
        }

        std::cout << "Kelmora demo services on " << base << " (client " << options.version;
        if (launcher) {
            std::cout << ", launcher " << options.launcher_version;
        }
        std::cout << ")\n"
                  << "LAUNCHER_CONFIG_URL=" << base << "/config/launcher_config.json\n"
                  << "KELMORA_MINIMAP_SERVICE_URL=" << base << "/minimap\n"
                  << "KELMORA_GITHUB_API_URL=" << base << "/github\n";
        if (launcher) {
            std::cout << "KELMORA_RELEASE_SIGNING_KEY=" << launcher->public_key << "\n";
        }
        std::cout << "KELMORA_GAME_WEBSITE_URL=" << base << "/web" << std::endl;
        server.listen_after_bind();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "kelmora_demo_services: " << error.what() << std::endl;
        return 1;
    }
}

// Demo services for trying the launcher on one machine: on 127.0.0.1 it serves a remote
// configuration, a client archive that it builds at start (the stand-in game client as
// bin/Quillmarsh.exe under a common top folder, plus a conf/ folder), the login service's boosted
// creature, and the three minimap packs.
//
//   kelmora_demo_services --client <stand-in client binary> [--port 18470] [--version 13.40]
//                         [--creature "Dragon Lord"] [--no-auto-install]
//
// It prints the environment that points the launcher at it, then serves until stopped.

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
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
        } else {
            throw std::runtime_error("unknown argument " + argument);
        }
    }
    if (options.client_binary.empty()) {
        throw std::runtime_error("--client <stand-in client binary> is required");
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
        const std::string config_text = config.dump(2);

        server.Get("/config/launcher_config.json", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(config_text, "application/json");
        });
        server.Get("/downloads/" + archive_name, [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(archive, "application/zip");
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
            server.Get(path, [bytes](const httplib::Request&, httplib::Response& response) {
                response.set_content(*bytes, "application/zip");
            });
        }

        std::cout << "Kelmora demo services on " << base << " (client " << options.version << ")\n"
                  << "LAUNCHER_CONFIG_URL=" << base << "/config/launcher_config.json\n"
                  << "KELMORA_MINIMAP_SERVICE_URL=" << base << "/minimap\n"
                  << "KELMORA_GITHUB_API_URL=" << base << "/github\n"
                  << "KELMORA_GAME_WEBSITE_URL=" << base << "/web" << std::endl;
        server.listen_after_bind();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "kelmora_demo_services: " << error.what() << std::endl;
        return 1;
    }
}

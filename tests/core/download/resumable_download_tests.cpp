// A client download that breaks off part-way resumes where it stopped: the partial file and the
// server's validator stay in the download folder, the next attempt asks for the rest, and a
// server that ignores the range or whose file changed starts the file over cleanly.

#include "download/download_sink.h"
#include "github_downloader.h"
#include "launcher_core.h"

#include "base/errors.h"
#include "support/console_capture.h"
#include "support/env_guard.h"
#include "support/github_fixture.h"
#include "support/raw_server.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::EnvGuard;
using test::RawServer;
using test::read_file;
using test::sha256_hex;
using test::TempDir;
using test::write_file;

using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

std::string pattern_bytes(std::size_t size, int seed = 0)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 13 + i / 241 + static_cast<std::size_t>(seed)) & 0xFF);
    }
    return bytes;
}

// A whole answer: status line, headers, then the body (or only `sent` bytes of it, after which the
// connection closes: a download that breaks off).
std::string answer(const std::string& status,
                   const std::vector<std::string>& headers,
                   const std::string& body,
                   std::size_t length,
                   std::optional<std::size_t> sent = std::nullopt)
{
    std::string text =
        "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
    for (const auto& header : headers) {
        text += header + "\r\n";
    }
    return text + "\r\n" + body.substr(0, sent.value_or(body.size()));
}

// Serves the answers a test gives, one request after another; the last one repeats.
struct ScriptedServer
{
    using Answer = std::function<std::string(const RawServer::Request& request)>;

    explicit ScriptedServer(std::vector<Answer> answers_)
        : answers(std::move(answers_)),
          server([this](const RawServer::Request& request, const RawServer::Reply& reply) {
              const std::size_t index = std::min(served++, answers.size() - 1);
              reply.send(answers[index](request));
          })
    {}

    std::vector<Answer> answers;
    std::atomic<std::size_t> served{0};
    RawServer server;
};

std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

const std::string etag = "\"v1\"";

// The second attempt after a break at 90 %, by what the server then does: the rest as asked,
// the whole file again, a file that changed, a range that does not fit, a range it refuses.
TEST(ResumableDownload, TheNextAttemptAsksForTheRestAndStartsOverWhenItMust)
{
    const std::string content = pattern_bytes(200000);
    const std::string changed = pattern_bytes(150000, 7);
    const std::size_t kept = content.size() * 9 / 10;
    const std::string rest_range = "bytes " + std::to_string(kept) + "-" + std::to_string(content.size() - 1) + "/" +
                                   std::to_string(content.size());
    const auto full = [](const std::string& body, const std::string& tag) {
        return [body, tag](const RawServer::Request&) { return answer("200 OK", {"ETag: " + tag}, body, body.size()); };
    };
    struct Case
    {
        std::string name;
        bool digest_published;
        std::vector<ScriptedServer::Answer> after_break;
        std::string expected;        // the file when done
        std::size_t requests;        // in all, the broken one included
        bool second_asks_for_rest;   // the second request carries Range and If-Range
        std::int64_t first_progress; // the second attempt's first reported count, at least
    };
    const std::vector<Case> cases = {
        {"the rest, as asked",
         true,
         {[&](const RawServer::Request&) {
             return answer("206 Partial Content", {"ETag: " + etag, "Content-Range: " + rest_range},
                           content.substr(kept), content.size() - kept);
         }},
         content,
         2,
         true,
         static_cast<std::int64_t>(kept) + 1},
        {"the whole file again: the range was ignored", true, {full(content, etag)}, content, 2, true, 1},
        {"the file changed: no digest, so only the validator tells",
         false,
         {full(changed, "\"v2\"")},
         changed,
         2,
         true,
         1},
        {"a range that does not continue the kept bytes",
         true,
         {[&](const RawServer::Request&) {
              return answer("206 Partial Content", {"ETag: " + etag, "Content-Range: bytes 0-99/200000"},
                            content.substr(0, 100), 100);
          },
          full(content, etag)},
         content,
         3,
         true,
         1},
        {"the range refused",
         true,
         {[&](const RawServer::Request&) {
              return answer("416 Range Not Satisfiable", {"Content-Range: bytes */1000"}, "", 0);
          },
          full(content, etag)},
         content,
         3,
         true,
         1},
        {"the resumed request fails",
         true,
         {[&](const RawServer::Request&) { return answer("500 Internal Server Error", {}, "", 0); },
          full(content, etag)},
         content,
         3,
         true,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptedServer::Answer> answers = {[&](const RawServer::Request&) {
            return answer("200 OK", {"ETag: " + etag}, content, content.size(), kept);
        }};
        answers.insert(answers.end(), c.after_break.begin(), c.after_break.end());
        ScriptedServer scripted(answers);
        TempDir dir;
        const fs::path folder = dir / "downloadclient";
        const std::string digest = c.digest_published ? sha256_hex(c.expected) : std::string();
        GitHubDownloader downloader(DeploymentSettings::built_in(), test::fixture_time_outs());
        const std::string url = scripted.server.url("/client.zip");
        ConsoleCapture console;
        {
            PartialDownload partial(folder.string(), "client.zip", url, digest);
            EXPECT_FALSE(downloader.download_file_resumable(partial, {}, {}, {}));
        }
        // Broken off: the bytes and their validator stay for the next attempt.
        EXPECT_EQ(names_in(folder), (std::set<std::string>{"client.zip.part", "client.zip.part.meta"}));
        EXPECT_EQ(read_file(folder / "client.zip.part"), content.substr(0, kept));

        Progress progress;
        {
            PartialDownload partial(folder.string(), "client.zip", url, digest);
            EXPECT_EQ(partial.resumable_size(), static_cast<std::int64_t>(kept));
            Sha256Check check(digest);
            EXPECT_TRUE(downloader.download_file_resumable(
                partial, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }, {},
                {&check}));
            EXPECT_EQ(read_file(partial.path()), c.expected);
            EXPECT_EQ(check.digest_hex(), sha256_hex(c.expected));
            // Complete: the validator has gone; the file goes with the object.
            EXPECT_EQ(names_in(folder), std::set<std::string>{"client.zip.part"});
        }
        EXPECT_TRUE(names_in(folder).empty());

        const auto requests = scripted.server.requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_FALSE(requests[0].header("Range"));
        EXPECT_EQ(requests[1].header("Range"), c.second_asks_for_rest
                                                   ? std::optional<std::string>("bytes=" + std::to_string(kept) + "-")
                                                   : std::nullopt);
        EXPECT_EQ(requests[1].header("If-Range"),
                  c.second_asks_for_rest ? std::optional<std::string>(etag) : std::nullopt);
        if (c.requests == 3) {
            EXPECT_FALSE(requests[2].header("Range"));
        }
        ASSERT_FALSE(progress.empty());
        EXPECT_GE(progress.front().first, c.first_progress);
        EXPECT_EQ(progress.back(),
                  (std::pair<std::int64_t, std::int64_t>(static_cast<std::int64_t>(c.expected.size()),
                                                         static_cast<std::int64_t>(c.expected.size()))));
    }
}

// Resumed bytes that do not make the published file are refused by the digest over the whole
// file: the download starts over from nothing in the same run, and only a file that still does not
// match is refused, with nothing kept to resume from.
// A completed download knows the server's ETag and Last-Modified as sent: a resumed one from the
// answer with the rest, or, when that names neither, from the validator the kept bytes came with.
TEST(ResumableDownload, ACompletedDownloadKnowsTheServersValidatorAsSent)
{
    const std::string content = pattern_bytes(100000);
    const std::size_t kept = content.size() / 2;
    const std::string rest_range = "bytes " + std::to_string(kept) + "-" + std::to_string(content.size() - 1) + "/" +
                                   std::to_string(content.size());
    const std::string date = "Fri, 31 Jan 2025 14:03:27 GMT";
    struct Case
    {
        const char* name;
        std::vector<std::string> first_headers;
        std::vector<std::string> rest_headers;
        std::string etag;
        std::string last_modified;
    };
    const Case cases[] = {
        {"both, with the rest", {"ETag: " + etag}, {"ETag: " + etag, "Last-Modified: " + date}, etag, date},
        {"an ETag kept with the bytes", {"ETag: " + etag}, {}, etag, ""},
        {"a date kept with the bytes", {"Last-Modified: " + date}, {}, "", date},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rest_headers = c.rest_headers;
        rest_headers.push_back("Content-Range: " + rest_range);
        ScriptedServer scripted({[&](const RawServer::Request&) {
                                     return answer("200 OK", c.first_headers, content, content.size(), kept);
                                 },
                                 [&](const RawServer::Request&) {
                                     return answer("206 Partial Content", rest_headers, content.substr(kept),
                                                   content.size() - kept);
                                 }});
        TempDir dir;
        GitHubDownloader downloader(DeploymentSettings::built_in(), test::fixture_time_outs());
        const std::string url = scripted.server.url("/client.zip");
        ConsoleCapture console;
        {
            PartialDownload partial((dir / "downloads").string(), "client.zip", url, "");
            EXPECT_FALSE(downloader.download_file_resumable(partial, {}, {}, {}));
        }
        PartialDownload partial((dir / "downloads").string(), "client.zip", url, "");
        ASSERT_EQ(partial.resumable_size(), static_cast<std::int64_t>(kept));
        ASSERT_TRUE(downloader.download_file_resumable(partial, {}, {}, {}));
        EXPECT_EQ(read_file(partial.path()), content);
        EXPECT_EQ(partial.origin().etag, c.etag);
        EXPECT_EQ(partial.origin().last_modified, c.last_modified);
    }
}

TEST(ResumableDownload, AResumedFileThatDoesNotMatchItsDigestIsDownloadedAgainFromTheStart)
{
    const std::string content = pattern_bytes(100000);
    const std::size_t kept = 50000;
    const auto broken_off = [&](const RawServer::Request&) {
        return answer("200 OK", {"Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT"}, content, content.size(), kept);
    };
    const auto wrong_rest = [&](const RawServer::Request&) {
        return answer("206 Partial Content", {"Content-Range: bytes 50000-99999/100000"},
                      std::string(content.size() - kept, 'x'), content.size() - kept);
    };
    const auto whole = [&](const std::string& body) {
        return [body](const RawServer::Request&) { return answer("200 OK", {}, body, body.size()); };
    };
    for (const bool whole_file_right : {true, false}) {
        SCOPED_TRACE(whole_file_right ? "the whole file matches" : "the whole file does not match either");
        ScriptedServer scripted(
            {broken_off, wrong_rest, whole(whole_file_right ? content : std::string(content.size(), 'y'))});
        TempDir dir;
        const std::string url = scripted.server.url("/client.zip");
        const std::string digest = sha256_hex(content);
        GitHubDownloader downloader(DeploymentSettings::built_in(), test::fixture_time_outs());
        ConsoleCapture console;
        {
            PartialDownload partial((dir / "dl").string(), "client.zip", url, digest);
            EXPECT_FALSE(downloader.download_file_resumable(partial, {}, {}, {}));
        }
        {
            PartialDownload partial((dir / "dl").string(), "client.zip", url, digest);
            Sha256Check check(digest);
            if (whole_file_right) {
                EXPECT_TRUE(downloader.download_file_resumable(partial, {}, {}, {&check}));
                EXPECT_EQ(read_file(partial.path()), content);
                EXPECT_EQ(check.digest_hex(), digest);
            } else {
                EXPECT_THROW(downloader.download_file_resumable(partial, {}, {}, {&check}), LauncherError);
                EXPECT_TRUE(names_in(dir / "dl").empty());
            }
        }
        const auto requests = scripted.server.requests();
        ASSERT_EQ(requests.size(), 3u);
        // Without a strong ETag, Last-Modified is the validator.
        EXPECT_EQ(requests[1].header("If-Range"), "Tue, 14 Nov 2023 22:13:20 GMT");
        EXPECT_FALSE(requests[2].header("Range"));
        EXPECT_EQ(console.lines().back().rfind("The resumed download of " + url + " was refused (", 0), 0u)
            << console.lines().back();
    }
}

// At most one partial download is kept in the folder: a new download removes every other one, and
// its own kept bytes when they belong to another URL or digest. Files that are not partial
// downloads stay.
TEST(ResumableDownload, OnlyThePartialDownloadOfTheSameFileIsKept)
{
    const std::string meta_of = "kelmora partial download\nurl: http://127.0.0.1:9/client.zip\nsha256: \nvalidator: "
                                "\"v1\"\n";
    struct Case
    {
        std::string name;
        std::string url;
        std::string digest;
        std::int64_t resumable;
    };
    const std::vector<Case> cases = {
        {"the same file", "http://127.0.0.1:9/client.zip", "", 5},
        {"another URL", "http://127.0.0.1:9/other.zip", "", 0},
        {"another digest", "http://127.0.0.1:9/client.zip", std::string(64, 'a'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "client.zip.part", "12345");
        write_file(dir / "client.zip.part.meta", meta_of);
        write_file(dir / "old.zip.part", "old bytes");
        write_file(dir / "old.zip.part.meta", "kelmora partial download\n");
        write_file(dir / "notes.txt", "the player's");
        PartialDownload partial(dir.str(), "client.zip", c.url, c.digest);
        EXPECT_EQ(partial.resumable_size(), c.resumable);
        EXPECT_EQ(names_in(dir.path()),
                  c.resumable > 0 ? (std::set<std::string>{"client.zip.part", "client.zip.part.meta", "notes.txt"})
                                  : (std::set<std::string>{"notes.txt"}));
    }
}

// A server that gives no validator cannot be resumed from: a broken-off download keeps nothing.
TEST(ResumableDownload, WithoutAValidatorNothingIsKept)
{
    const std::string content = pattern_bytes(50000);
    ScriptedServer scripted(
        {[&](const RawServer::Request&) { return answer("200 OK", {}, content, content.size(), 20000); }});
    TempDir dir;
    GitHubDownloader downloader(DeploymentSettings::built_in(), test::fixture_time_outs());
    ConsoleCapture console;
    {
        PartialDownload partial((dir / "dl").string(), "client.zip", scripted.server.url("/client.zip"), "");
        EXPECT_FALSE(downloader.download_file_resumable(partial, {}, {}, {}));
    }
    EXPECT_TRUE(names_in(dir / "dl").empty());
}

// The installation: a download that breaks at 90 % fails the run and keeps its bytes in the
// download folder; the next run asks only for the rest, installs, and leaves the folder empty.
TEST(ResumableDownload, AnInstallationResumesTheArchiveTheLastRunBrokeOff)
{
    TempDir work;
    test::ZipBuilder zip;
    // Bytes that do not compress, so that the archive arrives in many pieces.
    std::mt19937 random(7);
    std::string executable(300000, '\0');
    for (char& byte : executable) {
        byte = static_cast<char>(random() & 0xFF);
    }
    zip.folder("client-13.40/").file("client-13.40/Kelmora.exe", executable);
    zip.write(work / "client.zip");
    const std::string archive = read_file(work / "client.zip");
    const std::size_t kept = archive.size() * 9 / 10;
    ScriptedServer scripted(
        {[&](const RawServer::Request&) { return answer("200 OK", {"ETag: " + etag}, archive, archive.size(), kept); },
         [&](const RawServer::Request& request) {
             if (request.header("Range") != "bytes=" + std::to_string(kept) + "-") {
                 return answer("200 OK", {"ETag: " + etag}, archive, archive.size());
             }
             return answer("206 Partial Content",
                           {"ETag: " + etag, "Content-Range: bytes " + std::to_string(kept) + "-" +
                                                 std::to_string(archive.size() - 1) + "/" +
                                                 std::to_string(archive.size())},
                           archive.substr(kept), archive.size() - kept);
         }});
    TempDir dir;
    TempDir temporary;
    EnvGuard env;
    env.set("TMPDIR", temporary.str());
    write_file(dir / "config.json", nlohmann::ordered_json{{"download_link", scripted.server.url("/client.zip")},
                                                           {"sha256", sha256_hex(archive)},
                                                           {"version", "13.40"}}
                                        .dump());
    env.unset("LAUNCHER_CONFIG_URL").set("LAUNCHER_CONFIG_PATH", (dir / "config.json").string());
    CoreOptions options;
    options.executable_dir = (dir / "exe").string();
    const fs::path installation = dir / "kelmora";
    const fs::path downloads = installation / "downloadclient";
    ConsoleCapture console;
    {
        LauncherCore core(installation.string(), options);
        try {
            core.download_and_install();
            ADD_FAILURE() << "the broken download did not fail the run";
        } catch (const LauncherError& error) {
            // Followed by why the transfer failed.
            EXPECT_EQ(std::string(error.what()).rfind("Failed to download the update: ", 0), 0u) << error.what();
        }
    }
    EXPECT_EQ(names_in(downloads), (std::set<std::string>{"client.zip.part", "client.zip.part.meta"}));

    Progress progress;
    LauncherCore core(installation.string(), options);
    EXPECT_TRUE(
        core.download_and_install([&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }));
    EXPECT_EQ(read_file(installation / "client" / "Kelmora.exe"), executable);
    EXPECT_TRUE(names_in(downloads).empty());
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    ASSERT_EQ(scripted.server.requests().size(), 2u);
    EXPECT_EQ(scripted.server.requests()[1].header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(scripted.server.requests()[1].header("If-Range"), etag);
    // Progress goes on from where the last run stopped: the first count after (10, 100) is past it.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[0], (std::pair<std::int64_t, std::int64_t>(10, 100)));
    EXPECT_GT(progress[1].first, static_cast<std::int64_t>(kept));
    EXPECT_EQ(progress[1].second, static_cast<std::int64_t>(archive.size()));
}

} // namespace
} // namespace kelmora

#include "download/download_sink.h"

#include "base/errors.h"
#include "support/env_guard.h"
#include "support/fixture_server.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::FixtureServer;
using test::read_file;
using test::sha256_hex;
using test::TempDir;
using test::ZipBuilder;

// A ZIP archive larger than one piece of a download, written into `dir` as good.zip.
std::string archive_bytes(const TempDir& dir)
{
    ZipBuilder()
        .file("client/Kelmora.exe", std::string(50000, 'k'), ZipBuilder::Method::stored)
        .write(dir / "good.zip");
    return read_file(dir / "good.zip");
}

// The file counts as done only once every check has accepted it: a check that refuses it removes
// it, whether it was a named file or a temporary one, and its error reaches the caller. The
// archive is larger than one piece, so the digest sees many.
TEST(DownloadSink, AFileIsKeptOnlyWhenEveryCheckAcceptsIt)
{
    TempDir dir;
    TempDir temporary;
    const std::string archive = archive_bytes(dir);
    // The server is started before TMPDIR changes: it makes files of its own there.
    FixtureServer server;
    server.serve("/archive", archive);
    server.serve("/page", "<html><body>Rate limit exceeded</body></html>");
    EnvGuard env;
    env.set_temp_dir(temporary.str());
    const std::string zero_digest(64, '0');

    struct Case
    {
        const char* name;
        const char* path;
        std::string expected_digest; // empty: the digest is only computed
        bool temporary_file;
        std::optional<std::string> refusal; // the error's beginning; no value: accepted
    };
    const Case cases[] = {
        {"every check passes", "/archive", sha256_hex(archive), false, std::nullopt},
        {"every check passes, temporary file", "/archive", "", true, std::nullopt},
        {"a digest that does not match", "/archive", zero_digest, false,
         "The downloaded archive does not match its published SHA-256 digest (expected " + zero_digest + ", got " +
             sha256_hex(archive) + ")"},
        {"a digest that does not match, temporary file", "/archive", zero_digest, true,
         "The downloaded archive does not match its published SHA-256 digest"},
        {"not a ZIP archive", "/page", "", false, "Could not open archive"},
        {"not a ZIP archive, temporary file", "/page", "", true, "Could not open archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path named = dir / "downloads" / "client.zip";
        fs::remove_all(dir / "downloads");

        Sha256Check digest(c.expected_digest);
        ZipCheck zip;
        DownloadRequest request;
        request.url = server.url(c.path);
        if (c.temporary_file) {
            request.file = TemporaryFileName{"sink-", ".zip"};
        } else {
            request.file = named.string();
        }
        request.checks = {&digest, &zip};
        net::HttpSession session;

        std::optional<std::string> error;
        DownloadResult result;
        try {
            result = download_to_file(session, request);
        } catch (const LauncherError& refusal) {
            error = refusal.what();
        }

        if (c.refusal) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->rfind(*c.refusal, 0), 0u) << *error;
            EXPECT_FALSE(fs::exists(named));
            EXPECT_TRUE(fs::is_empty(temporary.path()));
            continue;
        }
        ASSERT_FALSE(error.has_value()) << *error;
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(read_file(result.path), archive);
        EXPECT_EQ(fs::path(result.path).parent_path(), c.temporary_file ? temporary.path() : named.parent_path());
        EXPECT_EQ(digest.digest_hex(), sha256_hex(archive));
        EXPECT_EQ(zip.summary().entry_count, 1u);
        fs::remove(result.path);
    }
}

} // namespace
} // namespace kelmora

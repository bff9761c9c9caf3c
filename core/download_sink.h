#pragma once

// The one way a download reaches the disk: the body streams into a file, each piece also goes to
// the download's checks, and the file counts as done only once every check has accepted it. A
// check that refuses the file deletes it.

#include "client_archive.h"
#include "net/http_session.h"
#include "types.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct evp_md_ctx_st;

namespace kelmora {

// A check on a downloaded file: it sees every piece of the body as it is written, then the closed
// file.
class DownloadCheck
{
public:
    virtual ~DownloadCheck() = default;
    // A piece of the body, after it was written; pieces come in order.
    virtual void take(std::string_view piece) = 0;
    // After the last byte, with the file closed. Throws a LauncherError saying why the file is
    // refused.
    virtual void finish(const std::string& path) = 0;
};

// The SHA-256 digest of the body. With an expected digest, a file whose digest differs is refused
// with "The downloaded archive does not match its published SHA-256 digest (expected {expected},
// got {actual})".
class Sha256Check final : public DownloadCheck
{
public:
    // `expected_hex` in lower-case hex; empty to compute the digest without comparing it.
    explicit Sha256Check(std::string expected_hex = {});
    ~Sha256Check() override;
    Sha256Check(const Sha256Check&) = delete;
    Sha256Check& operator=(const Sha256Check&) = delete;

    void take(std::string_view piece) override;
    void finish(const std::string& path) override;
    // The digest in lower-case hex once the check has finished; empty before.
    const std::string& digest_hex() const { return digest_hex_; }

private:
    struct Free
    {
        void operator()(evp_md_ctx_st* context) const;
    };

    std::string expected_hex_;
    std::unique_ptr<evp_md_ctx_st, Free> context_;
    std::string digest_hex_;
};

// The SHA-256 digest of a file's bytes in lower-case hex, read in pieces so memory does not grow
// with the file. Throws FileSystemError when the file cannot be read.
std::string file_sha256_hex(const std::string& path);

// Refuses a file that is not a readable ZIP archive (an HTML error page, a truncated transfer) with
// the archive reader's ArchiveError.
class ZipCheck final : public DownloadCheck
{
public:
    void take(std::string_view) override {}
    void finish(const std::string& path) override;
    // What the archive's directory says, once the check has passed.
    const ArchiveSummary& summary() const { return summary_; }

private:
    ArchiveSummary summary_;
};

// A new, uniquely named file in the system's temporary folder: prefix, random characters, suffix.
struct TemporaryFileName
{
    std::string prefix;
    std::string suffix;
};

struct DownloadRequest
{
    std::string url;
    // Where the body goes: a path (its missing folders are created, an existing file is replaced)
    // or a new temporary file. Either is made only once the answer has proven not to be a failure.
    std::variant<std::string, TemporaryFileName> file;
    // Bounds connecting and every single wait for data, never the whole transfer.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Pieces arrive in at most 8 KiB: a buffer of this size turns them into fewer, larger writes
    // (0: the C library's default).
    std::size_t write_buffer = std::size_t{1} << 20;
    // (bytes written so far, the response's Content-Length) after each piece, only when that length
    // is above 0.
    ProgressCallback progress;
    // A stop requested here ends the transfer as a request failure.
    std::stop_token stop;
    // Run in this order once the last byte is written; owned by the caller.
    std::vector<DownloadCheck*> checks;
};

struct DownloadResult
{
    enum class Failure
    {
        none,
        request, // no connection, a time-out, a status from 400 to 599, a stop, a broken transfer
        file,    // a folder or the file could not be created, written or closed
    };

    Failure failure = Failure::none;
    // Why it failed, for a person to read; empty on success.
    std::string error;
    // The file that is on disk: the whole body after a success, what was written of it after a
    // failure of a named file; empty when there is none.
    std::string path;

    bool ok() const { return failure == Failure::none; }
};

// Streams `request.url` into the request's file through `session`, in pieces of at most 8192
// bytes. A request or file failure gives a failed result and nothing is thrown: a named file keeps
// what was written, a temporary file is removed. A check that refuses the file removes it and its
// error passes to the caller. An exception the progress callback throws ends the download and
// passes to the caller too: a named file keeps what was written, a temporary file is removed.
DownloadResult download_to_file(net::HttpSession& session, const DownloadRequest& request);

} // namespace kelmora

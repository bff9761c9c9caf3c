#pragma once

// The one way a download reaches the disk: the body streams into a file, each piece also goes to
// the download's checks, and the file counts as done only once every check has accepted it. A
// check that refuses the file deletes it.

#include "base/records.h"
#include "install/client_archive.h"
#include "net/http_session.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    // Forgets every piece taken: the download starts over from its first byte.
    virtual void restart() = 0;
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
    void restart() override;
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
    void restart() override { summary_ = {}; }
    // What the archive's directory says, once the check has passed.
    const ArchiveSummary& summary() const { return summary_; }

private:
    ArchiveSummary summary_;
};

// What the server said of the version of a file it sent, as it said it: the ETag and the
// Last-Modified header of the answer that delivered the body, each empty when it sent none.
struct DownloadOrigin
{
    std::string etag;
    std::string last_modified;
};

// A new, uniquely named file in the system's temporary folder: prefix, random characters, suffix.
struct TemporaryFileName
{
    std::string prefix;
    std::string suffix;
};

// A download kept across attempts, so that one broken off part-way resumes where it stopped: the
// bytes so far in "{folder}/{name}.part", and in "{name}.part.meta" beside it what they belong to
// (the URL and the published digest) with the server's validator (a strong ETag, else
// Last-Modified). The next attempt asks only for the rest ("Range" with "If-Range"); a server that
// ignores the range or whose file has changed sends the whole file, which then replaces the part.
//
// Made before the download, it keeps at most one partial download in the folder: it removes every
// other "*.part" and "*.part.meta" there, and its own pair when it belongs to another URL or
// digest. Once the download is complete its validator goes and the file is the download's result
// until this object goes, which removes it; a broken-off download keeps both files when the server
// gave a validator, and neither otherwise.
class PartialDownload
{
public:
    // `name` is a plain file name. Creates the folder when missing.
    PartialDownload(std::string folder, const std::string& name, std::string url, std::string sha256);
    ~PartialDownload();
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    // The file the bytes go to: the whole download once it is complete.
    const std::string& path() const { return path_; }
    const std::string& meta_path() const { return meta_path_; }
    const std::string& url() const { return url_; }
    // The bytes kept from an earlier attempt, which the download resumes after; 0 for none.
    std::int64_t resumable_size() const { return size_; }
    // The validator the kept bytes were sent with (for If-Range); empty when there are none.
    const std::string& validator() const { return validator_; }

    // For the download: the kept bytes are dropped and the download starts from nothing.
    void start_over();
    // For the download: a new download began with this validator (empty: the server gave none,
    // so it cannot resume).
    void begin(const std::string& validator);
    // For the download: every byte is in and the checks passed; `origin` is what the server said
    // of the file's version.
    void complete(DownloadOrigin origin);
    // Once complete: what the server said of the file's version. A resumed download has it from the
    // answer with the rest of the bytes, or, when that said nothing, from the validator the kept
    // bytes were sent with, which the server accepted (If-Range).
    const DownloadOrigin& origin() const { return origin_; }

private:
    std::string folder_;
    std::string path_;
    std::string meta_path_;
    std::string url_;
    std::string sha256_;
    std::string validator_;
    std::int64_t size_ = 0;
    bool complete_ = false;
    DownloadOrigin origin_;
};

struct DownloadRequest
{
    std::string url;
    // Where the body goes: a path (its missing folders are created, an existing file is replaced),
    // a new temporary file, or a partial download that it resumes (see PartialDownload; its URL is
    // the one fetched). Any is made only once the answer has proven not to be a failure.
    std::variant<std::string, TemporaryFileName, PartialDownload*> file;
    // Bounds connecting and every single wait for data, never the whole transfer.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Pieces arrive in at most 8 KiB: a buffer of this size turns them into fewer, larger writes
    // (0: the C library's default).
    std::size_t write_buffer = std::size_t{1} << 20;
    // (bytes written so far, the response's Content-Length) after each piece, only when that length
    // is above 0. A resumed download counts the kept bytes too, and the whole file's length.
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
    // After a success: what the server said of the file's version (see PartialDownload::origin).
    DownloadOrigin origin;

    bool ok() const { return failure == Failure::none; }
};

// Streams `request.url` into the request's file through `session`, in pieces of at most 8192
// bytes. A request or file failure gives a failed result and nothing is thrown: a named file keeps
// what was written, a temporary file is removed. A check that refuses the file removes it and its
// error passes to the caller. An exception the progress callback throws ends the download and
// passes to the caller too: a named file keeps what was written, a temporary file is removed.
DownloadResult download_to_file(net::HttpSession& session, const DownloadRequest& request);

} // namespace kelmora

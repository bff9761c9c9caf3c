#include "download/download_sink.h"

#include "base/ascii.h"
#include "base/console.h"
#include "base/errors.h"
#include "fs/file_io.h"
#include "fs/files.h"
#include "platform/platform.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

// The file a download streams into. A temporary file is removed when this goes unless it was
// kept; a named file stays unless it is removed.
class TargetFile
{
public:
    TargetFile(const std::variant<std::string, TemporaryFileName, PartialDownload*>& file, std::size_t buffer_size)
        : file_(file), buffer_size_(buffer_size)
    {}
    ~TargetFile()
    {
        close_quietly();
        if (temporary() && !kept_) {
            remove();
        }
    }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Opens the file empty, or, for a partial download resumed, after the bytes it keeps.
    void open(bool append = false)
    {
        if (const auto* name = std::get_if<TemporaryFileName>(&file_)) {
            path_ = platform::make_temp_file(name->prefix, name->suffix);
        } else if (const auto* partial = std::get_if<PartialDownload*>(&file_)) {
            path_ = (*partial)->path();
        } else {
            path_ = std::get<std::string>(file_);
            const fs::path target = platform::to_path(path_);
            if (!target.has_parent_path()) {
                throw FileSystemError(path_ + " has no folder part");
            }
            files::create_folders(platform::from_path(target.parent_path()));
        }
        std::error_code error;
        if (append) {
            handle_ = platform::open_file(platform::to_path(path_), "ab");
            if (!handle_) {
                error.assign(errno, std::generic_category());
            }
        } else {
            handle_ = files::open_for_writing(platform::to_path(path_), error);
        }
        if (!handle_) {
            throw FileSystemError("Could not open " + path_ + " for writing: " + error.message());
        }
        opened_ = true;
        if (buffer_size_ > 0) {
            buffer_ = std::make_unique<char[]>(buffer_size_);
            std::setvbuf(handle_, buffer_.get(), _IOFBF, buffer_size_);
        } else {
            std::setvbuf(handle_, nullptr, _IOFBF, BUFSIZ);
        }
    }

    void write(std::string_view piece)
    {
        if (std::fwrite(piece.data(), 1, piece.size(), handle_) != piece.size()) {
            throw FileSystemError("Could not write " + path_ + ": " + std::strerror(errno));
        }
    }

    void close()
    {
        std::FILE* handle = handle_;
        handle_ = nullptr;
        if (handle && std::fclose(handle) != 0) {
            throw FileSystemError("Could not write " + path_ + ": " + std::strerror(errno));
        }
    }

    void close_quietly()
    {
        if (handle_) {
            std::fclose(handle_);
            handle_ = nullptr;
        }
    }

    void remove()
    {
        close_quietly();
        if (opened_) {
            std::error_code ignored;
            fs::remove(platform::to_path(path_), ignored);
            opened_ = false;
        }
    }

    void keep() { kept_ = true; }
    bool temporary() const { return std::holds_alternative<TemporaryFileName>(file_); }
    const std::string& path() const { return path_; }
    // The file when it is on disk: opened and not removed.
    std::string on_disk() const { return opened_ ? path_ : std::string(); }

private:
    const std::variant<std::string, TemporaryFileName, PartialDownload*>& file_;
    std::size_t buffer_size_;
    std::string path_;
    bool opened_ = false;
    bool kept_ = false;
    // Declared before the handle so that it outlives it: fclose still writes from it.
    std::unique_ptr<char[]> buffer_;
    std::FILE* handle_ = nullptr;
};

// Carries a file failure out of the transfer, which it ends; the reason is kept beside it.
struct FileFailed
{};

} // namespace

Sha256Check::Sha256Check(std::string expected_hex) : expected_hex_(std::move(expected_hex)), context_(EVP_MD_CTX_new())
{
    if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        context_.reset();
    }
}

Sha256Check::~Sha256Check() = default;

void Sha256Check::Free::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

void Sha256Check::restart()
{
    digest_hex_.clear();
    if (context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        context_.reset();
    }
}

void Sha256Check::take(std::string_view piece)
{
    if (context_) {
        EVP_DigestUpdate(context_.get(), piece.data(), piece.size());
    }
}

void Sha256Check::finish(const std::string& path)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!context_ || EVP_DigestFinal_ex(context_.get(), digest, &size) != 1) {
        throw LauncherError("Could not compute the SHA-256 digest of " + path);
    }
    constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    digest_hex_ = text;
    if (!expected_hex_.empty() && digest_hex_ != expected_hex_) {
        throw LauncherError("The downloaded archive does not match its published SHA-256 digest (expected " +
                            expected_hex_ + ", got " + digest_hex_ + ")");
    }
}

void ZipCheck::finish(const std::string& path)
{
    summary_ = inspect_archive(path);
}

namespace {

// Thrown from the body's beginning when the answer to a resumed request cannot continue the kept
// bytes: the download starts over without them.
struct StartOver
{};

// What "Content-Range: bytes {first}-{last}/{total}" says; no value when it is not that form.
struct ContentRange
{
    std::int64_t first = 0;
    std::int64_t total = 0; // 0 when the server gives "*"
};

std::optional<std::int64_t> whole_number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<ContentRange> content_range(const std::optional<std::string>& header)
{
    if (!header || header->rfind("bytes ", 0) != 0) {
        return std::nullopt;
    }
    const std::string_view text = std::string_view(*header).substr(6);
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
        return std::nullopt;
    }
    const auto first = whole_number(text.substr(0, dash));
    const auto last = whole_number(text.substr(dash + 1, slash - dash - 1));
    const std::string_view total_text = text.substr(slash + 1);
    const auto total = total_text == "*" ? std::optional<std::int64_t>(0) : whole_number(total_text);
    if (!first || !last || !total || *last < *first || (*total != 0 && *last >= *total)) {
        return std::nullopt;
    }
    return ContentRange{*first, *total};
}

// A body sent with a content coding: its ranges would count encoded bytes, not the file's.
bool is_encoded(const net::HttpResponse& head)
{
    const auto coding = head.header("Content-Encoding");
    return coding && !coding->empty() && ascii_lower(*coding) != "identity";
}

// The validator a download can resume with: a strong ETag, else Last-Modified; empty for none.
std::string resume_validator(const net::HttpResponse& head)
{
    if (is_encoded(head)) {
        return {};
    }
    if (const auto etag = head.header("ETag"); etag && etag->size() >= 2 && etag->front() == '"') {
        return *etag;
    }
    return head.header("Last-Modified").value_or("");
}

// Feeds the bytes a resumed download keeps to the checks, which must see the whole file.
void take_kept_bytes(const std::string& path, std::int64_t size, const std::vector<DownloadCheck*>& checks)
{
    if (checks.empty()) {
        return;
    }
    std::ifstream in(platform::to_path(path), std::ios::binary);
    std::vector<char> buffer(std::size_t{1} << 16);
    std::int64_t left = size;
    while (left > 0 && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, 1 << 16)));
        const auto got = in.gcount();
        if (got <= 0) {
            break;
        }
        for (DownloadCheck* check : checks) {
            check->take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
        left -= got;
    }
    if (left != 0) {
        throw FileSystemError("Could not read " + path);
    }
}

} // namespace

DownloadResult download_to_file(net::HttpSession& session, const DownloadRequest& request)
{
    PartialDownload* const* partial_alternative = std::get_if<PartialDownload*>(&request.file);
    PartialDownload* const partial = partial_alternative ? *partial_alternative : nullptr;
    // A resumed attempt that cannot continue the kept bytes is followed by one from nothing.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            for (DownloadCheck* check : request.checks) {
                check->restart();
            }
        }
        const std::int64_t kept = partial ? partial->resumable_size() : 0;
        TargetFile target(request.file, request.write_buffer);
        std::string file_error;
        const auto file_step = [&](const auto& step) {
            try {
                step();
            } catch (const FileSystemError& error) {
                file_error = error.what();
                throw FileFailed{};
            }
        };

        std::int64_t total = 0;
        std::int64_t done = 0;
        DownloadOrigin origin;
        net::HttpRequest get;
        get.url = request.url;
        get.timeout = request.timeout;
        get.stop = request.stop;
        if (kept > 0) {
            get.headers = {{"Range", "bytes=" + std::to_string(kept) + "-"}, {"If-Range", partial->validator()}};
        }
        get.sink = net::BodySink{
            [&](const net::HttpResponse& head) {
                total = head.content_length.value_or(0);
                origin = {head.header("ETag").value_or(""), head.header("Last-Modified").value_or("")};
                if (partial && kept > 0 && head.status == 206) {
                    // Only the rest of the very bytes kept: the range must start where they end.
                    const auto range = content_range(head.header("Content-Range"));
                    if (!range || range->first != kept || is_encoded(head)) {
                        throw StartOver{};
                    }
                    total = range->total;
                    done = kept;
                    if (origin.etag.empty() && origin.last_modified.empty()) {
                        // The server accepted the validator the kept bytes came with: it still holds.
                        (partial->validator().front() == '"' ? origin.etag : origin.last_modified) =
                            partial->validator();
                    }
                    try {
                        take_kept_bytes(partial->path(), kept, request.checks);
                    } catch (const FileSystemError&) {
                        throw StartOver{}; // the kept bytes cannot be read back
                    }
                    file_step([&] { target.open(true); });
                    return;
                }
                if (partial) {
                    // The whole file: a first attempt, or a server that ignored the range or whose
                    // file changed. It replaces whatever was kept.
                    partial->begin(resume_validator(head));
                }
                file_step([&] { target.open(); });
            },
            [&](std::string_view piece) {
                file_step([&] { target.write(piece); });
                for (DownloadCheck* check : request.checks) {
                    check->take(piece);
                }
                done += static_cast<std::int64_t>(piece.size());
                if (request.progress && total > 0) {
                    request.progress(done, total);
                }
            },
        };

        DownloadResult result;
        try {
            const net::HttpResponse response = session.perform(get);
            if (response.ok()) {
                file_step([&] { target.close(); });
            } else if (kept > 0 && response.status >= 400 && attempt == 0) {
                // The kept bytes reach past the end of the file as it is now (416), or the server
                // will not serve a part of it: the whole file, from nothing.
                partial->start_over();
                continue;
            } else {
                result.failure = DownloadResult::Failure::request;
                result.error = response.error;
            }
        } catch (const FileFailed&) {
            result.failure = DownloadResult::Failure::file;
            result.error = file_error;
        } catch (const StartOver&) {
            if (attempt == 0) {
                partial->start_over();
                continue;
            }
            result.failure = DownloadResult::Failure::request;
            result.error = "the answer from " + request.url + " does not continue the bytes already downloaded";
        }
        if (!result.ok()) {
            target.close_quietly();
            if (target.temporary()) {
                target.remove();
            }
            result.path = target.on_disk();
            return result;
        }

        try {
            for (DownloadCheck* check : request.checks) {
                check->finish(target.path());
            }
        } catch (const std::exception& error) {
            target.remove();
            if (partial) {
                partial->start_over();
                // Bytes kept from an earlier attempt may be what spoilt the file: once more, from
                // nothing, before the file counts as refused.
                if (kept > 0 && attempt == 0) {
                    console_line(std::string("The resumed download of ") + request.url + " was refused (" +
                                 error.what() + "); downloading it again from the start");
                    continue;
                }
            }
            throw;
        } catch (...) {
            target.remove();
            if (partial) {
                partial->start_over();
            }
            throw;
        }
        target.keep();
        if (partial) {
            partial->complete(origin);
        }
        result.path = target.path();
        result.origin = std::move(origin);
        return result;
    }
}

namespace {

constexpr std::string_view partial_suffix = ".part";
constexpr std::string_view meta_suffix = ".part.meta";
constexpr std::string_view meta_heading = "kelmora partial download";
constexpr std::size_t max_meta_size = 16384;

bool has_suffix(std::string_view name, std::string_view suffix)
{
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

void remove_file(const std::string& path)
{
    files::remove(platform::to_path(path));
}

// The meta file's text for these values; empty when one of them cannot stand on a line.
std::string meta_text(const std::string& url, const std::string& sha256, const std::string& validator)
{
    for (const std::string* value : {&url, &sha256, &validator}) {
        if (value->find_first_of("\r\n") != std::string::npos) {
            return {};
        }
    }
    return std::string(meta_heading) + "\nurl: " + url + "\nsha256: " + sha256 + "\nvalidator: " + validator + "\n";
}

} // namespace

PartialDownload::PartialDownload(std::string folder, const std::string& name, std::string url, std::string sha256)
    : folder_(std::move(folder)), path_(platform::join_path(folder_, name + std::string(partial_suffix))),
      meta_path_(platform::join_path(folder_, name + std::string(meta_suffix))), url_(std::move(url)),
      sha256_(std::move(sha256))
{
    files::create_folders(folder_);
    // At most one partial download is kept: every other one in the folder goes.
    std::error_code error;
    for (fs::directory_iterator it(platform::to_path(folder_), error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        const std::string entry = platform::from_path(it->path());
        const bool ours = entry == path_ || entry == meta_path_;
        const std::string file_name = platform::from_path(it->path().filename());
        if (!ours && it->symlink_status(ignored).type() == fs::file_type::regular &&
            (has_suffix(file_name, partial_suffix) || has_suffix(file_name, meta_suffix))) {
            remove_file(entry);
        }
    }
    // This one resumes only what was kept of the same file, with the validator it came with.
    std::string meta;
    try {
        meta = files::read_regular_file(meta_path_, max_meta_size);
    } catch (const FileSystemError&) {
    }
    std::error_code size_error;
    const fs::path part = platform::to_path(path_);
    const bool part_is_file = fs::symlink_status(part, size_error).type() == fs::file_type::regular;
    const auto size = part_is_file ? fs::file_size(part, size_error) : 0;
    const std::string prefix = meta_text(url_, sha256_, "");
    // The meta file names this URL and digest, and a validator after them.
    const std::string expected_start = prefix.substr(0, prefix.size() - 1);
    if (!prefix.empty() && part_is_file && !size_error && size > 0 && meta.rfind(expected_start, 0) == 0 &&
        meta.back() == '\n' && meta.find('\n', expected_start.size()) == meta.size() - 1) {
        validator_ = meta.substr(expected_start.size(), meta.size() - 1 - expected_start.size());
        size_ = static_cast<std::int64_t>(size);
    }
    if (validator_.empty()) {
        start_over();
    }
}

PartialDownload::~PartialDownload()
{
    // A complete download has served its run; one that cannot resume is of no further use.
    std::error_code ignored;
    if (complete_ || !fs::exists(platform::to_path(meta_path_), ignored)) {
        remove_file(path_);
        remove_file(meta_path_);
    }
}

void PartialDownload::start_over()
{
    remove_file(meta_path_);
    remove_file(path_);
    validator_.clear();
    size_ = 0;
}

void PartialDownload::begin(const std::string& validator)
{
    // The old bytes go before the new validator is written, so the two never disagree on disk.
    start_over();
    const std::string text = validator.empty() ? std::string() : meta_text(url_, sha256_, validator);
    if (!text.empty()) {
        try {
            files::write_file_atomically(meta_path_, text);
        } catch (const FileSystemError&) {
            // Without its validator the download still runs; it only cannot resume.
        }
    }
}

void PartialDownload::complete(DownloadOrigin origin)
{
    complete_ = true;
    origin_ = std::move(origin);
    remove_file(meta_path_);
}

std::string file_sha256_hex(const std::string& path)
{
    std::ifstream in(platform::to_path(path), std::ios::binary);
    if (!in) {
        throw FileSystemError("Could not read " + path);
    }
    Sha256Check digest;
    std::vector<char> buffer(std::size_t{1} << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) {
            digest.take(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
        }
    }
    if (in.bad()) {
        throw FileSystemError("Could not read " + path);
    }
    digest.finish(path);
    return digest.digest_hex();
}

} // namespace kelmora

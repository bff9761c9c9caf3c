/*
 * Implements download_to_file and the two checks. A TargetFile owns the file a download writes: it
 * opens the file when the response head arrives and, on failure, decides whether the file stays.
 * The body callback writes each piece, then hands it to every check and reports progress. A file
 * error raised inside the transfer is carried out of perform as FileFailed, with its message kept
 * in a local string, so it ends as a failed result rather than an exception. After a good close
 * the checks finish in order, and any exception they throw removes the file before passing on.
 */
#include "download_sink.h"

#include "base/errors.h"
#include "fs/files.h"
#include "platform/platform.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

// The file a download streams into. A temporary file is removed when this goes unless it was
// kept; a named file stays unless it is removed.
class TargetFile
{
public:
    TargetFile(const std::variant<std::string, TemporaryFileName>& file, std::size_t buffer_size)
        : file_(file), buffer_size_(buffer_size)
    {}
    // Closes without reporting errors; a temporary file is removed unless keep() was called, while
    // a named file always stays.
    ~TargetFile()
    {
        close_quietly();
        if (temporary() && !kept_) {
            remove();
        }
    }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    void open()
    {
        // A temporary target gets its unique name only here, so nothing is named or created until
        // a response head arrives.
        if (const auto* name = std::get_if<TemporaryFileName>(&file_)) {
            path_ = platform::make_temp_file(name->prefix, name->suffix);
        } else {
            path_ = std::get<std::string>(file_);
            const fs::path target = platform::to_path(path_);
            if (!target.has_parent_path()) {
                throw FileSystemError(path_ + " has no folder part");
            }
            files::create_folders(platform::from_path(target.parent_path()));
        }
        std::error_code error;
        handle_ = files::open_for_writing(platform::to_path(path_), error);
        if (!handle_) {
            throw FileSystemError("Could not open " + path_ + " for writing: " + error.message());
        }
        // Set only once the handle is open; remove() and on_disk() go by it, so a target that
        // never opened is neither deleted nor reported.
        opened_ = true;
        // setvbuf has to precede any other I/O on the stream; the request's default of 1 MiB
        // gathers 128 pieces of 8192 bytes into one write.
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

    // The handle is cleared first, so a failing fclose is not repeated by close_quietly. fclose
    // flushes the buffer, so a full disk may only show up here, which is why the download's close
    // also runs as a file step.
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

    // Removal errors are ignored; clearing opened_ makes a second call do nothing and makes
    // on_disk() report no file.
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
    const std::variant<std::string, TemporaryFileName>& file_;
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

// When the context cannot be made or started it stays null: take() then does nothing and finish()
// throws.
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

void Sha256Check::take(std::string_view piece)
{
    if (context_) {
        EVP_DigestUpdate(context_.get(), piece.data(), piece.size());
    }
}

// digest_hex_ is set before the comparison, so the actual digest can be read even after a
// mismatch; the comparison is exact, so the expected digest must be lower-case.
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

DownloadResult download_to_file(net::HttpSession& session, const DownloadRequest& request)
{
    TargetFile target(request.file, request.write_buffer);
    std::string file_error;
    // Only steps wrapped here turn a FileSystemError into FileFailed; an exception from a check's
    // take or from the progress callback is not caught here and leaves download_to_file unchanged.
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
    net::HttpRequest get;
    get.url = request.url;
    get.timeout = request.timeout;
    get.stop = request.stop;
    get.sink = net::BodySink{
        [&](const net::HttpResponse& head) {
            // Without Content-Length this is 0, and progress is never reported.
            total = head.content_length.value_or(0);
            file_step([&] { target.open(); });
        },
        [&](std::string_view piece) {
            file_step([&] { target.write(piece); });
            // Checks see a piece only after it was written, so a piece whose write failed reaches
            // none of them.
            for (DownloadCheck* check : request.checks) {
                check->take(piece);
            }
            // Example: pieces of 8192, 8192 and 100 bytes with a Content-Length of 16484 report
            // 8192, 16384 and 16484, each against 16484.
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
        } else {
            result.failure = DownloadResult::Failure::request;
            result.error = response.error;
        }
    } catch (const FileFailed&) {
        result.failure = DownloadResult::Failure::file;
        result.error = file_error;
    }
    // A named file is closed and kept, and its path is reported. A temporary one is deleted, so
    // on_disk() gives an empty path, as it also does when the file never opened.
    if (!result.ok()) {
        target.close_quietly();
        if (target.temporary()) {
            target.remove();
        }
        result.path = target.on_disk();
        return result;
    }

    // The first check that throws stops the rest, and the file, named or temporary, is deleted
    // before the exception passes on.
    try {
        for (DownloadCheck* check : request.checks) {
            check->finish(target.path());
        }
    } catch (...) {
        target.remove();
        throw;
    }
    // Without keep() the destructor would delete a temporary file that passed every check.
    target.keep();
    result.path = target.path();
    return result;
}

std::string file_sha256_hex(const std::string& path)
{
    std::ifstream in(platform::to_path(path), std::ios::binary);
    if (!in) {
        throw FileSystemError("Could not read " + path);
    }
    Sha256Check digest;
    // Reads in 64 KiB blocks: a 100000-byte file is fed as 65536 bytes, then as the 34464 bytes of
    // the last, short read, which also ends the loop.
    std::vector<char> buffer(std::size_t{1} << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) {
            digest.take(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
        }
    }
    // Reaching the end sets only eofbit and failbit; badbit marks a real read error.
    if (in.bad()) {
        throw FileSystemError("Could not read " + path);
    }
    digest.finish(path);
    return digest.digest_hex();
}

} // namespace kelmora

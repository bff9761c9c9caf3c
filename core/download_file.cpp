// download_file: one URL streamed into a local file.

#include "github_downloader.h"

#include "base/console.h"
#include "base/errors.h"
#include "fs/files.h"
#include "platform/platform.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

// The file a download streams into, with the SHA-256 of what was written when one is wanted.
class DownloadTarget
{
public:
    // Only records the settings; nothing touches the disk until open(), which the response head
    // triggers.
    DownloadTarget(std::string path, bool with_digest, std::size_t buffer_size)
        : path_(std::move(path)), with_digest_(with_digest), buffer_size_(buffer_size)
    {}
    // A file still open here is closed without checking for errors and stays on disk, so a failed
    // download leaves what was written.
    ~DownloadTarget()
    {
        if (file_) {
            std::fclose(file_);
        }
    }
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;

    // Runs from the head callback, so the folders and the file are made only once a response head
    // arrives. An existing folder is not an error; a path with no folder part is refused.
    void open()
    {
        const fs::path target = platform::to_path(path_);
        if (!target.has_parent_path()) {
            throw FileSystemError(path_ + " has no folder part");
        }
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error) {
            throw FileSystemError("Could not create folder " + platform::from_path(target.parent_path()) + ": " +
                                  error.message());
        }
        file_ = files::open_for_writing(target, error);
        if (!file_) {
            throw FileSystemError("Could not open " + path_ + " for writing: " + error.message());
        }
        // Pieces arrive in at most 8 KiB: a buffer turns them into fewer, larger writes.
        if (buffer_size_ > 0) {
            buffer_ = std::make_unique<char[]>(buffer_size_);
            // setvbuf must come before any other I/O on the stream, which is why it directly
            // follows the open; a 1 MiB buffer, for example, gathers 128 pieces of 8192 bytes into
            // one write.
            std::setvbuf(file_, buffer_.get(), _IOFBF, buffer_size_);
        } else {
            // Zero still asks for full buffering, but with the C library's own BUFSIZ buffer.
            std::setvbuf(file_, nullptr, _IOFBF, BUFSIZ);
        }
        if (with_digest_) {
            digest_.reset(EVP_MD_CTX_new());
            if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
                throw FileSystemError("Could not start a SHA-256 digest for " + path_);
            }
        }
    }

    // The digest is updated only after fwrite accepted the whole piece, so it covers exactly the
    // bytes handed to the file.
    void write(std::string_view piece)
    {
        if (std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size()) {
            throw FileSystemError("Could not write " + path_ + ": " + std::strerror(errno));
        }
        if (digest_) {
            EVP_DigestUpdate(digest_.get(), piece.data(), piece.size());
        }
    }

    // Closes the file; a file that was never opened (a failed request) is left alone.
    void close()
    {
        if (!file_) {
            return;
        }
        // file_ is cleared before fclose so that the destructor never closes the stream a second
        // time, even when fclose fails; fclose also flushes the buffer, so a write error on
        // buffered bytes surfaces here.
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) {
            throw FileSystemError("Could not write " + path_ + ": " + std::strerror(errno));
        }
    }

    // Finishes the digest and turns each byte into two lower-case hex digits, high nibble first:
    // 0xA7 becomes "a7", so SHA-256's 32 bytes give 64 characters. Returns empty when no digest
    // was asked for.
    std::string digest_hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!digest_ || EVP_DigestFinal_ex(digest_.get(), digest, &size) != 1) {
            return {};
        }
        constexpr char hex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < size; ++i) {
            text += hex[digest[i] >> 4];
            text += hex[digest[i] & 0x0F];
        }
        return text;
    }

private:
    struct DigestFree
    {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    std::string path_;
    bool with_digest_;
    std::size_t buffer_size_;
    // Declared before the file so that it outlives it: fclose still writes from it.
    std::unique_ptr<char[]> buffer_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest_;
};

} // namespace

bool GitHubDownloader::download_file(const std::string& url,
                                     const std::string& local_path,
                                     const ProgressCallback& progress_callback,
                                     std::string* sha256_hex,
                                     const StopRequested& stop_requested)
{
    // Cleared first so that every false return leaves it empty.
    if (sha256_hex) {
        sha256_hex->clear();
    }
    DownloadTarget target(local_path, sha256_hex != nullptr, options_.download_write_buffer);
    std::int64_t total = 0;
    std::int64_t done = 0;
    net::HttpRequest request;
    request.url = url;
    request.timeout = options_.download_timeout;
    request.cancelled = stop_requested;
    request.sink = net::BodySink{
        [&](const net::HttpResponse& head) {
            // A response without Content-Length gives 0, which silences progress for the whole
            // download.
            total = head.content_length.value_or(0);
            target.open();
        },
        [&](std::string_view piece) {
            target.write(piece);
            done += static_cast<std::int64_t>(piece.size());
            if (progress_callback && total > 0) {
                progress_callback(done, total);
            }
        },
    };
    // The try spans perform, whose body callbacks open and write the file, and the final close.
    // Only FileSystemError becomes false; any other exception, such as one from the progress
    // callback, passes to the caller.
    try {
        const net::HttpResponse response = session_.perform(request);
        // A failed response leaves the file unclosed here; the target's destructor closes it.
        if (!response.ok()) {
            console_line("Error downloading file: " + response.error);
            return false;
        }
        target.close();
    } catch (const FileSystemError& error) {
        console_line(std::string("Error writing file: ") + error.what());
        return false;
    }
    // Read only after a successful close, so the digest belongs to a file that was fully written.
    if (sha256_hex) {
        *sha256_hex = target.digest_hex();
    }
    return true;
}

} // namespace kelmora

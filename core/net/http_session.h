#pragma once

// The launcher's HTTP client: one session object per purpose, requests as values.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::net {

enum class Method
{
    get,
    post,
};

// Header names and values in the order they are sent or were received.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse;

// The total deadline of the launcher's small text requests (configuration, release lookups, the
// login service, the players-online lookup, the launcher update check).
inline constexpr std::chrono::milliseconds small_request_deadline = std::chrono::seconds(30);

// Receives a body as a stream instead of collecting it in HttpResponse::body.
// `begin` runs once, when the final response's status and headers are known and the status is
// not a failure, before the first piece; it runs for an empty body too, once the transfer has
// ended well. `write` then gets the body in pieces of 1 to HttpSession::max_piece_size bytes, in
// order. An exception thrown by either ends the transfer and leaves HttpSession::perform as it was.
struct BodySink
{
    std::function<void(const HttpResponse& head)> begin;
    std::function<void(std::string_view piece)> write;
};

struct HttpRequest
{
    // A body held in memory is refused beyond this size unless the request says otherwise.
    static constexpr std::size_t default_max_body_size = std::size_t{32} << 20;

    Method method = Method::get;
    std::string url;
    // Sent after the session's default headers; one named like a default replaces it.
    Headers headers;
    // The POST body, sent as is; set a Content-Type header to describe it.
    std::string body;
    // Bounds connecting and every single wait for data, never the whole transfer.
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // Bounds the whole transfer, from the start of connecting to the last byte, so that a server
    // that sends a byte now and then cannot hold the request for long; no value for no bound (a
    // download, whose length is the server's). Past it the request fails with "gave up on {url}
    // after {deadline} in all".
    std::optional<std::chrono::milliseconds> deadline;
    // When set, the body goes here piece by piece and HttpResponse::body stays empty.
    std::optional<BodySink> sink;
    // Largest body collected in memory; a longer one fails the request. Not applied to a sink.
    std::size_t max_body_size = default_max_body_size;
    // Looked at while the transfer runs, about once a second even while no data comes: a stop
    // requested here ends it, and HttpResponse::error then begins with "cancelled".
    std::stop_token stop;
};

struct HttpResponse
{
    // Status of the final response (after redirects); 0 when none arrived.
    long status = 0;
    // Reason phrase of the final response's status line; HTTP/2 sends none.
    std::string reason;
    // Headers of the final response.
    Headers headers;
    // The Content-Length header of the final response; for an encoded body, the encoded length.
    std::optional<std::int64_t> content_length;
    // The decoded body, when the request had no sink.
    std::string body;
    // Why the request failed, for a person to read; empty when it succeeded.
    std::string error;
    // The address of the final response.
    std::string url;

    bool ok() const { return error.empty(); }
    // The last header of that name (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
};

struct SessionOptions
{
    // Sent with every request of the session. Without a "User-Agent" among them the session
    // sends HttpSession::default_user_agent().
    Headers default_headers;
    // A PEM file of trusted certificates that replaces the system's (tests); empty for the system's.
    std::string ca_file;
    // Redirects followed per request; one more is a failure.
    long max_redirects = 10;
    // libcurl's receive buffer. What arrives is cut into pieces of at most max_piece_size bytes
    // before a sink sees it, so this only trades a little memory for fewer callbacks.
    long receive_buffer_size = 64L * 1024;
};

// A connection-keeping HTTP client over libcurl, safe to use from several threads at once.
//
// Only http and https URLs are fetched, on redirects too; TLS certificates are verified; a
// response status from 400 to 599 is a failure; bodies are decoded (gzip, deflate, brotli,
// zstd). Proxies come from the standard environment variables. A request never throws for a
// network failure: HttpResponse::error says what went wrong. Finished transfers hand their easy
// handle (with its open connections) back to a small pool, so the next request to the same
// host reuses the connection.
class HttpSession
{
public:
    // The largest piece a BodySink is given.
    static constexpr std::size_t max_piece_size = 8192;

    explicit HttpSession(SessionOptions options = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Runs the request on the calling thread. Exceptions thrown by the request's sink pass
    // through; nothing else is thrown for a failed request.
    HttpResponse perform(const HttpRequest& request);

    // A GET whose body is collected in memory.
    HttpResponse get(const std::string& url, std::chrono::milliseconds timeout);

    const SessionOptions& options() const { return options_; }
    // Ends every transfer of this session, running or to come, as a request's stop would: the
    // program is closing. Any thread.
    void stop_all() { closing_.request_stop(); }

    // libcurl's own identification, "libcurl/<version>", which a session without a User-Agent of
    // its own sends.
    static std::string default_user_agent();

private:
    struct Pool;

    SessionOptions options_;
    std::unique_ptr<Pool> pool_;
    std::stop_source closing_;
};

// Percent-encodes every byte that may not stand inside one segment of a URL path ("/", "?",
// "#", "%", spaces, controls and every byte outside ASCII among them), and the whole of a segment
// "." or "..", which would otherwise climb the path.
std::string encode_path_segment(std::string_view text);

} // namespace kelmora::net

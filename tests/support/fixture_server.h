#pragma once

#include "support/temp_dir.h"

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelmora::test {

// One request as the fixture server received it.
struct RecordedRequest
{
    std::string method;
    std::string path;   // decoded, without the query
    std::string target; // as sent: path and query, still percent-encoded
    httplib::Headers headers;
    std::string body;
    int remote_port = -1; // the client's side of the connection; one port per connection

    // The header's value; no value when it was not sent. Names compare without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

// An HTTP (or HTTPS) server on 127.0.0.1 with an ephemeral port, running in this process for one
// test. It records every request and answers from the handlers a test installs; paths without a
// handler get 404. The canned answers below misbehave on purpose where a test needs it.
class FixtureServer
{
public:
    enum class Tls
    {
        off,
        // HTTPS with a self-signed certificate for localhost made when the server starts.
        self_signed,
    };

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit FixtureServer(Tls tls = Tls::off);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or "https://localhost:<port>") followed by the path.
    std::string url(std::string_view path = "") const;
    // The PEM file of the HTTPS variant's certificate, for a client that is to trust it.
    const std::string& certificate_file() const { return certificate_file_; }

    // Answers requests of the method ("GET", "POST") for the exact (decoded) path.
    void on(const std::string& method, const std::string& path, Handler handler);

    // GET answers:
    void serve(const std::string& path,
               std::string body,
               std::string content_type = "application/octet-stream",
               int status = 200);
    void redirect(const std::string& path, const std::string& location, int status = 302);
    // A chunked body: no Content-Length.
    void serve_chunked(const std::string& path, std::string body);
    // A gzip-encoded body with the encoded length as Content-Length.
    void serve_gzip(const std::string& path, const std::string& body);
    // Sends the headers (announcing declared_size bytes) and `head`, then neither sends nor closes
    // until the server stops (at most 20 s).
    void serve_stalling(const std::string& path, std::string head, std::size_t declared_size);
    // Sends the headers (announcing declared_size bytes) and `head`, then closes the connection.
    void serve_broken(const std::string& path, std::string head, std::size_t declared_size);

    // For a handler: blocks until the server stops (at most 20 s), so the client sees a silent server.
    void stall();

    std::vector<RecordedRequest> requests() const;
    // Requests received for the path (decoded).
    std::vector<RecordedRequest> requests_for(const std::string& path) const;
    // Distinct client connections seen so far.
    std::size_t connection_count() const;

    static std::string gzip(std::string_view data);

private:
    void dispatch(const httplib::Request& request, httplib::Response& response);

    TempDir dir_;
    std::string certificate_file_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool https_ = false;

    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<RecordedRequest> requests_;
};

} // namespace kelmora::test

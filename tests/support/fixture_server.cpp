/*
 * Runs a loopback HTTP or HTTPS server for tests and answers from handlers keyed by method and
 * path. Every route pattern hands requests to dispatch. dispatch records each request and looks up
 * its handler in a map that it shares with on() under one mutex, so handlers can be added while
 * the server runs. The serve helpers wrap on() with canned answers: plain, redirecting, chunked or
 * gzip bodies, and bodies that end short or stall until shutdown. For HTTPS, a self-signed
 * certificate is made at construction and written to a PEM file.
 */
#include "support/fixture_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace kelmora::test {

namespace {

// Owns the key and certificate, and frees both when it goes out of scope, including when
// make_self_signed throws halfway.
struct Certificate
{
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Certificate()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

void add_extension(X509* cert, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, as a self-signed certificate needs.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || !X509_add_ext(cert, extension, -1)) {
        X509_EXTENSION_free(extension);
        throw std::runtime_error("could not add a certificate extension");
    }
    // X509_add_ext stores its own copy, so our extension is freed on success as well as on
    // failure.
    X509_EXTENSION_free(extension);
}

// A fresh P-256 key and a self-signed certificate for localhost (and 127.0.0.1), valid for a day.
void make_self_signed(Certificate& made)
{
    made.key = EVP_EC_gen("P-256");
    made.cert = X509_new();
    if (!made.key || !made.cert) {
        throw std::runtime_error("could not create a key or a certificate");
    }
    // The value 2 means X.509 version 3, the version that allows the extensions added below.
    X509_set_version(made.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(made.cert), 1);
    // notBefore is set a minute in the past so that a slightly different client clock still
    // accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(made.cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(made.cert), 24 * 60 * 60);
    X509_NAME* name = X509_get_subject_name(made.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(made.cert, name);
    X509_set_pubkey(made.cert, made.key);
    // CA:TRUE with keyCertSign lets the certificate act as its own trust root.
    add_extension(made.cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(made.cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(made.cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (!X509_sign(made.cert, made.key, EVP_sha256())) {
        throw std::runtime_error("could not sign the certificate");
    }
}

void write_pem(const Certificate& made, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        throw std::runtime_error("could not write " + path);
    }
    const bool written = PEM_write_X509(file, made.cert) == 1;
    // The file is closed before the result is checked, so it is not left open when the write
    // failed.
    std::fclose(file);
    if (!written) {
        throw std::runtime_error("could not write " + path);
    }
}

} // namespace

// Returns the value stored under name, or nothing when the request had no such header.
std::optional<std::string> RecordedRequest::header(const std::string& name) const
{
    const auto found = headers.find(name);
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->second;
}

FixtureServer::FixtureServer(Tls tls) : https_(tls == Tls::self_signed)
{
    if (https_) {
        Certificate made;
        make_self_signed(made);
        certificate_file_ = (dir_ / "certificate.pem").string();
        write_pem(made, certificate_file_);
        server_ = std::make_unique<httplib::SSLServer>(made.cert, made.key);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    const auto dispatcher = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    // Every route funnels into dispatch, so routes are chosen from handlers_ at request time
    // rather than fixed with the library.
    server_->Get(".*", dispatcher);
    server_->Post(".*", dispatcher);
    server_->Put(".*", dispatcher);
    server_->Patch(".*", dispatcher);
    server_->Delete(".*", dispatcher);
    server_->Options(".*", dispatcher);

    // Binds a free port on loopback only; a port of zero or less means binding failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the fixture server could not bind a port");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits until listening, so a test that calls url() right after construction does not race a
    // refused connection.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Sets stopping_ and wakes any stall() before stop(), so join() does not wait out a stalled
// handler's 20-second bound.
FixtureServer::~FixtureServer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    thread_.join();
}

std::string FixtureServer::url(std::string_view path) const
{
    // HTTPS names the host: Windows' TLS (Schannel) matches the certificate's host names, not its
    // addresses.
    return (https_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

// A later call for the same method and path replaces the earlier handler.
void FixtureServer::on(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard lock(mutex_);
    handlers_[{method, path}] = std::move(handler);
}

// The handler is copied under the lock and run outside it. stall() takes mutex_, and holding the
// lock here would deadlock. HEAD requests use the GET handler.
void FixtureServer::dispatch(const httplib::Request& request, httplib::Response& response)
{
    Handler handler;
    {
        // Recorded before the answer goes out, so a client that has its answer sees the record.
        std::lock_guard lock(mutex_);
        requests_.push_back(RecordedRequest{request.method, request.path, request.target, request.headers, request.body,
                                            request.remote_port});
        const auto found = handlers_.find({request.method == "HEAD" ? "GET" : request.method, request.path});
        if (found != handlers_.end()) {
            handler = found->second;
        }
    }
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
        response.set_content("no such fixture", "text/plain");
    }
}

void FixtureServer::serve(const std::string& path, std::string body, std::string content_type, int status)
{
    // body and content_type are moved into the lambda, so every request gets the same answer.
    on("GET", path, [body = std::move(body), content_type = std::move(content_type), status](const auto&, auto& res) {
        res.status = status;
        res.set_content(body, content_type);
    });
}

void FixtureServer::redirect(const std::string& path, const std::string& location, int status)
{
    // The redirect also carries a small HTML page.
    on("GET", path, [location, status](const auto&, auto& res) {
        res.set_redirect(location, status);
        // Like real servers, a page for clients that do not follow; it must never reach a sink.
        res.set_content("<html><body><a href=\"" + location + "\">Moved</a></body></html>", "text/html");
    });
}

void FixtureServer::serve_chunked(const std::string& path, std::string body)
{
    // The provider is called again with the offset of bytes sent so far. A 7000-byte body goes out
    // as 3000, 3000 and 1000 bytes, and then done().
    on("GET", path, [body = std::move(body)](const auto&, auto& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset < body.size()) {
                    const std::size_t size = std::min<std::size_t>(3000, body.size() - offset);
                    sink.write(body.data() + offset, size);
                } else {
                    sink.done();
                }
                return true;
            });
    });
}

void FixtureServer::serve_gzip(const std::string& path, const std::string& body)
{
    // The body is compressed once at registration, not per request.
    on("GET", path, [encoded = gzip(body)](const auto&, auto& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(encoded, "application/octet-stream");
    });
}

void FixtureServer::serve_stalling(const std::string& path, std::string head, std::size_t declared_size)
{
    // The declared Content-Length exceeds head. After head is sent, the provider blocks in stall()
    // and then returns false, which ends the response short. For example, a 10-byte head with 100
    // declared gives the client 10 bytes and then silence.
    on("GET", path, [this, head = std::move(head), declared_size](const auto&, auto& res) {
        res.set_content_provider(declared_size, "application/octet-stream",
                                 [this, head](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < head.size()) {
                                         sink.write(head.data() + offset, head.size() - offset);
                                         return true;
                                     }
                                     stall();
                                     return false;
                                 });
    });
}

void FixtureServer::serve_broken(const std::string& path, std::string head, std::size_t declared_size)
{
    // Like serve_stalling, but it returns false right after head, so the connection ends short of
    // declared_size at once.
    on("GET", path, [head = std::move(head), declared_size](const auto&, auto& res) {
        res.set_content_provider(declared_size, "application/octet-stream",
                                 [head](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < head.size()) {
                                         sink.write(head.data() + offset, head.size() - offset);
                                         return true;
                                     }
                                     return false;
                                 });
    });
}

void FixtureServer::stall()
{
    // Bounded, so a client that fails to time out makes its test fail instead of hang.
    std::unique_lock lock(mutex_);
    // The predicate handles spurious wakeups, and the wait ends early once stopping_ is set.
    stopping_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
}

std::vector<RecordedRequest> FixtureServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FixtureServer::requests_for(const std::string& path) const
{
    std::vector<RecordedRequest> matching;
    // Filters a copy taken by requests(), so no lock is held here.
    for (auto& request : requests()) {
        if (request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

std::size_t FixtureServer::connection_count() const
{
    // Counts distinct client ports. Requests that reuse a kept-alive connection share a port, so
    // three requests over two connections count 2.
    std::set<int> ports;
    for (const auto& request : requests()) {
        ports.insert(request.remote_port);
    }
    return ports.size();
}

std::string FixtureServer::gzip(std::string_view data)
{
    z_stream stream{};
    // A windowBits value of 15+16 selects the gzip wrapper instead of the zlib one.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound plus spare room lets a single deflate call with Z_FINISH finish the stream. The
    // string is then cut to total_out.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    out.resize(stream.total_out);
    return out;
}

} // namespace kelmora::test

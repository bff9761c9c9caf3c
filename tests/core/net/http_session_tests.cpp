#include "net/http_session.h"

#include "support/fixture_server.h"
#include "support/gate.h"
#include "support/raw_server.h"
#include "support/system_traits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace kelmora::net {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;

std::string pattern_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return bytes;
}

// Records what a sink is given.
struct SinkRecord
{
    int begins = 0;
    bool begun_before_first_piece = true;
    std::optional<std::int64_t> content_length;
    std::string bytes;
    std::size_t largest_piece = 0;
    bool empty_piece = false;

    BodySink sink()
    {
        return BodySink{
            [this](const HttpResponse& head) {
                ++begins;
                content_length = head.content_length;
            },
            [this](std::string_view piece) {
                begun_before_first_piece = begun_before_first_piece && begins == 1;
                largest_piece = std::max(largest_piece, piece.size());
                empty_piece = empty_piece || piece.empty();
                bytes.append(piece);
            },
        };
    }
};

HttpRequest streamed(const std::string& url, BodySink sink, std::chrono::milliseconds timeout = 60s)
{
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.sink = std::move(sink);
    return request;
}

TEST(HttpSession, TwoRequestsShareOneConnection)
{
    FixtureServer server;
    server.serve("/a", "first");
    server.serve("/b", "second");
    HttpSession session;
    EXPECT_EQ(session.get(server.url("/a"), 60s).body, "first");
    EXPECT_EQ(session.get(server.url("/b"), 60s).body, "second");
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpSession, ServesConcurrentRequestsFromSeveralThreads)
{
    FixtureServer server;
    constexpr int threads = 4;
    constexpr int rounds = 8;
    for (int t = 0; t < threads; ++t) {
        server.serve("/t" + std::to_string(t), pattern_bytes(20000 + static_cast<std::size_t>(t)));
    }
    HttpSession session;
    std::vector<std::thread> workers;
    std::vector<int> matches(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                const HttpResponse response = session.get(server.url("/t" + std::to_string(t)), 60s);
                matches[static_cast<std::size_t>(t)] +=
                    response.ok() && response.body == pattern_bytes(20000 + static_cast<std::size_t>(t));
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(matches, std::vector<int>(threads, rounds));
}

TEST(HttpSession, StatusRedirectAndSchemeOutcomes)
{
    FixtureServer server;
    server.serve("/ok", "fine");
    server.serve("/page", "<html><body>Sign in</body></html>", "text/html");
    server.serve("/399", "odd but no failure", "text/plain", 399);
    server.serve("/400", "bad", "text/plain", 400);
    server.serve("/404", "missing", "text/plain", 404);
    server.serve("/500", "broken", "text/plain", 500);
    server.serve("/599", "odd failure", "text/plain", 599);
    server.redirect("/hop1", "/hop2");
    server.redirect("/hop2", server.url("/hop3"), 301);
    server.redirect("/hop3", "/ok", 307);
    server.redirect("/loop", "/loop");
    server.redirect("/to-ftp", "ftp://127.0.0.1/archive.zip");
    server.redirect("/to-file", "file:///etc/passwd");

    struct Case
    {
        std::string url;
        long status;
        std::string body;
        std::string error; // empty: success
    };
    const std::vector<Case> cases = {
        {server.url("/ok"), 200, "fine", ""},
        {server.url("/page"), 200, "<html><body>Sign in</body></html>", ""},
        {server.url("/399"), 399, "odd but no failure", ""},
        {server.url("/400"), 400, "", "HTTP 400 Bad Request from " + server.url("/400")},
        {server.url("/404"), 404, "", "HTTP 404 Not Found from " + server.url("/404")},
        {server.url("/500"), 500, "", "HTTP 500 Internal Server Error from " + server.url("/500")},
        {server.url("/599"), 599, "", "HTTP 599 Internal Server Error from " + server.url("/599")},
        {server.url("/hop1"), 200, "fine", ""},
        {server.url("/loop"), 302, "", "too many redirects (more than 10) from " + server.url("/loop")},
        {server.url("/to-ftp"), 302, "",
         "refused to follow a redirect to ftp://127.0.0.1/archive.zip: only http and https are allowed"},
        {server.url("/to-file"), 302, "",
         "refused to follow a redirect to file:///etc/passwd: only http and https are allowed"},
        {"file:///etc/passwd", 0, "", "refused file:///etc/passwd: only http and https URLs are allowed"},
        {"ftp://127.0.0.1/x", 0, "", "refused ftp://127.0.0.1/x: only http and https URLs are allowed"},
        {"http://", 0, "", "malformed URL: http://"},
    };
    HttpSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpResponse response = session.get(c.url, 60s);
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
    }
    // The redirect loop went exactly as far as the cap allows.
    EXPECT_EQ(server.requests_for("/loop").size(), 11u);
    EXPECT_TRUE(server.requests_for("/etc/passwd").empty());
}

TEST(HttpSession, ConnectionRefusedIsAFailure)
{
    std::string url;
    {
        FixtureServer gone;
        url = gone.url("/x");
    }
    HttpSession session;
    const HttpResponse response = session.get(url, 60s);
    EXPECT_FALSE(response.ok());
    EXPECT_NE(response.error.find(url), std::string::npos) << response.error;
}

TEST(HttpSession, StreamsBodiesInBoundedPiecesWithTheLengthKnownFirst)
{
    FixtureServer server;
    const std::string body = pattern_bytes(200000);
    server.serve("/sized", body);
    server.serve_chunked("/chunked", body);
    server.serve_gzip("/gzip", body);
    server.serve("/empty", "");

    struct Case
    {
        std::string path;
        std::string expected;
        std::optional<std::int64_t> content_length;
    };
    const std::vector<Case> cases = {
        {"/sized", body, static_cast<std::int64_t>(body.size())},
        {"/chunked", body, std::nullopt},
        {"/gzip", body, static_cast<std::int64_t>(FixtureServer::gzip(body).size())},
        {"/empty", "", 0},
    };
    HttpSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SinkRecord record;
        const HttpResponse response = session.perform(streamed(server.url(c.path), record.sink()));
        EXPECT_TRUE(response.ok()) << response.error;
        EXPECT_EQ(record.begins, 1);
        EXPECT_TRUE(record.begun_before_first_piece);
        EXPECT_EQ(record.content_length, c.content_length);
        EXPECT_TRUE(record.bytes == c.expected);
        EXPECT_LE(record.largest_piece, HttpSession::max_piece_size);
        EXPECT_FALSE(record.empty_piece);
        EXPECT_TRUE(response.body.empty());
    }
}

TEST(HttpSession, FailuresBeforeTheBodyNeverReachTheSink)
{
    FixtureServer server;
    server.serve("/404", "error page", "text/html", 404);
    server.redirect("/loop", "/loop");
    HttpSession session;
    for (const std::string path : {"/404", "/loop"}) {
        SCOPED_TRACE(path);
        SinkRecord record;
        EXPECT_FALSE(session.perform(streamed(server.url(path), record.sink())).ok());
        EXPECT_EQ(record.begins, 0);
        EXPECT_TRUE(record.bytes.empty());
    }
}

TEST(HttpSession, ASilentServerTimesOutBeforeAndDuringTheBody)
{
    FixtureServer server;
    server.on("GET", "/silent", [&](const auto&, auto& res) {
        server.stall();
        res.set_content("too late", "text/plain");
    });
    server.serve_stalling("/stall", "first bytes", 1000);
    server.serve_broken("/broken", "first bytes", 1000);

    struct Case
    {
        std::string path;
        std::string error;
        std::string received;
    };
    const std::vector<Case> cases = {
        {"/silent", "timed out after 1 s without data from " + server.url("/silent"), ""},
        {"/stall", "timed out after 1 s without data from " + server.url("/stall"), "first bytes"},
        {"/broken", "the transfer broke off", "first bytes"},
    };
    HttpSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SinkRecord record;
        const HttpResponse response = session.perform(streamed(server.url(c.path), record.sink(), 1s));
        EXPECT_EQ(response.error.substr(0, c.error.size()), c.error) << response.error;
        EXPECT_EQ(record.bytes, c.received);
    }
}

TEST(HttpSession, RefusesAnUntrustedCertificateAndAcceptsATrustedOne)
{
    FixtureServer server(FixtureServer::Tls::self_signed);
    server.serve("/secret", "over TLS");

    SessionOptions trust;
    trust.ca_file = server.certificate_file();
    HttpSession trusting(trust);
    const HttpResponse accepted = trusting.get(server.url("/secret"), 60s);
    EXPECT_TRUE(accepted.ok()) << accepted.error;
    EXPECT_EQ(accepted.body, "over TLS");

    if (test::running_under_wine()) {
        GTEST_SKIP() << test::wine_trusts_any_certificate;
    }
    HttpSession untrusting;
    const HttpResponse refused = untrusting.get(server.url("/secret"), 60s);
    EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;
    EXPECT_EQ(server.requests().size(), 1u) << "only the trusting session's request arrives";
}

TEST(HttpSession, PostsAJsonBodyWithThePlainSessionHeaders)
{
    FixtureServer server;
    server.on("POST", "/login", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(R"({"echo":)" + req.body + "}", "application/json");
    });
    HttpSession session;
    HttpRequest request;
    request.method = Method::post;
    request.url = server.url("/login");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"type":"boostedcreature"})";
    request.timeout = 60s;
    const HttpResponse response = session.perform(request);
    EXPECT_TRUE(response.ok()) << response.error;
    EXPECT_EQ(response.body, R"({"echo":{"type":"boostedcreature"}})");
    EXPECT_EQ(response.header("content-type"), "application/json");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"type":"boostedcreature"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), HttpSession::default_user_agent());
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
    EXPECT_EQ(HttpSession::default_user_agent().rfind("libcurl/", 0), 0u);
}

TEST(HttpSession, DefaultHeadersGoOnEveryRequestAndRequestHeadersReplaceThem)
{
    FixtureServer server;
    server.serve("/x", "x");
    SessionOptions options;
    options.default_headers = {{"User-Agent", "Agent/1"}, {"Accept", "text/x"}};
    HttpSession session(options);
    session.get(server.url("/x"), 60s);
    HttpRequest request;
    request.url = server.url("/x");
    request.headers = {{"accept", "application/json"}};
    session.perform(request);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Agent/1");
    EXPECT_EQ(requests[0].header("Accept"), "text/x");
    EXPECT_EQ(requests[1].header("User-Agent"), "Agent/1");
    EXPECT_EQ(requests[1].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].headers.count("Accept"), 1u);
}

TEST(HttpSession, RefusesToCollectABodyAboveItsLimit)
{
    FixtureServer server;
    server.serve("/big", std::string(100001, 'x'));
    server.serve("/fits", std::string(100000, 'x'));
    HttpSession session;
    HttpRequest request;
    request.max_body_size = 100000;
    request.url = server.url("/fits");
    EXPECT_TRUE(session.perform(request).ok());
    request.url = server.url("/big");
    const HttpResponse response = session.perform(request);
    EXPECT_EQ(response.error, "the response body from " + request.url + " is larger than 100000 bytes");
    EXPECT_TRUE(response.body.empty());
}

TEST(HttpSession, ASinkExceptionEndsTheTransferAndPassesThrough)
{
    FixtureServer server;
    server.serve("/data", pattern_bytes(100000));
    HttpSession session;
    int pieces = 0;
    BodySink failing{{}, [&](std::string_view) {
                         if (++pieces == 2) {
                             throw std::runtime_error("disk full");
                         }
                     }};
    EXPECT_THROW(session.perform(streamed(server.url("/data"), failing)), std::runtime_error);
    EXPECT_EQ(pieces, 2);
    // The session stays usable.
    EXPECT_EQ(session.get(server.url("/data"), 60s).body, pattern_bytes(100000));
}

// Closing the program stops the session's transfers: one waiting on a silent server ends long before
// its own time-out, and later requests do not start.
TEST(HttpSession, StopAllEndsRunningAndLaterTransfers)
{
    const auto arrived = std::make_shared<test::Gate>();
    FixtureServer server;
    server.on("GET", "/silent", [&server, arrived](const auto&, auto& res) {
        arrived->open();
        server.stall();
        res.set_content("too late", "text/plain");
    });
    server.serve("/ok", "fine");
    HttpSession session;
    HttpResponse running;
    std::thread waiting([&] { running = session.get(server.url("/silent"), 600s); });
    const bool reached = arrived->wait(std::chrono::seconds(60));
    session.stop_all();
    waiting.join();
    ASSERT_TRUE(reached) << "the request never reached the server";
    EXPECT_EQ(running.error, "cancelled before the transfer from " + server.url("/silent") + " completed");
    const HttpResponse later = session.get(server.url("/ok"), 60s);
    EXPECT_FALSE(later.ok());
    EXPECT_EQ(later.error.rfind("cancelled before the transfer", 0), 0u) << later.error;
}

TEST(HttpSession, EncodesWhatCannotStandInAPathSegment)
{
    EXPECT_EQ(encode_path_segment("v1.2-beta_3~x"), "v1.2-beta_3~x");
    EXPECT_EQ(encode_path_segment("a b/c?d#e%f"), "a%20b%2Fc%3Fd%23e%25f");
    EXPECT_EQ(encode_path_segment("1.0+build:7@x"), "1.0+build:7@x");
    EXPECT_EQ(encode_path_segment("\xC3\xA9\n"), "%C3%A9%0A");
    // A whole segment of dots would climb the path on its way to the server: it stays a name.
    EXPECT_EQ(encode_path_segment("."), "%2E");
    EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
    EXPECT_EQ(encode_path_segment("..."), "...");
    EXPECT_EQ(encode_path_segment("..a"), "..a");
}

// A server that sends a byte now and then never trips the time-out of a single wait; the deadline
// ends the request, whether the bytes are the head's or the body's. The time-out per wait is far
// beyond the deadline, so nothing else can end it.
TEST(HttpSession, ADeadlineEndsAServerThatDribblesForever)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dribbled body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"},
        {"dribbled head", "HTTP/1.1 200 OK\r\nX-Slow: "},
    };
    for (const auto& [name, head] : cases) {
        SCOPED_TRACE(name);
        test::RawServer server(test::RawServer::dribble(head, std::chrono::milliseconds(100)));
        HttpSession session;
        for (const bool streamed_body : {false, true}) {
            HttpRequest request;
            request.url = server.url("/slow");
            request.timeout = 600s;
            request.deadline = 1s;
            SinkRecord record;
            if (streamed_body) {
                request.sink = record.sink();
            }
            const HttpResponse response = session.perform(request);
            EXPECT_EQ(response.error, "gave up on " + server.url("/slow") + " after 1 s in all");
            EXPECT_TRUE(response.body.empty());
        }
    }
}

// A reply without an HTTP status line (HTTP/0.9, or another protocol on the port) is refused and
// said to be what it is, not a redirect.
TEST(HttpSession, AReplyWithoutAStatusLineIsRefusedAsSuch)
{
    test::RawServer server([](const test::RawServer::Request&, const test::RawServer::Reply& reply) {
        reply.send("SSH-2.0-OpenSSH_9.2\r\nnot http at all\n");
    });
    HttpSession session;
    const HttpResponse response = session.get(server.url("/config"), 60s);
    EXPECT_EQ(response.error, "refused the reply from " + server.url("/config") +
                                  ": it has no HTTP status line and headers (an HTTP/0.9 reply, or not HTTP at all)");
}

} // namespace
} // namespace kelmora::net

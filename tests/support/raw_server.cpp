/*
 * Serves raw TCP replies for tests on one background thread. The constructor binds a loopback
 * listener on a port the system picks and then starts serve(). serve() polls the listener, takes
 * one connection, reads its request with read_request and records it, then calls the handler with
 * a Reply bound to that connection. The connection closes when the handler returns. The destructor
 * sets stopping_ and wakes any handler blocked in wait_for_stop, then joins the thread before
 * closing the listener, so serve() never polls a closed socket.
 */
#include "support/raw_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cctype>
#include <stdexcept>

namespace kelmora::test {

namespace {

// The few socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
constexpr RawServer::Socket no_socket = INVALID_SOCKET;
using socklen_t = int;
constexpr int no_signal = 0;

RawServer::Socket open_listener()
{
    // Winsock counts its users; this one ends with the server.
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return no_socket;
    }
    return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

void close_socket(RawServer::Socket socket)
{
    ::closesocket(socket);
}

void close_listener(RawServer::Socket socket)
{
    ::closesocket(socket);
    ::WSACleanup();
}

int poll_sockets(pollfd* sockets, unsigned count, int milliseconds)
{
    return ::WSAPoll(sockets, count, milliseconds);
}

RawServer::Socket accept_connection(RawServer::Socket listener)
{
    return ::accept(listener, nullptr, nullptr);
}
#else
constexpr RawServer::Socket no_socket = -1;
// With MSG_NOSIGNAL, a send to a client that has gone fails with an error instead of raising
// SIGPIPE, so Reply::send can return false.
constexpr int no_signal = MSG_NOSIGNAL;

RawServer::Socket open_listener()
{
    // SOCK_CLOEXEC keeps programs the tests start from inheriting the listener.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void close_socket(RawServer::Socket socket)
{
    ::close(socket);
}

void close_listener(RawServer::Socket socket)
{
    ::close(socket);
}

int poll_sockets(pollfd* sockets, unsigned count, int milliseconds)
{
    return ::poll(sockets, count, milliseconds);
}

RawServer::Socket accept_connection(RawServer::Socket listener)
{
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string trimmed(std::string_view text)
{
    // Strips spaces, tabs and carriage returns at both ends: " text/plain\r" gives "text/plain",
    // and a blank value gives an empty string.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

// Reads the request's head and its body (Content-Length bytes); no value when the client goes first.
std::optional<RawServer::Request> read_request(RawServer::Socket connection)
{
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    // Bytes read past the blank line are the start of the body and stay in data for the body step.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const auto got = ::recv(connection, buffer, sizeof buffer, 0);
        // Zero means the client closed and a negative value means an error; either way serve()
        // closes the connection without calling the handler.
        if (got <= 0) {
            return std::nullopt;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    RawServer::Request request;
    std::size_t line_start = 0;
    bool first = true;
    while (line_start < head_end) {
        std::size_t line_end = data.find("\r\n", line_start);
        const std::string line = data.substr(line_start, line_end - line_start);
        line_start = line_end + 2;
        if (first) {
            first = false;
            // "GET /a?b=1 HTTP/1.1" yields method "GET" and target "/a?b=1", the text between the
            // first and second spaces.
            const std::size_t space = line.find(' ');
            request.method = line.substr(0, space);
            const std::size_t second = line.find(' ', space + 1);
            request.target = line.substr(space + 1, second - space - 1);
            continue;
        }
        // Header lines without a colon are dropped.
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            request.headers.emplace_back(line.substr(0, colon), trimmed(std::string_view(line).substr(colon + 1)));
        }
    }
    request.body = data.substr(head_end + 4);
    // A request without Content-Length is taken to have no body beyond what was already read.
    const std::size_t length = std::stoul(request.header("Content-Length").value_or("0"));
    while (request.body.size() < length) {
        const auto got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
}

} // namespace

std::optional<std::string> RawServer::Request::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler))
{
    listener_ = open_listener();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener_ == no_socket || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("the raw server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set, so url() is valid as soon as construction ends.
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Waking stop_cv_ lets a handler blocked in wait_for_stop return at once, which lets join()
    // finish.
    stop_cv_.notify_all();
    thread_.join();
    close_listener(listener_);
}

std::string RawServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RawServer::Request> RawServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RawServer::wait_for_stop(std::chrono::milliseconds time)
{
    std::unique_lock lock(mutex_);
    return stop_cv_.wait_for(lock, time, [this] { return stopping_; });
}

RawServer::Handler RawServer::dribble(std::string head, std::chrono::milliseconds interval)
{
    return [head = std::move(head), interval](const Request&, const Reply& reply) {
        if (!reply.send(head)) {
            return;
        }
        // With a 100 ms interval this sends about ten bytes a second. The loop ends when the
        // server stops or a send fails.
        while (!reply.wait_for_stop(interval) && reply.send("x")) {
        }
    };
}

void RawServer::serve()
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // stopping_ is checked between connections only, so a handler that neither uses
            // wait_for_stop nor fails a send delays the destructor.
            if (stopping_) {
                return;
            }
        }
        pollfd waiting{listener_, POLLIN, 0};
        // A 50 ms poll timeout, or an error, just loops back to check stopping_ again.
        if (poll_sockets(&waiting, 1, 50) <= 0) {
            continue;
        }
        const Socket connection = accept_connection(listener_);
        if (connection == no_socket) {
            continue;
        }
        if (const auto request = read_request(connection)) {
            {
                std::lock_guard lock(mutex_);
                // The request is recorded before the handler runs, so a test can see it while the
                // handler is still stalling.
                requests_.push_back(*request);
            }
            Reply reply;
            reply.wait_for_stop = [this](std::chrono::milliseconds time) { return wait_for_stop(time); };
            reply.send = [connection](std::string_view bytes) {
                while (!bytes.empty()) {
                    // The loop resends after partial writes until every byte has gone.
                    const auto sent = ::send(connection, bytes.data(), static_cast<int>(bytes.size()), no_signal);
                    if (sent <= 0) {
                        return false;
                    }
                    bytes.remove_prefix(static_cast<std::size_t>(sent));
                }
                return true;
            };
            handler_(*request, reply);
        }
        // Each connection is closed here, whether or not a request was read.
        close_socket(connection);
    }
}

} // namespace kelmora::test

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelmora::test {

// A TCP server on 127.0.0.1 (ephemeral port) for answers that an HTTP library would not send on
// purpose: a reply without a status line, a body dribbled forever, a download cut off part-way,
// ranges answered exactly as a test says. It takes one connection at a time; the handler gets the
// request's head and writes raw bytes; the connection closes when the handler returns.
class RawServer
{
public:
    struct Request
    {
        std::string method;
        std::string target;
        // Header lines as received, names as sent.
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // The header's value (the name compared without regard to case); no value when not sent.
        std::optional<std::string> header(std::string_view name) const;
    };
    // What a handler answers through.
    struct Reply
    {
        // Writes bytes to the client; false once the client has gone.
        std::function<bool(std::string_view bytes)> send;
        // Waits for the time given, or less when the server stops; true when it stops.
        std::function<bool(std::chrono::milliseconds time)> wait_for_stop;
    };
    using Handler = std::function<void(const Request& request, const Reply& reply)>;
    // A socket: Winsock's handle on Windows, a descriptor elsewhere.
#ifdef _WIN32
    using Socket = std::uintptr_t;
#else
    using Socket = int;
#endif

    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view path = "") const;
    std::vector<Request> requests() const;

    // A handler that sends `head`, then one byte at every `interval` until the client goes or the
    // server stops: every single wait for data is short, the whole answer never ends.
    static Handler dribble(std::string head, std::chrono::milliseconds interval);

private:
    void serve();
    bool wait_for_stop(std::chrono::milliseconds time);

    Handler handler_;
    Socket listener_{};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::vector<Request> requests_;
};

} // namespace kelmora::test

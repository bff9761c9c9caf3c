#include "net/http_session.h"

#include "base/ascii.h"
#include "platform/platform.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>

namespace kelmora::net {

namespace {

using Clock = std::chrono::steady_clock;

// At most this many idle handles (each with its own connections) wait in a session's pool.
constexpr std::size_t max_idle_handles = 8;

// Once per process, from any thread: libcurl initialises safely beside other threads since 7.84.
void ensure_curl_initialised()
{
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

std::string_view trim_view(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string describe_duration(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

struct HeaderList
{
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer
{
    Transfer(const HttpRequest& request_, HttpResponse& response_, CURL* curl_, std::stop_token closing_)
        : request(request_), response(response_), curl(curl_), closing(std::move(closing_))
    {}

    const HttpRequest& request;
    HttpResponse& response;
    CURL* curl;
    // The session's own stop: the program is closing.
    std::stop_token closing;
    const Clock::time_point started = Clock::now();
    Clock::time_point last_activity = started;
    bool connected = false;
    bool begun = false;
    curl_off_t uploaded = 0;
    // Why this side stopped the transfer; empty when it did not.
    std::string failure;
    // An exception thrown by the sink, carried past libcurl.
    std::exception_ptr sink_error;

    bool past_deadline(Clock::time_point now) const { return request.deadline && now - started >= *request.deadline; }

    std::string deadline_failure() const
    {
        return "gave up on " + current_url() + " after " + describe_duration(*request.deadline) + " in all";
    }

    std::string current_url() const
    {
        char* url = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
        return url ? url : request.url;
    }

    void take_head()
    {
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        response.content_length = length >= 0 ? std::optional<std::int64_t>(length) : std::nullopt;
        response.url = current_url();
    }

    void begin_body()
    {
        begun = true;
        take_head();
        if (request.sink && request.sink->begin) {
            request.sink->begin(response);
        }
    }

    // False when the body outgrows what the request accepts in memory.
    bool deliver(const char* data, std::size_t size)
    {
        if (!begun) {
            begin_body();
        }
        if (!request.sink) {
            if (response.body.size() + size > request.max_body_size) {
                failure = "the response body from " + current_url() + " is larger than " +
                          std::to_string(request.max_body_size) + " bytes";
                return false;
            }
            response.body.append(data, size);
            return true;
        }
        while (size > 0) {
            const std::size_t piece = std::min(size, HttpSession::max_piece_size);
            if (request.sink->write) {
                request.sink->write(std::string_view(data, piece));
            }
            data += piece;
            size -= piece;
        }
        return true;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    transfer.last_activity = Clock::now();
    auto& response = transfer.response;
    if (starts_with_ignoring_case(line, "HTTP/")) {
        // A new response begins (after a redirect, a 100 Continue or a proxy's answer).
        response.headers.clear();
        response.reason.clear();
        const std::string_view status_line = trim_view(line);
        const std::size_t code_start = status_line.find(' ');
        if (code_start != std::string_view::npos) {
            const std::string_view rest = status_line.substr(code_start + 1);
            const std::size_t reason_start = rest.find(' ');
            response.reason = reason_start == std::string_view::npos ? "" : trim_view(rest.substr(reason_start + 1));
        }
        return line.size();
    }
    if (trim_view(line).empty()) {
        // The end of one response's headers.
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        if (status >= 400 && status <= 599) {
            std::string text = "HTTP " + std::to_string(status);
            if (!response.reason.empty()) {
                text += " " + response.reason;
            }
            transfer.failure = text + " from " + transfer.current_url();
            return 0;
        }
        return line.size();
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        response.headers.emplace_back(trim_view(line.substr(0, colon)), trim_view(line.substr(colon + 1)));
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.last_activity = Clock::now();
    try {
        if (!transfer.deliver(data, length)) {
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        transfer.sink_error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    // A slow sink is not a silent server: the wait for data starts after the sink is done.
    transfer.last_activity = Clock::now();
    return length;
}

// Enforces the time-out per wait for data: libcurl's low-speed limit averages over a window and
// fires seconds late, so the transfer is stopped here once no byte has come for the whole time.
// A transfer whose request asks it to stop ends here too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.request.stop.stop_requested() || transfer.closing.stop_requested()) {
        transfer.failure = "cancelled before the transfer from " + transfer.current_url() + " completed";
        return 1;
    }
    const auto now = Clock::now();
    if (!transfer.connected) {
        curl_off_t ready = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
        if (ready > 0) {
            // The connection is up and the request goes out: the wait for the answer starts.
            transfer.connected = true;
            transfer.last_activity = now;
        }
    }
    if (uploaded != transfer.uploaded) {
        transfer.uploaded = uploaded;
        transfer.last_activity = now;
    }
    if (transfer.past_deadline(now)) {
        transfer.failure = transfer.deadline_failure();
        return 1;
    }
    if (now - transfer.last_activity >= transfer.request.timeout) {
        transfer.failure = "timed out after " + describe_duration(transfer.request.timeout) + " without data from " +
                           transfer.current_url();
        return 1;
    }
    return 0;
}

std::string describe_curl_error(CURLcode code, const char* detail, const Transfer& transfer, long max_redirects)
{
    const std::string url = transfer.current_url();
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The scheme of a redirect's target, or a reply that is not HTTP at all.
        if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://")) {
            return "refused to follow a redirect to " + url + ": only http and https are allowed";
        }
        if (detail && std::string_view(detail).find("HTTP/0.9") != std::string_view::npos) {
            return "refused the reply from " + url +
                   ": it has no HTTP status line and headers (an HTTP/0.9 reply, or not HTTP at all)";
        }
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        return "too many redirects (more than " + std::to_string(max_redirects) + ") from " + transfer.request.url;
    case CURLE_URL_MALFORMAT:
        return "malformed URL: " + transfer.request.url;
    case CURLE_OPERATION_TIMEDOUT:
        if (transfer.past_deadline(Clock::now())) {
            return transfer.deadline_failure();
        }
        return "timed out after " + describe_duration(transfer.request.timeout) + " connecting to " + url;
    default:
        break;
    }
    std::string text = (detail && *detail) ? detail : curl_easy_strerror(code);
    if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING) {
        text = "the transfer broke off: " + text;
    }
    return text + " (" + url + ")";
}

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (equal_ignoring_case(it->first, name)) {
            return it->second;
        }
    }
    return std::nullopt;
}

struct HttpSession::Pool
{
    std::mutex mutex;
    std::vector<CURL*> idle;

    ~Pool()
    {
        for (CURL* handle : idle) {
            curl_easy_cleanup(handle);
        }
    }

    CURL* acquire()
    {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    void release(CURL* handle)
    {
        // Reset clears the options but keeps the handle's open connections for the next request.
        curl_easy_reset(handle);
        {
            std::lock_guard lock(mutex);
            if (idle.size() < max_idle_handles) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }
};

// libcurl (and the TLS library under it) is set up by the first request rather than here: the
// window creates its sessions while it is being built, and needs none of them before it shows.
HttpSession::HttpSession(SessionOptions options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {}

HttpSession::~HttpSession() = default;

std::string HttpSession::default_user_agent()
{
    ensure_curl_initialised();
    return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

HttpResponse HttpSession::get(const std::string& url, std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    return perform(request);
}

HttpResponse HttpSession::perform(const HttpRequest& request)
{
    HttpResponse response;
    response.url = request.url;
    if (!starts_with_ignoring_case(request.url, "http://") && !starts_with_ignoring_case(request.url, "https://")) {
        response.error = "refused " + request.url + ": only http and https URLs are allowed";
        return response;
    }

    ensure_curl_initialised();
    CURL* curl = pool_->acquire();
    if (!curl) {
        response.error = "could not start an HTTP transfer for " + request.url;
        return response;
    }
    struct Lease
    {
        Pool& pool;
        CURL* handle;
        ~Lease() { pool.release(handle); }
    } lease{*pool_, curl};

    Transfer transfer(request, response, curl, closing_.get_token());
    char detail[CURL_ERROR_SIZE] = {};

    HeaderList headers;
    bool custom_user_agent = false;
    const auto overridden = [&](const std::string& name) {
        return std::any_of(request.headers.begin(), request.headers.end(),
                           [&](const auto& header) { return equal_ignoring_case(header.first, name); });
    };
    for (const auto& [name, value] : options_.default_headers) {
        if (!overridden(name)) {
            headers.add(name + ": " + value);
            custom_user_agent = custom_user_agent || equal_ignoring_case(name, "User-Agent");
        }
    }
    for (const auto& [name, value] : request.headers) {
        headers.add(name + ": " + value);
        custom_user_agent = custom_user_agent || equal_ignoring_case(name, "User-Agent");
    }
    const std::string user_agent = default_user_agent();

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    }
    if (platform::uses_system_certificate_store()) {
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, options_.receive_buffer_size);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.deadline) {
        // The progress callback enforces the deadline to within a second; libcurl's own limit,
        // a little later, covers any phase that calls it less often.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline->count() + 2000));
    }
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (!custom_user_agent) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    }
    if (request.method == Method::post) {
        // No "Expect: 100-continue" round trip before the body.
        headers.add("Expect:");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.sink_error) {
        std::rethrow_exception(transfer.sink_error);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    if (!transfer.failure.empty()) {
        response.error = transfer.failure;
    } else if (code != CURLE_OK) {
        response.error = describe_curl_error(code, detail, transfer, options_.max_redirects);
    } else if (!transfer.begun) {
        // A body-less answer: the sink still learns that the request succeeded.
        transfer.begin_body();
    }
    if (!response.ok()) {
        response.body.clear();
    }
    return response;
}

std::string encode_path_segment(std::string_view text)
{
    constexpr std::string_view allowed = "-._~!$&'()*+,;=:@";
    constexpr char hex[] = "0123456789ABCDEF";
    // A whole segment of dots would be resolved as "this folder" or "the folder above" on the way
    // to the server: encoded, it stays a name.
    if (text == "." || text == "..") {
        return text == "." ? "%2E" : "%2E%2E";
    }
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x80 && std::isalnum(byte)) || allowed.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace kelmora::net

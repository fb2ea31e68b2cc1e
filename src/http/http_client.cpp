#include "tembry/http/http_client.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "extra_certificates.hpp"
#include "tembry/core/text.hpp"
#include "tembry/settings.hpp"
#include "url_parts.hpp"

namespace tembry {
namespace {

using Clock = std::chrono::steady_clock;

// Received body bytes, wiped before their memory is reused or released: an answer may carry
// tokens.
class WipedBytes {
  public:
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { clear(); }

    void append(const char* bytes, std::size_t count) {
        if (count > capacity_ - size_) {
            const std::size_t capacity =
                std::max({capacity_ * 2, size_ + count, std::size_t{16384}});
            auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
            if (size_ > 0) {
                std::memcpy(grown.get(), data_.get(), size_);
                sodium_memzero(data_.get(), size_);
            }
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        std::memcpy(data_.get() + size_, bytes, count);
        size_ += count;
    }

    // Wipes the bytes; the memory stays for reuse. Bytes past the size were never written or
    // have been wiped already.
    void clear() {
        if (size_ > 0) {
            sodium_memzero(data_.get(), size_);
        }
        size_ = 0;
    }

    void swap(WipedBytes& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace

struct HttpAnswer::Transfer {
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* request_headers = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    SecretString body;  // curl reads the request body from here, not from a copy of its own

    std::optional<std::chrono::milliseconds> head_limit;
    std::optional<std::chrono::milliseconds> silence_limit;
    std::optional<Clock::time_point> request_sent;
    Clock::time_point last_arrival;  // when a byte of the answer last came in

    bool head_complete = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    std::optional<Error> setup_error;

    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;
    // The request this answers: after redirects, the last hop's.
    std::string method;
    std::string url;
    WipedBytes received;  // body bytes not yet handed out
    WipedBytes handed;    // the piece handed out last
};

HttpAnswer::Transfer::~Transfer() {
    if (multi != nullptr && easy != nullptr) {
        curl_multi_remove_handle(multi, easy);
    }
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
    }
    if (multi != nullptr) {
        curl_multi_cleanup(multi);
    }
    for (curl_slist* node = request_headers; node != nullptr; node = node->next) {
        sodium_memzero(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(request_headers);
}

namespace {

using Transfer = HttpAnswer::Transfer;

Status initialise_curl() {
    // Once per process; the C++ runtime makes the first call's initialisation thread-safe.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        return fail(std::string("initialise libcurl: ") + curl_easy_strerror(code));
    }
    return {};
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

const HttpHeader* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    const auto it = std::ranges::find_if(
        headers, [&](const HttpHeader& h) { return equal_ignoring_ascii_case(h.name, name); });
    return it == headers.end() ? nullptr : &*it;
}

// The blank line after a head: it ends the answer, unless it was an interim one.
void end_of_head(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) {
        return;
    }
    t.status = static_cast<std::uint16_t>(code);
    t.head_complete = true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    t.last_arrival = Clock::now();
    if (t.head_complete) {
        return total;  // trailers after a chunked body
    }
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        t.headers.clear();  // the status line of the next answer (after an interim one)
    } else if (line.empty()) {
        end_of_head(t);
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    }
    return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.last_arrival = Clock::now();
    t.received.append(data, size * count);
    return size * count;
}

int on_request_ready(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->request_sent = Clock::now();
    return CURL_PREREQFUNC_OK;
}

Error transfer_error(const Transfer& t) {
    if (t.setup_error) {
        return *t.setup_error;
    }
    std::string_view text =
        t.error_buffer[0] != '\0' ? std::string_view(t.error_buffer) : curl_easy_strerror(t.result);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    ErrorKind kind = ErrorKind::other;
    if (t.result == CURLE_OPERATION_TIMEDOUT) {
        kind = ErrorKind::timed_out;
    } else if (t.result == CURLE_UNSUPPORTED_PROTOCOL) {
        kind = ErrorKind::unsupported;
    }
    return Error::message(std::string(text), kind);
}

void collect_finished(Transfer& t) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(t.multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            t.done = true;
            t.result = message->data.result;
        }
    }
}

// How long a wait may last before the limit that ends at `deadline`, or the failure when it has
// passed.
Status shorten_wait(Clock::time_point deadline, long& wait_ms, std::string_view failure) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return fail(std::string(failure), ErrorKind::timed_out);
    }
    wait_ms = std::clamp<long>(
        static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count()), 1, wait_ms);
    return {};
}

// Runs the transfer until `ready` holds or the transfer has ended, keeping the limits on the
// answer's head and on silence when the request has them. Silence is counted from the moment the
// request went out (the connect limit covers what comes before), and only while the caller waits
// here: bytes that wait unread in the system's buffers while the caller is busy elsewhere arrive
// at the next call.
template <class Ready>
Status drive(Transfer& t, Ready ready) {
    const Clock::time_point waiting_since = Clock::now();
    for (;;) {
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(t.multi, &running); code != CURLM_OK) {
            return fail(curl_multi_strerror(code));
        }
        collect_finished(t);
        if (ready() || t.done) {
            return {};
        }
        long wait_ms = 1000;
        if (t.head_limit && !t.head_complete && t.request_sent) {
            if (auto in_time = shorten_wait(*t.request_sent + *t.head_limit, wait_ms,
                                            "the status line and headers did not arrive within " +
                                                std::to_string(t.head_limit->count()) + " ms");
                !in_time) {
                return in_time;
            }
        }
        if (t.silence_limit && t.request_sent) {
            const auto quiet_since = std::max({t.last_arrival, waiting_since, *t.request_sent});
            if (auto in_time = shorten_wait(
                    quiet_since + *t.silence_limit, wait_ms,
                    "nothing arrived for " + std::to_string(t.silence_limit->count()) + " ms");
                !in_time) {
                return in_time;
            }
        }
        // curl shortens the wait for its own timers (connect and overall limits).
        const CURLMcode code =
            curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
        if (code != CURLM_OK) {
            return fail(curl_multi_strerror(code));
        }
    }
}

Status check_request(const HttpRequest& request) {
    const bool limits_given = std::visit(
        [](const auto& limit) {
            if constexpr (std::is_same_v<std::decay_t<decltype(limit)>, CallTimeLimit>) {
                return limit.whole_call.count() > 0;
            } else {
                return limit.connect.count() > 0 && limit.head.count() > 0 &&
                       limit.silence.count() > 0;
            }
        },
        request.time_limit);
    if (!limits_given) {
        return fail("the request's time limits must be positive");
    }
    // curl takes C strings: a NUL would cut a header short, a line break would start another.
    constexpr std::string_view forbidden("\r\n\0", 3);
    for (const auto& header : request.headers) {
        if (header.name.empty() || header.name.find(':') != std::string::npos ||
            header.name.find_first_of(forbidden) != std::string::npos ||
            header.value.reveal().find_first_of(forbidden) != std::string_view::npos) {
            return fail("the request header " + quoted_text(header.name) +
                        " holds a character that cannot be sent");
        }
    }
    return {};
}

Status append_header(curl_slist*& list, std::string_view name, std::string_view value) {
    // "Name;" is curl's way to send a header with an empty value; "Name:" would remove it.
    SecretString line(name);
    line.append(value.empty() ? ";" : ": ");
    line.append(value);
    line.append(std::string_view("\0", 1));
    curl_slist* longer = curl_slist_append(list, line.reveal().data());
    if (longer == nullptr) {
        return fail("out of memory for the request headers");
    }
    list = longer;
    return {};
}

struct ProxyLookupSlot {
    std::mutex mutex;
    ProxyLookup lookup;
};

ProxyLookupSlot& proxy_lookup_slot() {
    static ProxyLookupSlot slot;
    return slot;
}

// How long the proxy lookup may take of the request's limits: half of the connect limit (or of the
// whole call), so that the connection has the rest.
std::chrono::milliseconds lookup_limit(const HttpTimeLimit& limit) {
    const auto* whole = std::get_if<CallTimeLimit>(&limit);
    const auto base =
        whole != nullptr ? whole->whole_call : std::get<HeadTimeLimits>(limit).connect;
    return std::max(base / 2, std::chrono::milliseconds(1));
}

// `limit` is what is left of the request's limits when the lookup begins.
ProxyRoute route_for(const HttpRequest& request, const HttpTimeLimit& limit) {
    if (request.proxy_route) {
        return *request.proxy_route;
    }
    ProxyLookup lookup;
    {
        auto& slot = proxy_lookup_slot();
        std::lock_guard lock(slot.mutex);
        lookup = slot.lookup;
    }
    ProxyRoute route =
        lookup ? lookup(request.url, lookup_limit(limit)) : ProxyRoute::environment();
    // curl would send a loopback request to the environment's proxy unless no_proxy names it.
    if (route.way == ProxyRoute::Way::as_environment_says && is_loopback_url(request.url)) {
        return ProxyRoute::direct();
    }
    return route;
}

// One way of a route: as the environment says, directly, or through one proxy.
struct Attempt {
    ProxyRoute::Way way = ProxyRoute::Way::as_environment_says;
    const ProxyServer* proxy = nullptr;
    bool sign_on = false;
};

std::vector<Attempt> attempts_of(const ProxyRoute& route) {
    std::vector<Attempt> attempts;
    if (route.way == ProxyRoute::Way::through_proxy) {
        for (const ProxyServer& proxy : route.proxies) {
            // Sign-on is an HTTP proxy's matter; SOCKS has none of it here.
            const bool speaks_http = proxy.protocol == ProxyServer::Protocol::http ||
                                     proxy.protocol == ProxyServer::Protocol::https;
            attempts.push_back({route.way, &proxy, route.sign_on && speaks_http});
        }
        if (route.then_direct || attempts.empty()) {
            attempts.push_back({ProxyRoute::Way::direct});
        }
    } else {
        attempts.push_back({route.way});
    }
    return attempts;
}

// Whether a failed attempt never got past its proxy, so that the next one may be tried. A proxy
// whose TLS handshake fails (a certificate that does not verify, a revoked one) is not among
// them: that may be someone intercepting the way, and the request must not go on by another.
bool proxy_unreachable(const Transfer& t) {
    switch (t.result) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
            return true;
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connected = 0;
            return curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK &&
                   connected == 0;
        }
        default:
            return false;
    }
}

bool is_followed_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Status remove_default_header(curl_slist*& list, const char* removal) {
    curl_slist* longer = curl_slist_append(list, removal);
    if (longer == nullptr) {
        return fail("out of memory for the request headers");
    }
    list = longer;
    return {};
}

}  // namespace

HttpAnswer::HttpAnswer(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpAnswer::HttpAnswer(HttpAnswer&&) noexcept = default;
HttpAnswer& HttpAnswer::operator=(HttpAnswer&&) noexcept = default;
HttpAnswer::~HttpAnswer() = default;

std::uint16_t HttpAnswer::status() const {
    return transfer_->status;
}

const std::string& HttpAnswer::method() const {
    return transfer_->method;
}

const std::string& HttpAnswer::url() const {
    return transfer_->url;
}

const std::vector<HttpHeader>& HttpAnswer::headers() const {
    return transfer_->headers;
}

std::optional<std::string_view> HttpAnswer::header(std::string_view name) const {
    const HttpHeader* found = find_header(transfer_->headers, name);
    if (found == nullptr) {
        return std::nullopt;
    }
    return found->value;
}

Result<std::span<const std::uint8_t>> HttpAnswer::next_chunk() {
    Transfer& t = *transfer_;
    t.handed.clear();
    if (t.received.empty() && !t.done) {
        if (auto driven = drive(t, [&] { return !t.received.empty(); }); !driven) {
            return fail(std::move(driven.error()));
        }
    }
    if (!t.received.empty()) {
        t.handed.swap(t.received);
        return t.handed.bytes();
    }
    if (t.result != CURLE_OK) {
        return fail(transfer_error(t));
    }
    return std::span<const std::uint8_t>{};
}

Status HttpAnswer::stream_body(std::uint64_t limit,
                               const std::function<Status(std::span<const std::uint8_t>)>& sink) {
    std::uint64_t total = 0;
    for (;;) {
        auto chunk = next_chunk();
        if (!chunk) {
            return fail(std::move(chunk.error()));
        }
        if (chunk->empty()) {
            return {};
        }
        if (chunk->size() > limit - total) {
            return fail("the answer body exceeds " + std::to_string(limit) + " bytes",
                        ErrorKind::invalid_data);
        }
        total += chunk->size();
        if (auto taken = sink(*chunk); !taken) {
            return taken;
        }
    }
}

Result<std::string> HttpAnswer::read_body(std::size_t limit) {
    std::string body;
    auto read = stream_body(limit, [&](std::span<const std::uint8_t> chunk) -> Status {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
    });
    if (!read) {
        return fail(std::move(read.error()));
    }
    return body;
}

Result<SecretString> HttpAnswer::read_secret_body(std::size_t limit) {
    SecretString body;
    auto read = stream_body(limit, [&](std::span<const std::uint8_t> chunk) -> Status {
        body.append({reinterpret_cast<const char*>(chunk.data()), chunk.size()});
        return {};
    });
    if (!read) {
        return fail(std::move(read.error()));
    }
    return body;
}

void set_proxy_lookup(ProxyLookup lookup) {
    auto& slot = proxy_lookup_slot();
    std::lock_guard lock(slot.mutex);
    slot.lookup = std::move(lookup);
}

namespace {

// One request to its URL one way, redirects given as answers. `unreachable` tells whether a failure
// never got past the proxy.
Result<std::unique_ptr<Transfer>> send_one(const HttpRequest& request, const Attempt& attempt,
                                           const HttpTimeLimit& time_limit, bool& unreachable) {
    unreachable = false;
    auto t = std::make_unique<Transfer>();
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (t->multi == nullptr || t->easy == nullptr) {
        return fail("create a curl handle");
    }
    CURL* easy = t->easy;
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(easy, option, value);
        }
    };

    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, t->error_buffer);
    set(CURLOPT_USERAGENT, static_cast<const char*>(nullptr));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Schannel fails the handshake when the revocation server cannot be reached (blocked networks,
    // intercepting proxies); a certificate known to be revoked is still refused. OpenSSL's curl
    // checks no revocation and ignores the option. An https:// proxy is held to the same checks
    // as the server: it sees every request that goes through it.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // Probes keep an idle connection alive through NATs and find one that died without a word.
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, 30L);
    set(CURLOPT_TCP_KEEPINTVL, 15L);
    if (code == CURLE_OK) {
        code = trust_system_certificates(easy);
    }
    if (!settings::extra_ca_file.empty() && code == CURLE_OK) {
        code = trust_extra_certificates(easy, t->setup_error);
    }
    switch (attempt.way) {
        case ProxyRoute::Way::as_environment_says:
            break;
        case ProxyRoute::Way::direct:
            set(CURLOPT_PROXY, "");  // overrides the environment
            break;
        case ProxyRoute::Way::through_proxy:
            set(CURLOPT_PROXY, attempt.proxy->url().c_str());
            set(CURLOPT_NOPROXY, "");
            // A proxy of the user's settings that asks for Negotiate or NTLM gets the signed-in
            // user's own credentials (the empty name and password mean "the current sign-on"); no
            // password is stored. A discovered one gets none.
            if (attempt.sign_on) {
                set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
                set(CURLOPT_PROXYUSERPWD, ":");
            }
            break;
    }
    // Redirects are followed by the caller, one request each, so that every hop keeps the method
    // and body and takes the route chosen for its own host.
    set(CURLOPT_FOLLOWLOCATION, 0L);

    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
    set(CURLOPT_PREREQFUNCTION, &on_request_ready);
    set(CURLOPT_PREREQDATA, static_cast<void*>(t.get()));

    if (const auto* whole = std::get_if<CallTimeLimit>(&time_limit)) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(whole->whole_call.count()));
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(whole->whole_call.count()));
    } else {
        const auto& limits = std::get<HeadTimeLimits>(time_limit);
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
        t->head_limit = limits.head;
        t->silence_limit = limits.silence;
    }

    const bool sends_body = request.method != "GET" || !request.body.empty();
    if (sends_body) {
        t->body = request.body;
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        set(CURLOPT_POSTFIELDS, t->body.empty() ? "" : t->body.reveal().data());
        if (request.method != "POST") {
            set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }

    bool has_content_type = false;
    for (const auto& header : request.headers) {
        has_content_type =
            has_content_type || equal_ignoring_ascii_case(header.name, "Content-Type");
        if (auto added = append_header(t->request_headers, header.name, header.value.reveal());
            !added) {
            return fail(std::move(added.error()));
        }
    }
    // curl would otherwise announce "Expect: 100-continue" for larger bodies and wait for it, and
    // label every body as a form.
    if (auto removed = remove_default_header(t->request_headers, "Expect:"); !removed) {
        return fail(std::move(removed.error()));
    }
    if (sends_body && !has_content_type) {
        if (auto removed = remove_default_header(t->request_headers, "Content-Type:"); !removed) {
            return fail(std::move(removed.error()));
        }
    }
    set(CURLOPT_HTTPHEADER, t->request_headers);

    if (code != CURLE_OK) {
        return fail(std::string("configure curl: ") + curl_easy_strerror(code));
    }
    if (const CURLMcode added = curl_multi_add_handle(t->multi, easy); added != CURLM_OK) {
        return fail(std::string("configure curl: ") + curl_multi_strerror(added));
    }

    Transfer& transfer = *t;
    if (auto driven = drive(transfer, [&] { return transfer.head_complete; }); !driven) {
        return fail(std::move(driven.error()));
    }
    if (!transfer.head_complete) {
        if (transfer.result != CURLE_OK) {
            unreachable =
                attempt.way == ProxyRoute::Way::through_proxy && proxy_unreachable(transfer);
            return fail(transfer_error(transfer));
        }
        // An answer that ended without the blank line after its head.
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.status = static_cast<std::uint16_t>(status);
        transfer.head_complete = true;
    }
    return t;
}

// Where a redirect answer sends the request next (resolved against the URL it answered), if
// anywhere.
std::optional<std::string> redirect_target(Transfer& t) {
    if (!is_followed_redirect(t.status)) {
        return std::nullopt;
    }
    char* target = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
        target == nullptr || *target == '\0') {
        return std::nullopt;
    }
    return std::string(target);
}

// Headers that may go to any server: they carry nothing of the caller's.
bool safe_anywhere(std::string_view name) {
    return equal_ignoring_ascii_case(name, "Accept") ||
           equal_ignoring_ascii_case(name, "Accept-Language");
}

// The request a redirect sends on to `target`, or nullopt when it is not to be followed.
// As the standards have it, a 303 (and a 301 or 302 after a POST) is fetched with a GET and no
// body; 307 and 308 keep the method and the body. Another origin gets no body and only the
// headers that are safe anywhere: what the caller gave is for the server it named. A request
// that would keep its body is not sent there at all.
std::optional<HttpRequest> redirected(const HttpRequest& from, std::uint16_t status,
                                      std::string target) {
    const auto from_origin = origin_of(from.url);
    const auto to_origin = origin_of(target);
    const bool same_origin = from_origin && to_origin && *from_origin == *to_origin;
    HttpRequest hop = from;
    hop.url = std::move(target);
    const bool becomes_get = (status == 303 && from.method != "HEAD") ||
                             ((status == 301 || status == 302) && from.method == "POST");
    if (becomes_get) {
        hop.method = "GET";
        hop.body = SecretString();
        std::erase_if(hop.headers, [](const HttpRequestHeader& header) {
            return header.name.size() >= 8 &&
                   equal_ignoring_ascii_case(std::string_view(header.name).substr(0, 8),
                                             "Content-");
        });
    }
    if (!same_origin) {
        if (hop.method != "GET" && hop.method != "HEAD") {
            return std::nullopt;
        }
        std::erase_if(hop.headers,
                      [](const HttpRequestHeader& header) { return !safe_anywhere(header.name); });
    }
    return hop;
}

std::unexpected<Error> whole_call_ran_out(const CallTimeLimit& whole) {
    return fail("the call did not end within " + std::to_string(whole.whole_call.count()) + " ms",
                ErrorKind::timed_out);
}

// What is left of a whole-call limit that began at `started`; a connect limit as it is.
std::optional<HttpTimeLimit> left_of(const HttpTimeLimit& limit, Clock::time_point started) {
    if (const auto* whole = std::get_if<CallTimeLimit>(&limit)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(started + whole->whole_call -
                                                                       Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        return CallTimeLimit{left};
    }
    return limit;
}

// One request to its URL along the route chosen for it: its proxies in order until one is
// reached.
Result<std::unique_ptr<Transfer>> send_routed(const HttpRequest& request,
                                              Clock::time_point started) {
    const auto choosing = Clock::now();
    // A redirect's hop looks its route up within what is left of the call, not the whole of it.
    const auto left_for_lookup = left_of(request.time_limit, started);
    if (!left_for_lookup) {
        return whole_call_ran_out(std::get<CallTimeLimit>(request.time_limit));
    }
    const ProxyRoute route = route_for(request, *left_for_lookup);
    const std::vector<Attempt> attempts = attempts_of(route);
    std::string unreached;  // "http://p1:8080 (Connection refused), ..."
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        auto limit = left_of(request.time_limit, started);
        if (!limit) {
            return whole_call_ran_out(std::get<CallTimeLimit>(request.time_limit));
        }
        // The first connection has what the lookup left of its connect limit.
        if (auto* head = std::get_if<HeadTimeLimits>(&*limit); head != nullptr && i == 0) {
            const auto taken =
                std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - choosing);
            head->connect = std::max(head->connect - taken, std::chrono::milliseconds(1));
        }
        bool unreachable = false;
        auto sent = send_one(request, attempts[i], *limit, unreachable);
        if (sent) {
            return sent;
        }
        Error error = std::move(sent.error());
        if (unreachable && i + 1 < attempts.size()) {
            unreached.append(unreached.empty() ? "" : ", ");
            unreached.append(attempts[i].proxy->url() + " (" + error.to_string() + ")");
            continue;
        }
        if (attempts[i].proxy != nullptr) {
            error.context("through the proxy " + attempts[i].proxy->url());
        }
        if (!unreached.empty()) {
            error.context("after " + unreached);
        }
        if (!route.note.empty()) {
            error.context(route.note);
        }
        return fail(std::move(error));
    }
    return fail("no way to the server");  // a route has at least one way
}

}  // namespace

Result<HttpAnswer> send_http_request(const HttpRequest& request) {
    if (auto initialised = initialise_curl(); !initialised) {
        return fail(std::move(initialised.error()));
    }
    if (auto checked = check_request(request); !checked) {
        return fail(std::move(checked.error()));
    }
    const auto started = Clock::now();
    HttpRequest hop_request = request;
    auto sent = send_routed(hop_request, started);
    for (unsigned redirects = 0; sent && request.max_redirects > 0; ++redirects) {
        auto target = redirect_target(**sent);
        if (!target) {
            break;
        }
        if (redirects == request.max_redirects) {
            return fail("more than " + std::to_string(request.max_redirects) + " redirects");
        }
        auto hop = redirected(hop_request, (*sent)->status, std::move(*target));
        if (!hop) {
            break;  // the redirect is the answer
        }
        hop_request = std::move(*hop);
        // The call's limit covers every hop.
        sent = send_routed(hop_request, started);
    }
    if (!sent) {
        return fail(std::move(sent.error()));
    }
    (*sent)->method = hop_request.method;
    (*sent)->url = hop_request.url;
    return HttpAnswer(std::move(*sent));
}

}  // namespace tembry

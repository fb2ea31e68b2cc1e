// An HTTPS server for tests on 127.0.0.1 with a port the system picks. It answers each request
// with what the test scripted for its method and path, and records every request it received.
// By default it shows the development profile's server certificate, which the HTTP client trusts
// through the extra-CA build setting.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tembry::test {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header with the name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedAnswer {
    int status = 200;
    // Sent in this order. A body without a Content-Type gets "text/plain" from the server
    // library; Content-Length is always added.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The status line and headers go at once, the body only after this pause.
    std::chrono::milliseconds body_delay{0};
    // The request is taken and never answered, for as long as the server runs.
    bool never_answer = false;
    // The body goes out in pieces of this many bytes with `piece_delay` between them (0: whole).
    std::size_t piece_size = 0;
    std::chrono::milliseconds piece_delay{0};
    // After this many body bytes the server sends nothing more and keeps the connection open, for
    // as long as it runs: a connection that died without a word.
    std::optional<std::size_t> stall_after{};
    // A large body sent from shared memory instead of `body`, so that serving it copies nothing.
    std::shared_ptr<const std::string> shared_body{};
};

// A certificate and its private key, as PEM files.
struct TlsIdentity {
    std::filesystem::path certificate;
    std::filesystem::path private_key;
};

// The development profile's server certificate for 127.0.0.1, issued by its CA.
TlsIdentity development_server_identity();

// A fresh self-signed certificate for 127.0.0.1 that nothing trusts, written into the folder.
TlsIdentity write_untrusted_identity(const std::filesystem::path& folder);

// A fresh certificate for the host name, issued by the development profile's CA (which the HTTP
// client trusts), written into the folder: for a server that a test names by a host that does not
// resolve, reached through a proxy's tunnel.
TlsIdentity write_development_identity(const std::filesystem::path& folder,
                                       const std::string& host_name);

class HttpsTestServer {
  public:
    using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

    HttpsTestServer();
    explicit HttpsTestServer(const TlsIdentity& identity);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:{port}" followed by the path.
    std::string url(std::string_view path) const;

    // What a request with this method and exact path (query left out) is answered with; a later
    // registration for the same pair replaces the earlier one. Anything not registered gets 404.
    void answer(std::string method, std::string path, ScriptedAnswer answer);
    void handle(std::string method, std::string path, Handler handler);

    // Every request received so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tembry::test

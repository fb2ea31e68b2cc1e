// tembry-scripted-browser URL: plays the user's browser for tests and the demo, where $BROWSER
// names it. It opens the authorization page over HTTPS (trusting what the launcher trusts), takes
// the page's redirect back to the launcher's loopback return on 127.0.0.1 and follows it with a
// plain HTTP GET, as a browser would. It prints the return's status and its text, and ends with 0
// when the launcher answered 200, else 1 (2 for a wrong command line). It prints no code, state
// or token.
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "tembry/http/http_client.hpp"
#include "tembry/platform/socket.hpp"

namespace {

using namespace std::chrono_literals;

int failed(const std::string& what) {
    std::fprintf(stderr, "tembry-scripted-browser: %s\n", what.c_str());
    return 1;
}

// The port and request target of "http://127.0.0.1:{port}/{rest}".
bool split_loopback(std::string_view location, std::uint16_t& port, std::string& target) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!location.starts_with(prefix)) {
        return false;
    }
    location.remove_prefix(prefix.size());
    const auto slash = location.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char c : location.substr(0, slash)) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    target = location.substr(slash, location.find('#') - slash);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tembry;
    if (argc != 2) {
        std::fputs("usage: tembry-scripted-browser URL\n", stderr);
        return 2;
    }

    HttpRequest request;
    request.url = argv[1];
    request.max_redirects = 0;  // the redirect goes to plain HTTP, which the client refuses
    request.time_limit = CallTimeLimit{15s};
    auto page = send_http_request(request);
    if (!page) {
        return failed("open the authorization page: " + page.error().to_string());
    }
    const auto location = page->header("Location");
    if (page->status() < 300 || page->status() > 399 || !location) {
        auto text = page->read_body(4096);
        return failed("the authorization page answered " + std::to_string(page->status()) +
                      (text ? ": " + *text : std::string()));
    }
    std::uint16_t port = 0;
    std::string target;
    if (!split_loopback(*location, port, target)) {
        return failed("the authorization page sent the browser elsewhere than http://127.0.0.1");
    }

    auto connection = platform::connect_to_loopback(port);
    if (!connection) {
        return failed("connect to 127.0.0.1:" + std::to_string(port) + ": " +
                      connection.error().to_string());
    }
    if (auto set = connection->set_read_timeout(15s); !set) {
        return failed(set.error().to_string());
    }
    if (auto set = connection->set_write_timeout(15s); !set) {
        return failed(set.error().to_string());
    }
    const std::string head = "GET " + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: close\r\n\r\n";
    if (auto sent = connection->write_all(head); !sent) {
        return failed("send the return to 127.0.0.1: " + sent.error().to_string());
    }
    std::string answer;
    std::array<char, 4096> buffer{};
    while (answer.size() < 65536) {
        auto got = connection->read(buffer);
        if (!got) {
            return failed("read the return's answer: " + got.error().to_string());
        }
        if (*got == 0) {
            break;
        }
        answer.append(buffer.data(), *got);
    }

    // "HTTP/1.1 200 OK\r\n..."
    const auto space = answer.find(' ');
    if (!answer.starts_with("HTTP/") || space == std::string::npos || answer.size() < space + 4) {
        return failed("the return's answer is not HTTP");
    }
    const std::string status = answer.substr(space + 1, 3);
    const auto body_at = answer.find("\r\n\r\n");
    const std::string body = body_at == std::string::npos ? "" : answer.substr(body_at + 4);
    std::printf("callback answered %s: %s", status.c_str(), body.c_str());
    if (!body.ends_with('\n')) {
        std::printf("\n");
    }
    return status == "200" ? 0 : 1;
}

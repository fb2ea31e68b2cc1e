/*
 * Plays the browser's part in a sign-in: it reads the authorization URL it is given and calls the
 * loopback callback named there with a fixed code and the same state. The request runs on its own
 * thread, so open returns without waiting for it. The URL and the answer are shared with that
 * thread under one mutex, and answer joins the thread before it reads.
 */
#include "tembry/test/scripted_browser.hpp"

#include <chrono>
#include <cstdint>

#include "tembry/platform/socket.hpp"
#include "tembry/settings.hpp"

namespace tembry::test {
namespace {

// A "%" with fewer than two characters after it is kept as it stands, and "+" is not turned into a
// space. Two characters that do not start as a hex number make std::stoi throw.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> query_of(std::string_view url) {
    std::map<std::string, std::string> fields;
    // Without a "?" find gives npos, and npos + 1 wraps to 0, so the whole text is taken as the
    // query.
    std::string_view query = url.substr(url.find('?') + 1);
    while (!query.empty()) {
        const auto piece = query.substr(0, query.find('&'));
        // The last piece has no "&" after it, so the length is capped to keep remove_prefix within
        // the view.
        query.remove_prefix(std::min(query.size(), piece.size() + 1));
        const auto equals = piece.find('=');
        fields[std::string(piece.substr(0, equals))] =
            equals == std::string_view::npos ? "" : percent_decode(piece.substr(equals + 1));
    }
    return fields;
}

ScriptedBrowser::~ScriptedBrowser() {
    join();
}

void ScriptedBrowser::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

Status ScriptedBrowser::open(const BrowserSignIn& sign_in) {
    join();  // the return of an earlier page has been read
    const std::string url = sign_in.authorization_url;
    const auto query = query_of(url);
    const std::string redirect_uri = query.at("redirect_uri");
    const auto port = static_cast<std::uint16_t>(
        std::stoi(redirect_uri.substr(std::string_view("http://127.0.0.1:").size())));
    const std::string request = "GET /callback?code=the-code&state=" + query.at("state") +
                                "&iss=" + percent_encode(settings::discord_origin) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    {
        std::lock_guard lock(mutex_);
        url_ = url;
        answer_.clear();
    }
    thread_ = std::thread([this, port, request] {
        std::string answer;
        if (auto connection = platform::connect_to_loopback(port);
            connection && connection->write_all(request)) {
            char buffer[1024];
            // The answer is complete once the peer closes the connection or a read fails, so
            // answer() waits until then.
            for (;;) {
                auto n = connection->read(buffer);
                if (!n || *n == 0) {
                    break;
                }
                answer.append(buffer, *n);
            }
        }
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    });
    return {};
}

std::string ScriptedBrowser::url() {
    std::lock_guard lock(mutex_);
    return url_;
}

std::string ScriptedBrowser::answer() {
    join();
    std::lock_guard lock(mutex_);
    return answer_;
}

BrowserSignInSteps steps_with(ScriptedBrowser& browser) {
    using namespace std::chrono_literals;
    BrowserSignInSteps steps;
    // The step holds a reference, so the browser must outlive the steps returned.
    steps.open_page = [&browser](const BrowserSignIn& sign_in) { return browser.open(sign_in); };
    steps.limits.deadline = 20s;
    steps.limits.poll_interval = 5ms;
    return steps;
}

}  // namespace tembry::test

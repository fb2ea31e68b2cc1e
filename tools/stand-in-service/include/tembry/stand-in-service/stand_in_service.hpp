// A local stand-in for the three outside services the launcher talks to, so that it can be run
// and tested on one machine: the Tembry service (sign-in calls, update index, release archives),
// Discord's authorization page, and the crash-report ingest. It serves HTTPS on 127.0.0.1 only,
// from a state folder of plain files (see tools/stand-in-service/README.md). It is a tool for
// development and tests, never part of the launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tembry/core/error.hpp"

namespace tembry::stand_in {

struct ServiceOptions {
    std::filesystem::path state_folder;
    std::string host = "127.0.0.1";  // nothing else is accepted
    std::uint16_t port = 0;          // 0: the system picks a free one
    std::filesystem::path certificate;
    std::filesystem::path private_key;
    // Gets one line per request: method, path without its query, status. Never a secret.
    std::function<void(std::string_view)> log;
    // What the browser's return names as "iss"; empty: this service's own origin,
    // "https://127.0.0.1:{port}".
    std::string issuer;
    // Discord applications accepted when clients.json is absent.
    std::vector<std::string> default_client_ids;  // empty: the build's two
    std::string crash_report_project_id;          // empty: the build's
    std::string crash_report_public_key;          // lower-case hex; empty: the build's
    std::chrono::seconds code_lifetime{120};
    // Starts every access and refresh token, so that a test can look for tokens wherever the
    // launcher writes. Letters, digits, "-" and "_" only.
    std::string token_prefix;
    std::chrono::seconds access_token_lifetime{3600};
};

class StandInService {
  public:
    // Prepares the state folder, binds 127.0.0.1 and starts serving on a thread of its own.
    static Result<std::unique_ptr<StandInService>> start(ServiceOptions options);

    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:{port}"
    std::string origin() const;

    // Stops accepting, cuts short any forced delay, and waits for the serving thread.
    void stop();

    struct State;

  private:
    explicit StandInService(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tembry::stand_in

// Where the update driver downloads releases from: on Linux the HTTPS test server in the test
// program, under Wine the loopback peer that scripts/build-windows starts beside the tests (the
// test programs cannot serve TLS themselves), which serves the files each host puts into a folder
// of its own there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "tembry/core/text.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace tembry::test {

class ReleaseHost {
  public:
    // Why no release can be served, or nothing when one can.
    std::optional<std::string> missing() const {
#ifdef TEMBRY_TEST_HTTPS_SERVER
        return std::nullopt;
#else
        if (peer_url_.empty() || !peer_files_) {
            return "no loopback HTTPS peer: scripts/build-windows --test starts one";
        }
        return std::nullopt;
#endif
    }

    // Serves the release's archive and the update index that names it; gives the service address
    // and the index.
    std::pair<std::string, Index> serve(const BuiltRelease& release) {
        const Index index = index_for(release);
#ifdef TEMBRY_TEST_HTTPS_SERVER
        serve_release(server_, release, index);
        return {server_.url(""), index};
#else
        const auto folder = *peer_files_ / space_;
        std::filesystem::create_directories(folder);
        write_file(folder / release.sha256, release.archive);
        // Renamed into place: a driver the test started earlier may be reading the index.
        const auto staged = folder / ("developer-manifest-" + release.sha256);
        write_file(staged, signed_index(index));
        std::filesystem::rename(staged, folder / "developer-manifest");
        return {peer_url_ + "/" + space_, index};
#endif
    }

#ifndef TEMBRY_TEST_HTTPS_SERVER
    ReleaseHost() {
        std::random_device random;
        space_ = "host" + std::to_string(random()) + std::to_string(random());
    }
    ~ReleaseHost() {
        if (peer_files_) {
            std::error_code ignored;
            std::filesystem::remove_all(*peer_files_ / space_, ignored);
        }
    }
    ReleaseHost(const ReleaseHost&) = delete;
    ReleaseHost& operator=(const ReleaseHost&) = delete;
#endif

  private:
#ifdef TEMBRY_TEST_HTTPS_SERVER
    HttpsTestServer server_;
#else
    static std::string variable(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "";
    }
    std::string peer_url_ = variable("TEMBRY_TEST_PEER_URL");
    std::optional<std::filesystem::path> peer_files_ =
        utf8_path(variable("TEMBRY_TEST_PEER_FILES"));
    // The host's own service on the shared peer: tests that run at once must not see each
    // other's index.
    std::string space_;
#endif
};

}  // namespace tembry::test

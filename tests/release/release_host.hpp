// Where the update driver downloads releases from: on Linux the HTTPS test server in the test
// program, under Wine the loopback peer that scripts/build-windows starts beside the tests (the
// test programs cannot serve TLS themselves), which serves the files the tests put into its folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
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
        write_file(*peer_files_ / release.sha256, release.archive);
        // Renamed into place: the peer may be reading the index of another test meanwhile.
        const auto staged = *peer_files_ / ("developer-manifest-" + release.sha256);
        write_file(staged, signed_index(index));
        std::filesystem::rename(staged, *peer_files_ / "developer-manifest");
        return {peer_url_, index};
#endif
    }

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
#endif
};

}  // namespace tembry::test

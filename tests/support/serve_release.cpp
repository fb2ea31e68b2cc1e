// Kept apart from the release builder: it needs the HTTPS test server, which only builds with
// OpenSSL.
#include "tembry/test/release_builder.hpp"

namespace tembry::test {

void serve_release(HttpsTestServer& server, const BuiltRelease& release, const Index& index) {
    ScriptedAnswer archive;
    archive.body = release.archive;
    server.answer("GET", "/v1/files/" + release.sha256, archive);
    ScriptedAnswer document;
    document.body = signed_index(index);
    server.answer("GET", "/v1/developer/manifest", document);
}

}  // namespace tembry::test

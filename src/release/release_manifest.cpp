/*
 * Turns the manifest in a release folder into a set of digests keyed by relative path, and returns
 * it only when every check has passed. The order of the steps matters: the size is bounded before
 * anything is decoded, and the signature is verified before the payload is parsed. The version,
 * file count, paths and digests are then judged on the verified payload alone. The first failed
 * check ends the read, so a caller never gets a partly filled result.
 */
#include "tembry/release/release_manifest.hpp"

#include <algorithm>

#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/plain_name.hpp"
#include "tembry/release-format/signed_envelope.hpp"

namespace tembry {
namespace {

// Looks only at the first two characters, so "C:" and "C:tools" both match, while "1:" and "C" do
// not.
bool is_drive(std::string_view component) {
    return component.size() >= 2 && component[1] == ':' &&
           ((component[0] >= 'A' && component[0] <= 'Z') ||
            (component[0] >= 'a' && component[0] <= 'z'));
}

// A relative path of ordinary names separated by "/": no root, no drive, no empty, "." or ".."
// component, and no "\" (which Windows would read as another separator).
bool is_valid_release_path(std::string_view path) {
    if (path.empty() || path.size() > longest_release_path ||
        path.find('\\') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const std::size_t end = path.find('/', start);
        // Without a further "/", end is npos and the length is clamped to the rest of the path.
        // For "bin/app" the components are "bin" and, from start 4, "app"; for "bin/" the second
        // one is empty, so a trailing separator is refused.
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == ".." ||
            (first && is_drive(component))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

Result<Sha256Digest> decode_digest(std::string_view text) {
    // Tested ahead of the decoding so that a failure of hex_decode can be reported as a wrong
    // character.
    if (text.size() % 2 != 0) {
        return fail("the hex text has an odd number of digits", ErrorKind::invalid_data);
    }
    auto bytes = hex_decode(text);
    if (!bytes) {
        return fail("the hex text holds a character that is not a hex digit",
                    ErrorKind::invalid_data);
    }
    Sha256Digest digest{};
    // Only 64 hex digits give the 32 bytes needed. The copy below writes as many bytes as were
    // decoded into a fixed array, so the sizes must agree first.
    if (bytes->size() != digest.size()) {
        return fail("the digest holds " + std::to_string(bytes->size()) + " bytes, not 32",
                    ErrorKind::invalid_data);
    }
    std::ranges::copy(*bytes, digest.begin());
    return digest;
}

}  // namespace

Result<ValidatedManifest> read_release_manifest(const std::filesystem::path& release_folder) {
    return read_release_manifest(release_folder, built_in_release_keys());
}

Result<ValidatedManifest> read_release_manifest(const std::filesystem::path& release_folder,
                                                const ReleaseKeys& keys) {
    const auto path = release_folder / names::release_manifest;
    auto file = platform::File::open_for_reading(path);
    if (!file) {
        return fail(std::move(file.error()).context("open release manifest " + path_text(path)));
    }
    // Asks for one byte beyond the limit, so that an oversized file shows itself without being
    // read whole. With a limit of 100, a file of 5000 bytes yields 101 and is refused, while one
    // of exactly 100 passes.
    auto bytes = file->read_up_to(largest_release_manifest + 1);
    if (!bytes) {
        return fail(std::move(bytes.error()).context("read release manifest " + path_text(path)));
    }
    if (bytes->size() > largest_release_manifest) {
        return fail("release manifest " + path_text(path) + " exceeds " +
                        std::to_string(largest_release_manifest) + " bytes",
                    ErrorKind::invalid_data);
    }
    auto envelope = with_context(read_signed_envelope(as_bytes(*bytes)), "decode release envelope");
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    auto payload = envelope->verify(edition.release_domain, keys);
    if (!payload) {
        return fail(payload.error().to_error().context("verify release signature"));
    }
    auto manifest = with_context(read_manifest(*payload), "decode verified release payload");
    if (!manifest) {
        return fail(std::move(manifest.error()));
    }
    if (!is_plain_name(manifest->version)) {
        return fail("release version is invalid", ErrorKind::invalid_data);
    }
    if (manifest->files.empty() || manifest->files.size() > most_release_files) {
        return fail("release file count " + std::to_string(manifest->files.size()) + " is invalid",
                    ErrorKind::invalid_data);
    }
    ValidatedManifest validated{manifest->version, {}};
    for (auto& entry : manifest->files) {
        if (!is_valid_release_path(entry.path)) {
            return fail("release file path is invalid", ErrorKind::invalid_data);
        }
        auto digest = decode_digest(entry.sha256);
        if (!digest) {
            return fail(std::move(digest.error())
                            .context("release file " + entry.path + " digest is invalid"));
        }
        // On a repeated path emplace keeps the first entry and reports false; refusing the
        // manifest means no path can carry two competing digests.
        if (!validated.files.emplace(entry.path, *digest).second) {
            return fail("release file " + entry.path + " is duplicated", ErrorKind::invalid_data);
        }
    }
    if (!validated.files.contains(std::string(names::client_program))) {
        return fail("release does not contain " + std::string(names::client_program),
                    ErrorKind::invalid_data);
    }
    return validated;
}

}  // namespace tembry

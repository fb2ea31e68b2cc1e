/*
 * Turns a ReleaseSpec into signed and packed bytes. The manifest is computed from the files,
 * edited and signed into release.json, which joins the files as archive members to be edited,
 * packed and hashed. The index takes its digest and size from the finished archive and is signed
 * through the same envelope helper as the manifest. Nothing is cached, so the edit callbacks run
 * again on each call that needs their result.
 */
#include "tembry/test/release_builder.hpp"

#include <stdexcept>

#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/release-packing/release_archive.hpp"
#include "tembry/release-packing/release_documents.hpp"
#include "tembry/signing/signing.hpp"
#include "tembry/test/support.hpp"

namespace tembry::test {

std::string signed_envelope_json(std::string_view domain, std::string_view payload) {
    // A failed key lookup or signing becomes an exception, so callers get a plain string and have
    // no error to check.
    auto key = signing::development_release_key("online");
    if (!key) {
        throw std::runtime_error("release builder: " + key.error().to_string());
    }
    auto envelope = signing::sign_envelope(*key, "online", domain, as_bytes(payload));
    if (!envelope) {
        throw std::runtime_error("release builder: " + envelope.error().to_string());
    }
    return signing::envelope_json(*envelope);
}

std::string stand_in_client_bytes() {
    return read_file(programs_folder() / "tembry-gui.exe");
}

std::map<std::string, std::string> release_files(std::string_view version) {
    return {
        {"tembry-gui.exe", stand_in_client_bytes()},
        {"tembry.exe", "launcher " + std::string(version)},
        {"data/settings.json", "{\"release\": \"" + std::string(version) + "\"}\n"},
    };
}

Manifest manifest_of(const ReleaseSpec& spec) {
    Manifest manifest = packing::manifest_of(spec.version, spec.files);
    // The edit comes after the digests are computed and before release_json signs, so a digest
    // changed here disagrees with its file under a valid signature.
    if (spec.edit_manifest) {
        spec.edit_manifest(manifest);
    }
    return manifest;
}

std::string release_json(const ReleaseSpec& spec) {
    return signed_envelope_json(spec.manifest_domain, packing::manifest_json(manifest_of(spec)));
}

void write_release_folder(const std::filesystem::path& folder, const ReleaseSpec& spec) {
    for (const auto& [path, content] : spec.files) {
        write_file(folder / path, content);
    }
    // Only edit_manifest has an effect here; edit_members applies to archive members alone.
    write_file(folder / "release.json", release_json(spec));
}

std::vector<ArchiveMember> release_members(const ReleaseSpec& spec) {
    std::vector<ArchiveMember> members =
        packing::release_members(spec.version, spec.files, release_json(spec));
    // release.json is already signed at this point, so file content changed here no longer matches
    // the digest in the manifest.
    if (spec.edit_members) {
        spec.edit_members(members);
    }
    return members;
}

BuiltRelease build_release(const ReleaseSpec& spec) {
    BuiltRelease release{spec.version, make_tar_gz(release_members(spec)), {}};
    // The digest covers the compressed bytes, so the archive has to be packed first.
    release.sha256 = hex_encode(sha256(release.archive));
    return release;
}

Index index_for(const BuiltRelease& release) {
    Index index;
    index.version = release.version;
    index.platform = "windows-x86_64";
    index.sha256 = release.sha256;
    index.size = release.archive.size();
    // Version "1.2.0" gives "tembry-developer-1.2.0.tar.gz".
    index.archive = "tembry-developer-" + release.version + ".tar.gz";
    index.channel = "developer";
    index.sequence = 1;
    index.minimum_version = release.version;
    index.notes = {{release.version, {"a new page"}, {}, {"a crash on start"}}};
    return index;
}

std::string index_json(const Index& index) {
    return packing::index_json(index);
}

std::string signed_index(const Index& index, std::string_view domain) {
    return signed_envelope_json(domain, index_json(index));
}

}  // namespace tembry::test

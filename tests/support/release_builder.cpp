#include "tembry/test/release_builder.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/signing/signing.hpp"
#include "tembry/test/support.hpp"

namespace tembry::test {
namespace {

const std::string prefix_root = "tembry-developer/versions/";

}  // namespace

std::string signed_envelope_json(std::string_view domain, std::string_view payload) {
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
    Manifest manifest{spec.version, {}};
    for (const auto& [path, content] : spec.files) {
        manifest.files.push_back({path, hex_encode(sha256(content))});
    }
    if (spec.edit_manifest) {
        spec.edit_manifest(manifest);
    }
    return manifest;
}

std::string release_json(const ReleaseSpec& spec) {
    const Manifest manifest = manifest_of(spec);
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : manifest.files) {
        files.push_back({{"path", file.path}, {"sha256", file.sha256}});
    }
    const nlohmann::json document = {{"version", manifest.version}, {"files", files}};
    return signed_envelope_json(spec.manifest_domain, document.dump());
}

void write_release_folder(const std::filesystem::path& folder, const ReleaseSpec& spec) {
    for (const auto& [path, content] : spec.files) {
        write_file(folder / path, content);
    }
    write_file(folder / "release.json", release_json(spec));
}

std::vector<ArchiveMember> release_members(const ReleaseSpec& spec) {
    const std::string prefix = prefix_root + spec.version;
    std::vector<ArchiveMember> members = {
        {.path = "tembry-developer/", .kind = ArchiveMember::Kind::folder},
        {.path = prefix_root, .kind = ArchiveMember::Kind::folder},
        {.path = prefix + "/", .kind = ArchiveMember::Kind::folder},
        {.path = prefix + "/release.json", .content = release_json(spec)},
    };
    for (const auto& [path, content] : spec.files) {
        members.push_back({.path = prefix + "/" + path, .content = content});
    }
    if (spec.edit_members) {
        spec.edit_members(members);
    }
    return members;
}

BuiltRelease build_release(const ReleaseSpec& spec) {
    BuiltRelease release{spec.version, make_tar_gz(release_members(spec)), {}};
    release.sha256 = hex_encode(sha256(release.archive));
    return release;
}

Index index_for(const BuiltRelease& release) {
    Index index;
    index.version = release.version;
    index.platform = "windows-x86_64";
    index.sha256 = release.sha256;
    index.size = release.archive.size();
    index.archive = "tembry-developer-" + release.version + ".tar.gz";
    index.channel = "developer";
    index.sequence = 1;
    index.minimum_version = release.version;
    index.notes = {{release.version, {"a new page"}, {}, {"a crash on start"}}};
    return index;
}

std::string index_json(const Index& index) {
    nlohmann::json notes = nlohmann::json::array();
    for (const auto& note : index.notes) {
        notes.push_back({{"version", note.version},
                         {"added", note.added},
                         {"changed", note.changed},
                         {"fixed", note.fixed}});
    }
    const nlohmann::json document = {
        {"version", index.version},
        {"platform", index.platform},
        {"sha256", index.sha256},
        {"size", index.size},
        {"archive", index.archive},
        {"channel", index.channel},
        {"sequence", index.sequence},
        {"minimum_version", index.minimum_version},
        {"notes", notes},
    };
    return document.dump();
}

std::string signed_index(const Index& index, std::string_view domain) {
    return signed_envelope_json(domain, index_json(index));
}

}  // namespace tembry::test

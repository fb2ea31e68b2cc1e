// Releases as the service publishes them, made in the tests: a folder of files becomes the gzip +
// tar archive under the release prefix with its release.json signed for "developer_release", and
// the update index naming it is signed for "developer_index". Both are signed with the development
// release keys, which the built-in key table of the dev and asan builds accepts. Every part can be
// tampered with before it is signed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tembry/release-format/documents.hpp"
#include "tembry/test/archive.hpp"
#include "tembry/test/https_server.hpp"

namespace tembry::test {

// The stand-in client program, as a release carries it in tembry-gui.exe.
std::string stand_in_client_bytes();

// What a release holds and how it is signed.
struct ReleaseSpec {
    std::string version{};
    // Path (with "/") → content. Made by release_files unless the test fills it itself.
    std::map<std::string, std::string> files{};
    // Changes the manifest after it has been made from the files and before it is signed.
    std::function<void(Manifest&)> edit_manifest{};
    std::string manifest_domain = "developer_release";
    // Changes the archive's members (release.json included) before they are packed.
    std::function<void(std::vector<ArchiveMember>&)> edit_members{};
};

// The files of an ordinary release: the stand-in client as tembry-gui.exe, a launcher whose bytes
// name the version ("launcher {version}"), and a data file in a subfolder.
std::map<std::string, std::string> release_files(std::string_view version);

// The manifest of the files: each path with the lower-case SHA-256 of its content.
Manifest manifest_of(const ReleaseSpec& spec);

// release.json: the manifest (after edit_manifest) in an envelope signed for the manifest domain.
std::string release_json(const ReleaseSpec& spec);

// Writes the files and release.json into the folder, as an unpack would leave them.
void write_release_folder(const std::filesystem::path& folder, const ReleaseSpec& spec);

// The archive's members: the prefix folders, the files and release.json under
// "tembry-developer/versions/{version}/".
std::vector<ArchiveMember> release_members(const ReleaseSpec& spec);

struct BuiltRelease {
    std::string version;
    std::string archive;  // gzip + tar bytes
    std::string sha256;   // of the archive, lower-case hex
};

BuiltRelease build_release(const ReleaseSpec& spec);

// An index naming the release: its version, size and digest, platform "windows-x86_64", channel
// "developer", sequence 1, an archive name and one note.
Index index_for(const BuiltRelease& release);

// Any payload in an envelope signed with the development key "online" for the domain.
std::string signed_envelope_json(std::string_view domain, std::string_view payload);

// The index as its JSON document, every key written (notes included, even when empty).
std::string index_json(const Index& index);

// The index in an envelope signed for the domain, as the service answers it.
std::string signed_index(const Index& index, std::string_view domain = "developer_index");

// Serves the release's archive at "/v1/files/{sha256}" and the signed index at
// "/v1/developer/manifest".
void serve_release(HttpsTestServer& server, const BuiltRelease& release, const Index& index);

}  // namespace tembry::test

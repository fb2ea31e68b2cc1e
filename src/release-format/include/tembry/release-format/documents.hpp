// The release documents the service signs: the update index, the release manifest with its files,
// and the release notes carried in the index. Read under the strict rules (one value, unknown keys
// skipped, repeated and missing fields refused, plain integers within their width); callers give
// each failure their own context.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tembry/core/error.hpp"

namespace tembry {

struct ReleaseNotes {
    std::string version;
    std::vector<std::string> added;
    std::vector<std::string> changed;
    std::vector<std::string> fixed;

    bool operator==(const ReleaseNotes&) const = default;
};

struct Index {
    std::string version;
    std::string platform;
    std::string sha256;
    std::uint64_t size = 0;
    std::string archive;
    std::string channel;
    std::uint64_t sequence = 0;
    std::string minimum_version;
    std::vector<ReleaseNotes> notes;  // an absent key reads as no notes

    bool operator==(const Index&) const = default;
};

struct ManifestFile {
    std::string path;
    std::string sha256;

    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    std::string version;
    std::vector<ManifestFile> files;

    bool operator==(const Manifest&) const = default;
};

Result<Index> read_index(std::span<const std::uint8_t> document);
Result<Manifest> read_manifest(std::span<const std::uint8_t> document);

// The notes as one compact JSON array: keys in declared order, no white space, standard escaping,
// other characters written as UTF-8; "[]" for no notes.
std::string write_release_notes(std::span<const ReleaseNotes> notes);

}  // namespace tembry

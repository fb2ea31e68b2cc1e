/*
 * Builds the two JSON documents of a release from plain data. A manifest starts as a map of paths
 * to contents, becomes a list of paths and hashes, and is then written as text; the index is
 * written straight from its struct. Both writers use ordered_json, so keys come out in the order
 * given here and equal input gives equal text.
 */
#include "tembry/release-packing/release_documents.hpp"

#include <nlohmann/json.hpp>

#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"

namespace tembry::packing {

Manifest manifest_of(std::string version, const std::map<std::string, std::string>& files) {
    Manifest manifest{std::move(version), {}};
    // The map iterates sorted by path, so the entries need no sorting of their own.
    for (const auto& [path, content] : files) {
        manifest.files.push_back({path, hex_encode(sha256(content))});
    }
    return manifest;
}

std::string manifest_json(const Manifest& manifest) {
    // Made an array explicitly: a default json value is null, and a manifest without files would
    // then say null instead of [].
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& file : manifest.files) {
        files.push_back({{"path", file.path}, {"sha256", file.sha256}});
    }
    const nlohmann::ordered_json document = {{"version", manifest.version}, {"files", files}};
    // dump() without an indent writes one compact line, and throws if a string is not valid UTF-8.
    return document.dump();
}

std::string index_json(const Index& index) {
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (const auto& note : index.notes) {
        notes.push_back({{"version", note.version},
                         {"added", note.added},
                         {"changed", note.changed},
                         {"fixed", note.fixed}});
    }
    const nlohmann::ordered_json document = {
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

}  // namespace tembry::packing

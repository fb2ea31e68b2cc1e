// The JSON documents a publisher signs: the release manifest and the update index, written so that
// the launcher's strict readers accept them.
#pragma once

#include <map>
#include <string>

#include "tembry/release-format/documents.hpp"

namespace tembry::packing {

// The manifest of the files (path with "/" → content): each path with the lower-case hex SHA-256
// of its content, in path order.
Manifest manifest_of(std::string version, const std::map<std::string, std::string>& files);

// The manifest as its JSON document.
std::string manifest_json(const Manifest& manifest);

// The index as its JSON document, every key written (notes included, even when empty).
std::string index_json(const Index& index);

}  // namespace tembry::packing

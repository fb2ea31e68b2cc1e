/*
 * Turns the JSON of an update index and of a release manifest into structs. Each read function
 * fills a local struct through a table of rows and returns it only if the whole document was
 * accepted. Arrays of objects go through list_reader, which is given the function that builds the
 * reader for one element. Only the shape is checked here: versions, hashes, paths and names are
 * taken as the strings they are.
 */
#include "tembry/release-format/documents.hpp"

#include "strict_json.hpp"

namespace tembry {

namespace {

using namespace strict_json;

// All three lists are required, so a release without fixes must still carry "fixed" as an empty
// array. The keys are the ones write_release_notes emits, and a change to either side needs the
// same change in the other.
std::unique_ptr<ValueReader> release_notes_reader(ReleaseNotes& notes) {
    return record_reader("a release notes object",
                         {
                             {"version", true, [&] { return string_reader(notes.version); }},
                             {"added", true, [&] { return string_list_reader(notes.added); }},
                             {"changed", true, [&] { return string_list_reader(notes.changed); }},
                             {"fixed", true, [&] { return string_list_reader(notes.fixed); }},
                         });
}

// The hash stays text: neither its length nor its digits are examined at this point.
std::unique_ptr<ValueReader> manifest_file_reader(ManifestFile& file) {
    return record_reader("a manifest file object",
                         {
                             {"path", true, [&] { return string_reader(file.path); }},
                             {"sha256", true, [&] { return string_reader(file.sha256); }},
                         });
}

}  // namespace

Result<Index> read_index(std::span<const std::uint8_t> document) {
    Index index;
    auto status = read_document(
        document,
        record_reader(
            "an index object",
            {
                {"version", true, [&] { return string_reader(index.version); }},
                {"platform", true, [&] { return string_reader(index.platform); }},
                {"sha256", true, [&] { return string_reader(index.sha256); }},
                {"size", true, [&] { return u64_reader(index.size); }},
                {"archive", true, [&] { return string_reader(index.archive); }},
                {"channel", true, [&] { return string_reader(index.channel); }},
                {"sequence", true, [&] { return u64_reader(index.sequence); }},
                {"minimum_version", true, [&] { return string_reader(index.minimum_version); }},
                {"notes", false,
                 [&] {
                     // This row is optional; when the key is absent, `index.notes` keeps its
                     // initial empty vector.
                     return list_reader<ReleaseNotes>(index.notes, "an array of release notes",
                                                      release_notes_reader);
                 }},
            }));
    if (!status) {
        return fail(std::move(status.error()));
    }
    return index;
}

Result<Manifest> read_manifest(std::span<const std::uint8_t> document) {
    Manifest manifest;
    auto status = read_document(
        document,
        record_reader("a manifest object",
                      {
                          {"version", true, [&] { return string_reader(manifest.version); }},
                          {"files", true,
                           [&] {
                               // Unlike the notes of an index, this list is required, so a
                               // manifest without "files" is refused rather than read as empty.
                               return list_reader<ManifestFile>(manifest.files,
                                                                "an array of manifest files",
                                                                manifest_file_reader);
                           }},
                      }));
    if (!status) {
        return fail(std::move(status.error()));
    }
    return manifest;
}

}  // namespace tembry

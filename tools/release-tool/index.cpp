// index and index-message: the signed update index of an archive, or the bytes to sign.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "document_signer.hpp"
#include "shared.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release-format/plain_name.hpp"
#include "tembry/release-packing/release_documents.hpp"
#include "tembry/release/download.hpp"
#include "tembry/release/update_index.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

namespace {

// make_index, or (mode message) the bytes the index's signature covers into `out`.
Result<Index> write_index(const IndexOptions& options, SigningMode mode) {
    if (auto checked = check_version(options.version); !checked) {
        return fail(std::move(checked.error()));
    }
    if (!is_plain_name(options.channel)) {
        return fail("channel " + quoted_text(options.channel) + " is not a plain name",
                    ErrorKind::invalid_data);
    }
    const std::string archive_name = options.archive_name.value_or(
        path_utf8(options.archive.filename()).value_or(path_text(options.archive.filename())));
    if (!is_plain_name(archive_name)) {
        return fail("archive name " + quoted_text(archive_name) + " is not a plain name",
                    ErrorKind::invalid_data);
    }
    auto signer = signer_for(options, mode);
    if (!signer) {
        return fail(std::move(signer.error()));
    }
    Index index;
    index.version = options.version;
    index.platform = options.platform;
    index.channel = options.channel;
    index.minimum_version = options.minimum_version.value_or(options.version);
    index.archive = archive_name;

    if (options.after) {
        auto published = read_index_file(*options.after);
        if (!published) {
            return fail(std::move(published.error()));
        }
        if (auto follows = check_follows(index, options.sequence, *published,
                                         "the published index " + path_text(*options.after));
            !follows) {
            return fail(std::move(follows.error()));
        }
        index.sequence = options.sequence.value_or(published->sequence + 1);
    } else if (options.sequence) {
        index.sequence = *options.sequence;
    } else {
        return fail("the index needs a sequence, or the published index to follow",
                    ErrorKind::invalid_data);
    }

    auto digest = file_digest(options.archive, index.size);
    if (!digest) {
        return fail(std::move(digest.error()));
    }
    if (index.size > largest_release_archive) {
        return fail("archive " + path_text(options.archive) + " of " + std::to_string(index.size) +
                        " bytes is larger than the " + std::to_string(largest_release_archive) +
                        " bytes a launcher downloads",
                    ErrorKind::invalid_data);
    }
    index.sha256 = hex_encode(*digest);

    if (options.notes) {
        // The notes are read by the launcher's own index reader, so a note it would refuse is
        // refused here.
        const auto& path = *options.notes;
        const auto context = [&] { return "read release notes " + path_text(path); };
        auto text = with_context(platform::read_file(path), context);
        if (!text) {
            return fail(std::move(text.error()));
        }
        nlohmann::json document = nlohmann::json::parse(packing::index_json(index));
        try {
            document["notes"] = nlohmann::json::parse(*text);
        } catch (const nlohmann::json::exception& e) {
            return fail(Error::message(e.what(), ErrorKind::invalid_data).context(context()));
        }
        if (!document["notes"].is_array()) {
            return fail(Error::message("the notes are not a JSON array", ErrorKind::invalid_data)
                            .context(context()));
        }
        auto read = with_context(read_index(as_bytes(document.dump())), context);
        if (!read) {
            return fail(std::move(read.error()));
        }
        index = std::move(*read);
    }

    std::string message;
    auto envelope = signer->envelope(edition.index_domain, packing::index_json(index), &message);
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    if (envelope->size() > largest_update_index) {
        // What the same index takes without its notes tells how much room the notes have.
        Index bare = index;
        bare.notes.clear();
        auto without_notes = DocumentSigner::of({}, options.key_id, {}, {}, SigningMode::message)
                                 ->envelope(edition.index_domain, packing::index_json(bare));
        if (!without_notes) {
            return fail(std::move(without_notes.error()));
        }
        const std::size_t room =
            largest_update_index - std::min(largest_update_index, without_notes->size());
        return fail("the signed index of " + std::to_string(envelope->size()) +
                        " bytes is larger than the " + std::to_string(largest_update_index) +
                        " bytes a launcher reads; its release notes take " +
                        std::to_string(envelope->size() -
                                       std::min(envelope->size(), without_notes->size())) +
                        " of them and at most " + std::to_string(room) +
                        " fit: shorten the notes or leave out older ones",
                    ErrorKind::invalid_data);
    }
    if (signer->message_only()) {
        envelope = std::move(message);
    }
    if (auto written = write_output(options.out, *envelope, options.force); !written) {
        return fail(std::move(written.error()));
    }
    return index;
}

}  // namespace

Result<Index> make_index(const IndexOptions& options) {
    return write_index(options, SigningMode::sign);
}

Result<Index> index_message(const IndexOptions& options) {
    return write_index(options, SigningMode::message);
}

}  // namespace tembry::release_tool

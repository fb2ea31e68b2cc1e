// index and index-message: the signed update index of an archive, or the bytes to sign.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <variant>

#include "document_signer.hpp"
#include "shared.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release-format/plain_name.hpp"
#include "tembry/release-format/version.hpp"
#include "tembry/release-packing/release_documents.hpp"
#include "tembry/release/download.hpp"
#include "tembry/release/update_index.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

namespace {

std::string joined_channels() {
    std::string out;
    for (const auto channel : edition.channels) {
        // The separator goes in front of a name once there is text before it, so "a" and "b" give
        // "a, b" with nothing trailing.
        out += (out.empty() ? "" : ", ") + std::string(channel);
    }
    return out;
}

// The index live on the service, checked as every generation (or this program's keys) checks it;
// none when the service has no index for the channel.
Result<std::optional<Index>> live_index(const LiveService& live,
                                        const LauncherGenerations& launchers) {
    const auto context = [&] { return "fetch the update index of " + live.service; };
    auto requested = with_context(request_update_index(live.service, live.access_token), context);
    if (!requested) {
        return fail(std::move(requested.error()));
    }
    // No index yet is a success with an empty optional, not an error: write_index then falls back
    // on the `after` file or on the sequence given.
    if (std::holds_alternative<UpdateIndexAnswer::NotFound>(*requested)) {
        return std::optional<Index>();
    }
    // With NotFound handled above, an answer that holds no body is reported as a refused token.
    const auto* body = std::get_if<std::string>(&*requested);
    if (body == nullptr) {
        return fail(Error::message("the service refused the access token (401 or 403)",
                                   ErrorKind::invalid_data)
                        .context(context()));
    }
    // A live index that fails these checks stops the command, so the next sequence is not derived
    // from a document the launchers' keys do not accept.
    auto index = read_index_for_every_generation(*body, 0, given_or_built_in(launchers));
    if (!index) {
        return fail(std::move(index.error()).context("check the index live on " + live.service));
    }
    return std::optional<Index>(std::move(*index));
}

// make_index, or (mode message) the bytes the index's signature covers into `out`.
Result<Index> write_index(const IndexOptions& options, SigningMode mode) {
    // The options are checked first, then the signer is made, then the published index is read,
    // and only then is the archive hashed. The output is written at the very end, so a refusal on
    // the way leaves it untouched. `index` is filled step by step, and everything but its notes
    // must be set before the notes are merged, because the merge serialises the whole index.
    if (auto checked = check_version(options.version); !checked) {
        return fail(std::move(checked.error()));
    }
    if (!is_plain_name(options.channel)) {
        return fail("channel " + quoted_text(options.channel) + " is not a plain name",
                    ErrorKind::invalid_data);
    }
    // Without a name in the options the archive's own file name is used, and path_text stands in
    // when that has no UTF-8 form. Either way the result must pass the plain name check below.
    const std::string archive_name = options.archive_name.value_or(
        path_utf8(options.archive.filename()).value_or(path_text(options.archive.filename())));
    if (!is_plain_name(archive_name)) {
        return fail("archive name " + quoted_text(archive_name) + " is not a plain name",
                    ErrorKind::invalid_data);
    }
    // What no launcher takes is refused before anything is signed, by the launcher's own names.
    if (std::ranges::find(edition.channels, options.channel) == edition.channels.end()) {
        return fail("channel " + quoted_text(options.channel) +
                        " is not one a launcher takes: " + joined_channels(),
                    ErrorKind::invalid_data);
    }
    if (options.platform != release_platform) {
        return fail("platform " + quoted_text(options.platform) +
                        " is not the one a launcher takes: " + std::string(release_platform),
                    ErrorKind::invalid_data);
    }
    if (options.minimum_version) {
        auto minimum = parse_release_version(*options.minimum_version);
        if (!minimum) {
            return fail(std::move(minimum.error()).context("--minimum-version"));
        }
        // The second parse is dereferenced without a test because check_version has already
        // accepted options.version. A minimum equal to the version passes, which is also the
        // default set below.
        if (*minimum > *parse_release_version(options.version)) {
            return fail("minimum version " + *options.minimum_version +
                            " is above the release's version " + options.version,
                        ErrorKind::invalid_data);
        }
    }
    // This also settles that the output may be written and, unless only the message is wanted,
    // that the public key fits the key id. A mistake there ends the run before the service is
    // asked or the archive is hashed.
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

    std::optional<Index> published;
    std::string published_name;
    if (options.after) {
        auto read = read_index_file(*options.after);
        if (!read) {
            return fail(std::move(read.error()));
        }
        published = std::move(*read);
        published_name = "the published index " + path_text(*options.after);
    }
    if (options.after_live) {
        auto live = live_index(*options.after_live, options.launchers);
        if (!live) {
            return fail(std::move(live.error()));
        }
        // The higher sequence wins, and on a tie the file's index stays. With the file at 7 and
        // the service at 9, `published` becomes the live index, and without a sequence in the
        // options the new index gets 10.
        if (*live && (!published || (*live)->sequence > published->sequence)) {
            published = std::move(**live);
            published_name = "the index live on " + options.after_live->service;
        }
    }
    if (published) {
        // index.sequence is not set yet at this point, so the wanted sequence is passed on its
        // own; it may be empty, which means one more than the published one.
        if (auto follows = check_follows(index, options.sequence, *published, published_name);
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

    // file_digest also fills index.size, which the limit below reads, so this call has to come
    // first.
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
    if (auto checked = check_archive_version(options.archive, options.version); !checked) {
        return fail(std::move(checked.error()));
    }

    std::size_t notes_file_size = 0;
    if (options.notes) {
        // The notes are read by the launcher's own index reader, so a note it would refuse is
        // refused here.
        const auto& path = *options.notes;
        const auto context = [&] { return "read release notes " + path_text(path); };
        auto text = with_context(platform::read_file(path), context);
        if (!text) {
            return fail(std::move(text.error()));
        }
        notes_file_size = text->size();
        // The notes are put into the JSON of the index so far, and the whole is read back as a
        // launcher would read it. The result replaces `index`, so a field still unset here would
        // go through the reader unset.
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
    // A signature made elsewhere is verified in this call, over the payload built in this run. The
    // payload must equal the one index_message used: if the live index was at 9 then and is at 10
    // now, a derived sequence moves from 10 to 11 and the signature no longer fits. Giving the
    // sequence explicitly keeps it fixed.
    auto envelope = signer->envelope(edition.index_domain, packing::index_json(index), &message);
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    if (envelope->size() > largest_update_index) {
        // What the same index takes without its notes tells how much room the notes have.
        Index bare = index;
        bare.notes.clear();
        // In message mode `of` can fail only on the key id, which signer_for has already accepted,
        // so its result is used without a test.
        auto without_notes = DocumentSigner::of({}, options.key_id, {}, {}, SigningMode::message)
                                 ->envelope(edition.index_domain, packing::index_json(bare));
        if (!without_notes) {
            return fail(std::move(without_notes.error()));
        }
        // The payload is written as a JSON array of byte values, so a byte of notes takes several
        // bytes of the index: the room is told in bytes of the notes file, in the proportion
        // these notes take.
        const std::size_t available =
            largest_update_index - std::min(largest_update_index, without_notes->size());
        const std::size_t taken =
            envelope->size() - std::min(envelope->size(), without_notes->size());
        const std::size_t fitting =
            taken == 0 ? 0
                       : static_cast<std::size_t>(static_cast<double>(notes_file_size) *
                                                  static_cast<double>(available) /
                                                  static_cast<double>(taken));
        return fail("the signed index of " + std::to_string(envelope->size()) +
                        " bytes is larger than the " + std::to_string(largest_update_index) +
                        " bytes a launcher reads; the notes file holds " +
                        std::to_string(notes_file_size) + " bytes and about " +
                        std::to_string(fitting) +
                        " of them fit: shorten the notes or leave out older ones",
                    ErrorKind::invalid_data);
    }
    // Every launcher generation given must take the index and its archive (a message has no
    // signature yet to check).
    if (!signer->message_only()) {
        // The check reads the finished envelope bytes, the same ones written below, and then holds
        // the archive against the final `index`, notes included.
        if (auto checked = for_every_generation(
                options.launchers,
                [&](const ReleaseKeys& keys) -> Status {
                    if (auto read = check_update_index(as_bytes(*envelope), 0, keys); !read) {
                        return fail(std::move(read.error()));
                    }
                    return check_archive_file(options.archive, options.version, index, keys);
                });
            !checked) {
            return fail(std::move(checked.error()));
        }
    }
    // The swap waits until here because the size limit above must be measured on the envelope, not
    // on the bare message.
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

// Sharing write_index with make_index is what lets the signature fit later: the same options,
// archive, notes and published index lead to the same payload in both.
Result<Index> index_message(const IndexOptions& options) {
    return write_index(options, SigningMode::message);
}

}  // namespace tembry::release_tool

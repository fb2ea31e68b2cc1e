/*
 * Fetches the signed update index over HTTPS and accepts it only when its signature, platform,
 * channel, sequence and names pass. fetch_update_index drives the rest: request_update_index
 * yields the body or one of three refusals, and then, under a file lock, the last accepted
 * sequence is read, check_update_index judges the body against it, and the sequence and release
 * notes are recorded. A refused request returns before the lock is opened, and an index that fails
 * a check leaves the recorded sequence and notes as they were.
 */
#include "tembry/release/update_index.hpp"
#include "service_get.hpp"

#include <string>

#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/http/http_client.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/release-format/plain_name.hpp"
#include "tembry/release-format/signed_envelope.hpp"
#include "tembry/release-format/write_atomically.hpp"

namespace tembry {
namespace {

constexpr std::string_view feed_scheme = "https://";

template <class List>
std::string joined(const List& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) {
            out += separator;
        }
        out += item;
    }
    return out;
}

// An unsigned 64-bit decimal number with an optional leading plus sign and nothing else.
Result<std::uint64_t> parse_sequence_number(std::string_view text) {
    // Drops a single plus sign: "+5" gives 5, "++5" fails on the second plus, and a lone "+" is
    // refused as empty.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return fail("cannot parse integer from empty string", ErrorKind::invalid_data);
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return fail("invalid digit found in string", ErrorKind::invalid_data);
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. At
        // value 1844674407370955161 the digit 5 still fits and gives exactly UINT64_MAX, whereas
        // for the digit 6 the bound drops to 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return fail("number too large to fit in target type", ErrorKind::invalid_data);
        }
        value = value * 10 + digit;
    }
    return value;
}

// The highest sequence number accepted on this installation; a missing file stands for 0.
Result<std::uint64_t> read_sequence(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) {
        // Only a missing file counts as 0. Other read errors must be passed on, because with 0 as
        // the last sequence no index would be too old.
        if (is_not_found(text.error())) {
            return 0;
        }
        return fail(std::move(text.error()).context("read " + path_text(path)));
    }
    // The recorded number ends with a newline, which the parser would refuse as an invalid digit,
    // so it is trimmed first.
    return with_context(parse_sequence_number(trim(*text)),
                        [&] { return "parse " + path_text(path); });
}

}  // namespace

Result<Index> check_update_index(std::span<const std::uint8_t> body,
                                 std::uint64_t last_seen_sequence) {
    return check_update_index(body, last_seen_sequence, built_in_release_keys());
}

Result<Index> check_update_index(std::span<const std::uint8_t> body,
                                 std::uint64_t last_seen_sequence, const ReleaseKeys& keys) {
    auto envelope = with_context(read_signed_envelope(body), "decode signed envelope");
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    auto payload = envelope->verify(edition.index_domain, keys);
    if (!payload) {
        return fail(payload.error().to_error().context("verify update index"));
    }
    auto index = with_context(read_index(*payload), "decode signed payload");
    if (!index) {
        return fail(std::move(index.error()));
    }
    if (index->platform != release_platform) {
        return fail("index is for " + index->platform + ", not " + std::string(release_platform),
                    ErrorKind::invalid_data);
    }
    bool channel_accepted = false;
    for (const auto channel : edition.channels) {
        channel_accepted = channel_accepted || index->channel == channel;
    }
    if (!channel_accepted) {
        return fail("index is for channel " + index->channel + ", not one of " +
                        joined(edition.channels, ", "),
                    ErrorKind::invalid_data);
    }
    // An equal sequence passes, so the current index can be fetched again and again: after 7 was
    // seen, 7 and 8 are accepted and 6 is refused.
    if (index->sequence < last_seen_sequence) {
        return fail("index sequence " + std::to_string(index->sequence) +
                        " is older than sequence " + std::to_string(last_seen_sequence) +
                        " seen before",
                    ErrorKind::invalid_data);
    }
    if (!is_plain_name(index->version) || !is_plain_name(index->archive)) {
        return fail("index names version " + index->version + " and archive " + index->archive +
                        ", which are not plain names",
                    ErrorKind::invalid_data);
    }
    return index;
}

// The statuses 401, 403 and 404 come back as values, so that callers can tell them from failures;
// other statuses except 200 become errors.
Result<std::variant<std::string, UpdateIndexAnswer::NotFound, UpdateIndexAnswer::Unauthorized,
                    UpdateIndexAnswer::Forbidden>>
request_update_index(std::string_view feed_address, const SecretString& access_token) {
    if (!feed_address.starts_with(feed_scheme)) {
        return fail(
            "release address " + quoted_text(feed_address) + " is not " + std::string(feed_scheme),
            ErrorKind::invalid_data);
    }
    const std::string url = std::string(feed_address) + std::string(edition.index_path);

    auto answer = get_from_service(url, access_token);
    if (!answer) {
        return fail(std::move(answer.error()));
    }
    switch (answer->status()) {
        case 200:
            break;
        case 401:
            return UpdateIndexAnswer::Unauthorized{};
        case 403:
            return UpdateIndexAnswer::Forbidden{};
        case 404:
            return UpdateIndexAnswer::NotFound{};
        default:
            return fail(url + " answered " + std::to_string(answer->status()));
    }
    auto body =
        with_context(answer->read_body(largest_update_index), [&] { return "read " + url; });
    if (!body) {
        return fail(std::move(body.error()));
    }
    return std::move(*body);
}

Result<UpdateIndexAnswer> fetch_update_index(const std::filesystem::path& install_folder,
                                             std::string_view feed_address,
                                             const SecretString& access_token) {
    auto requested = request_update_index(feed_address, access_token);
    if (!requested) {
        return fail(std::move(requested.error()));
    }
    // A null pointer means that the variant holds one of the three refusals, which are carried
    // over into the answer type one by one.
    const auto* body_text = std::get_if<std::string>(&*requested);
    if (body_text == nullptr) {
        if (std::holds_alternative<UpdateIndexAnswer::NotFound>(*requested)) {
            return UpdateIndexAnswer{UpdateIndexAnswer::NotFound{}};
        }
        if (std::holds_alternative<UpdateIndexAnswer::Unauthorized>(*requested)) {
            return UpdateIndexAnswer{UpdateIndexAnswer::Unauthorized{}};
        }
        // Forbidden is the only alternative left here. One added to the variant later would also
        // end up here unless it gets a test of its own above.
        return UpdateIndexAnswer{UpdateIndexAnswer::Forbidden{}};
    }
    const std::string& body = *body_text;
    const std::string url = std::string(feed_address) + std::string(edition.index_path);

    // Two launchers started together must not write a lower sequence after a higher one: the
    // read, the comparison and the writes happen under one lock.
    const std::string root = path_text(install_folder);
    const auto lock_path = install_folder / names::sequence_lock;
    auto lock = platform::FileLock::open(lock_path);
    if (!lock) {
        return fail(std::move(lock.error()).context("open lock " + path_text(lock_path)));
    }
    if (auto taken = lock->lock(); !taken) {
        return fail(std::move(taken.error()).context("lock the update sequence of " + root));
    }
    const auto sequence_path = install_folder / names::sequence;
    auto seen = read_sequence(sequence_path);
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    auto index = with_context(check_update_index(as_bytes(body), *seen),
                              [&] { return "read update index " + url; });
    if (!index) {
        return fail(std::move(index.error()));
    }

    // An equal sequence is already on disk, so the file is rewritten only for a higher one.
    if (*seen < index->sequence) {
        const std::string text = std::to_string(index->sequence) + "\n";
        // The sequence goes to disk before the notes. If writing the notes then fails, the call
        // fails with the new sequence already recorded, but a retry with the same index still
        // passes the sequence check and writes the notes again.
        if (auto written = write_atomically(sequence_path, as_bytes(text)); !written) {
            return fail(
                std::move(written.error()).context("record the update sequence of " + root));
        }
    }
    // Written for an unchanged sequence too, which restores notes that are absent or were left
    // behind by an earlier failure.
    const std::string notes = write_release_notes(index->notes);
    if (auto written = write_atomically(install_folder / names::release_notes, as_bytes(notes));
        !written) {
        return fail(std::move(written.error()).context("record the release notes of " + root));
    }
    return UpdateIndexAnswer{std::move(*index)};
}

}  // namespace tembry

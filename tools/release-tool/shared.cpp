/*
 * Checks release archives and update indexes, and writes the outputs of commands. An archive goes
 * through its checks in order: size and digest first, then unpacking into a scratch folder, then
 * the signed manifest, and last the optional look at settings and Authenticode signatures. Each
 * step hands back a Status or Result, and the first failure ends the chain. The scratch folder is
 * a local of the checking function, so unpacked files are gone once that function returns, and
 * nothing may keep a path into it. Key checks here take one generation's keys;
 * for_every_generation repeats them for the others.
 */
#include "shared.hpp"

#include <algorithm>
#include <limits>

#include "authenticode.hpp"
#include "program_settings.hpp"
#include "scratch_folder.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/version.hpp"
#include "tembry/release-format/write_atomically.hpp"
#include "tembry/release/download.hpp"
#include "tembry/release/release_check.hpp"
#include "tembry/release/release_manifest.hpp"
#include "tembry/release/unpack.hpp"
#include "tembry/release/update_index.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

namespace {

// 1 MiB (1048576 bytes): file_digest holds one buffer of this size, however large the file is.
constexpr std::size_t hash_chunk = 1 << 20;

// A scratch folder with an empty folder "release" in it, to unpack an archive into and check it;
// both go when the scratch folder does.
Result<ScratchFolder> scratch_with_release_folder() {
    auto scratch = ScratchFolder::create();
    if (!scratch) {
        return scratch;
    }
    // check_archive, check_archive_bytes and check_archive_version build this same path from
    // scratch->path() themselves, so the name has to change in all four places together.
    const fs::path target = scratch->path() / "release";
    if (auto made = platform::create_folder(target); !made) {
        return fail(std::move(made.error()).context("create " + path_text(target)));
    }
    return scratch;
}

}  // namespace

// An empty list becomes a list of one generation, so a loop over the result runs at least once.
// read_index_for_every_generation depends on that: with no generation, its index would never be
// filled.
LauncherGenerations given_or_built_in(const LauncherGenerations& given) {
    return given.empty() ? LauncherGenerations{built_in_release_keys()} : given;
}

// The labels follow position: keys[0] is named online and keys[1] backup, so the order inside
// ReleaseKeys matters. Sixteen hex digits show the first 8 bytes of each key.
std::string generation_name(std::size_t number, const ReleaseKeys& keys) {
    return "launcher generation " + std::to_string(number) + " (online " +
           hex_encode(keys[0].key).substr(0, 16) + "..., backup " +
           hex_encode(keys[1].key).substr(0, 16) + "...)";
}

Result<Index> read_index_for_every_generation(std::string_view bytes,
                                              std::uint64_t last_seen_sequence,
                                              const LauncherGenerations& launchers) {
    // Filled from inside the lambda, because a check passed to for_every_generation can return
    // only a Status. Each generation that accepts the bytes overwrites it, so the index returned
    // is the one read with the last generation's keys.
    std::optional<Index> index;
    if (auto checked = for_every_generation(launchers,
                                            [&](const ReleaseKeys& keys) -> Status {
                                                auto read = check_update_index(
                                                    as_bytes(bytes), last_seen_sequence, keys);
                                                if (!read) {
                                                    return fail(std::move(read.error()));
                                                }
                                                index = std::move(*read);
                                                return {};
                                            });
        !checked) {
        return fail(std::move(checked.error()));
    }
    return std::move(*index);
}

Status check_key_id(const Ed25519PublicKey& key, std::string_view key_id,
                    const LauncherGenerations& launchers) {
    for (const auto& keys : launchers) {
        for (const auto& [id, public_key] : keys) {
            // Only a match under a different id is refused. A key given under its own id passes,
            // and so does a key that belongs to none of these generations.
            if (id != key_id && public_key == key) {
                return fail(
                    "this key is the " + std::string(id) + " key: give --key-id " + std::string(id),
                    ErrorKind::invalid_data);
            }
        }
    }
    return {};
}

Status check_version(std::string_view version) {
    auto parsed = parse_release_version(version);
    if (!parsed) {
        return fail(std::move(parsed.error()));
    }
    return {};
}

Status refuse_existing(const fs::path& path, bool force) {
    // This is an early look: the name can still be taken before the output is written, so
    // write_output without force depends on its own refusal at the move.
    if (!force && platform::entry_kind(path)) {
        return fail(path_text(path) + " exists already: give --force to replace it",
                    ErrorKind::already_exists);
    }
    return {};
}

Status write_output(const fs::path& path, std::string_view bytes, bool force) {
    const auto context = [&] { return "write " + path_text(path); };
    if (force) {
        return with_context(write_atomically(path, as_bytes(bytes)), context);
    }
    // A bare file name has an empty parent path, so "." stands in for it. Staging in the output's
    // own folder keeps the move below within one folder.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    auto staged = with_context(create_staging_file(folder, as_bytes(bytes)), context);
    if (!staged) {
        return fail(std::move(staged.error()));
    }
    // The move itself finds out whether the name is free; a separate test before it would leave a
    // gap in which another file could appear. After any failure the staging file is removed, and
    // the outcome of that removal is ignored so that the move's error is the one reported.
    if (auto moved = platform::move_path(*staged, path); !moved) {
        (void)platform::remove_file(*staged);
        // Refused because the name was taken: an error even when that file is gone by now, since
        // what was there was never this output.
        if (moved.error().kind() == ErrorKind::already_exists) {
            return fail(path_text(path) + " exists already: give --force to replace it",
                        ErrorKind::already_exists);
        }
        return fail(std::move(moved.error()).context(context()));
    }
    // Flushes the folder entry that the move made. If this fails, the caller gets an error
    // although the output already stands under its final name.
    return with_context(platform::flush_folder(folder), context);
}

// The size is counted from the bytes hashed, so digest and size describe the same read. After a
// failed read `size` holds the count so far; after a failed open it is untouched.
Result<Sha256Digest> file_digest(const fs::path& path, std::uint64_t& size) {
    auto file = platform::File::open_for_reading(path);
    if (!file) {
        return fail(std::move(file.error()).context("open " + path_text(path)));
    }
    Sha256 hash;
    std::vector<std::uint8_t> buffer(hash_chunk);
    size = 0;
    for (;;) {
        auto read = file->read_some(buffer);
        if (!read) {
            return fail(std::move(read.error()).context("read " + path_text(path)));
        }
        // A read of zero bytes is the end of the file, so an empty file gives the digest of no
        // bytes and size 0.
        if (*read == 0) {
            return hash.finish();
        }
        size += *read;
        hash.update(std::span(buffer).first(*read));
    }
}

// The two checks are independent, and with neither asked for nothing is read. The settings check
// looks at the launcher program alone; `files` matters only to the signature check, which skips
// names that are not Windows code.
Status inspect_release(const fs::path& folder, const std::vector<std::string>& files,
                       const InspectOptions& options) {
    if (options.settings) {
        auto expected = read_settings_file(*options.settings);
        if (!expected) {
            return fail(std::move(expected.error()));
        }
        const fs::path launcher = folder / names::launcher_program;
        auto program = platform::read_file(launcher);
        if (!program) {
            return fail(std::move(program.error()).context("read " + path_text(launcher)));
        }
        if (auto checked = check_program_settings(*program, names::launcher_program, *expected,
                                                  path_text(*options.settings));
            !checked) {
            return checked;
        }
    }
    if (options.require_signed) {
        for (const auto& file : files) {
            if (!is_windows_code(file)) {
                continue;
            }
            if (auto checked = check_authenticode(folder / utf8_path(file).value(), file,
                                                  options.signing_ca, options.timestamp_ca);
                !checked) {
                return checked;
            }
        }
    }
    return {};
}

Status check_archive(const fs::path& archive, std::string_view version, const ReleaseKeys& keys,
                     const InspectOptions& inspect) {
    auto scratch = scratch_with_release_folder();
    if (!scratch) {
        return fail(std::move(scratch.error()));
    }
    const fs::path target = scratch->path() / "release";
    if (auto unpacked = unpack_release_archive(archive, target, version); !unpacked) {
        return unpacked;
    }
    // Comes before any inspection, so settings and Authenticode signatures are looked at only in a
    // release that has passed against its signed manifest.
    if (auto checked = check_release(target, version, keys); !checked) {
        return checked;
    }
    // The manifest is read again below just to list the paths to inspect, so without an inspection
    // that work is skipped.
    if (!inspect.settings && !inspect.require_signed) {
        return {};
    }
    auto manifest = read_release_manifest(target, keys);
    if (!manifest) {
        return fail(std::move(manifest.error()));
    }
    std::vector<std::string> files;
    for (const auto& [path, digest] : manifest->files) {
        files.push_back(path);
    }
    return inspect_release(target, files, inspect);
}

Status check_archive_file(const fs::path& path, std::string_view version,
                          const std::optional<Index>& index, const ReleaseKeys& keys,
                          const InspectOptions& inspect) {
    std::uint64_t size = 0;
    // The file is read to its end before its size is judged, since the size comes from the same
    // pass as the digest.
    auto digest = file_digest(path, size);
    if (!digest) {
        return fail(std::move(digest.error()));
    }
    if (size > largest_release_archive) {
        return fail("the archive of " + std::to_string(size) + " bytes is larger than the " +
                        std::to_string(largest_release_archive) + " bytes a launcher downloads",
                    ErrorKind::invalid_data);
    }
    // The index holds the digest as text, so it is compared with the form hex_encode writes.
    // Without an index, only the size limit stands before unpacking.
    if (index && (size != index->size || hex_encode(*digest) != index->sha256)) {
        return fail("the archive does not match the size and digest in the signed update index",
                    ErrorKind::invalid_data);
    }
    return check_archive(path, version, keys, inspect);
}

Status check_archive_bytes(const fs::path& name, std::span<const std::uint8_t> bytes,
                           std::string_view version, const Index& index, const ReleaseKeys& keys) {
    if (bytes.size() > largest_release_archive) {
        return fail("the archive of " + std::to_string(bytes.size()) +
                        " bytes is larger than the " + std::to_string(largest_release_archive) +
                        " bytes a launcher downloads",
                    ErrorKind::invalid_data);
    }
    // The digest is taken over the same memory that is unpacked below, so the bytes compared are
    // the bytes checked, whatever happens to a file of that name meanwhile.
    if (bytes.size() != index.size || hex_encode(sha256(bytes)) != index.sha256) {
        return fail("the archive does not match the size and digest in the signed update index",
                    ErrorKind::invalid_data);
    }
    auto scratch = scratch_with_release_folder();
    if (!scratch) {
        return fail(std::move(scratch.error()));
    }
    const fs::path target = scratch->path() / "release";
    if (auto unpacked = unpack_release_archive(name, bytes, target, version); !unpacked) {
        return unpacked;
    }
    return check_release(target, version, keys);
}

// Takes no keys: the manifest is decoded straight from the envelope's payload. Any failure after
// the scratch folder is made, from unpacking to a different version, is reported under the same
// "is not release" context.
Status check_archive_version(const fs::path& archive, std::string_view version) {
    const auto context = [&] {
        return "the archive " + path_text(archive) + " is not release " + std::string(version);
    };
    auto scratch = scratch_with_release_folder();
    if (!scratch) {
        return fail(std::move(scratch.error()));
    }
    const fs::path target = scratch->path() / "release";
    if (auto unpacked = unpack_release_archive(archive, target, version); !unpacked) {
        return fail(std::move(unpacked.error()).context(context()));
    }
    auto bytes = platform::read_file(target / names::release_manifest);
    if (!bytes) {
        return fail(std::move(bytes.error()).context(context()));
    }
    auto envelope = read_signed_envelope(as_bytes(*bytes));
    if (!envelope) {
        return fail(std::move(envelope.error()).context(context()));
    }
    auto manifest = read_manifest(envelope->payload);
    if (!manifest) {
        return fail(std::move(manifest.error()).context(context()));
    }
    if (manifest->version != version) {
        return fail(Error::message("its manifest names version " + manifest->version,
                                   ErrorKind::invalid_data)
                        .context(context()));
    }
    return {};
}

Result<Index> read_index_file(const fs::path& path, std::string* bytes) {
    auto content = platform::read_file(path);
    if (!content) {
        return fail(std::move(content.error()).context("read " + path_text(path)));
    }
    auto envelope = with_context(read_signed_envelope(as_bytes(*content)),
                                 [&] { return "decode signed envelope " + path_text(path); });
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    auto index = with_context(read_index(envelope->payload),
                              [&] { return "decode the index in " + path_text(path); });
    // The caller's string is replaced only once the index has decoded; after an error it keeps
    // what it held.
    if (index && bytes != nullptr) {
        *bytes = std::move(*content);
    }
    return index;
}

Result<std::string> read_index_bytes(const fs::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) {
        return fail(std::move(bytes.error()).context("read " + path_text(path)));
    }
    // The limit itself is allowed: an index of exactly largest_update_index bytes passes.
    if (bytes->size() > largest_update_index) {
        return fail("the index of " + std::to_string(bytes->size()) + " bytes is larger than the " +
                        std::to_string(largest_update_index) + " bytes a launcher reads",
                    ErrorKind::invalid_data);
    }
    return bytes;
}

std::string index_summary(const Index& index, std::string_view bytes) {
    // The key id is taken from the envelope, so the bytes are decoded again here. If they do not
    // decode, the line ends in "?" and no error is raised.
    const auto envelope = read_signed_envelope(as_bytes(bytes));
    return "release " + index.version + " for " + index.platform + ", channel " + index.channel +
           ", sequence " + std::to_string(index.sequence) + ", archive " + index.archive + " of " +
           std::to_string(index.size) + " bytes, sha256 " + index.sha256 + ", signed by " +
           (envelope ? envelope->key_id : std::string("?"));
}

Status check_follows(const Index& next, std::optional<std::uint64_t> sequence, const Index& before,
                     const std::string& before_name) {
    // Has to come before the sequence comparison, whose message computes before.sequence + 1: at
    // the maximum that sum would wrap to 0.
    if (before.sequence == std::numeric_limits<std::uint64_t>::max()) {
        return fail(before_name + " has sequence " + std::to_string(before.sequence) +
                        ", the largest there is: no index can come after it",
                    ErrorKind::invalid_data);
    }
    if (next.channel != before.channel) {
        return fail(before_name + " is for channel " + before.channel + ", not " + next.channel,
                    ErrorKind::invalid_data);
    }
    // An equal sequence is refused too. With 41 before, 41 fails and the message names 42 as the
    // next; 42 passes, and so does 50, since gaps are allowed. With no sequence chosen yet, this
    // test is skipped.
    if (sequence && *sequence <= before.sequence) {
        return fail("index sequence " + std::to_string(*sequence) +
                        " does not come after sequence " + std::to_string(before.sequence) +
                        " of " + before_name + ": the next is " +
                        std::to_string(before.sequence + 1),
                    ErrorKind::invalid_data);
    }
    const auto next_version = parse_release_version(next.version);
    const auto before_version = parse_release_version(before.version);
    // Equal versions pass, so the same release can be indexed again under a higher sequence. The
    // versions are compared only when both parse.
    if (next_version && before_version && *next_version < *before_version) {
        return fail("release " + next.version + " is older than release " + before.version +
                        " of " + before_name,
                    ErrorKind::invalid_data);
    }
    return {};
}

}  // namespace tembry::release_tool

/*
 * Packs a release folder into a signed archive, makes the signed index that announces it, verifies
 * both, publishes them into a state folder and tests a running service by downloading from it.
 * Packing and indexing each have one body run in two modes: signing, or writing out just the bytes
 * to be signed. For a signature made elsewhere the message is made first, signed, read back with
 * read_external_signature and passed in with otherwise unchanged inputs, because the signature is
 * verified against freshly built bytes. Failures travel as Result values that gain context on the
 * way up, and each command's final output is written only after its checks have passed.
 */
#include "tembry/release-tool/release_tool.hpp"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <span>
#include <stdexcept>

#include "authenticode.hpp"
#include "program_settings.hpp"
#include "scratch_folder.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/name_case.hpp"
#include "tembry/platform/private_file.hpp"
#include "tembry/release-format/plain_name.hpp"
#include "tembry/release-format/version.hpp"
#include "tembry/release-format/write_atomically.hpp"
#include "tembry/release-packing/release_archive.hpp"
#include "tembry/release-packing/release_documents.hpp"
#include "tembry/release/download.hpp"
#include "tembry/release/release_check.hpp"
#include "tembry/release/release_manifest.hpp"
#include "tembry/release/unpack.hpp"
#include "tembry/release/update_index.hpp"
#include "tembry/signing/signing.hpp"

namespace tembry::release_tool {
namespace {

namespace fs = std::filesystem;

// 1 MiB, the size of the buffer file_digest reads through, so hashing a large archive does not
// need the whole file in memory.
constexpr std::size_t hash_chunk = 1 << 20;
// The longest name Windows holds, in UTF-16 units.
constexpr std::size_t longest_windows_name = 255;

// Only success or the parser's own error is kept. pack_release calls this before version_time,
// which reads digits at fixed positions and relies on the format having been accepted.
Status check_version(std::string_view version) {
    auto parsed = parse_release_version(version);
    if (!parsed) {
        return fail(std::move(parsed.error()));
    }
    return {};
}

// Who signs a document: the key file (opened with its passphrase), or a signature made elsewhere,
// or nobody yet, when the bytes to be signed are wanted.
enum class SigningMode { sign, message };

// Exactly one of three states is set by `of`: a loaded key, a given signature, or message only.
// `envelope` and `public_key` choose their branch by it, and `envelope` dereferences `given_` in
// its last branch without a test, so a new state must be handled there too.
class DocumentSigner {
  public:
    // The mode is looked at before the signature and the key file. In message mode neither is
    // used, which is why write_index can call this with an empty path to measure an envelope. A
    // given signature in turn means the key file is not opened.
    static Result<DocumentSigner> of(const fs::path& key_file, std::string_view key_id,
                                     const std::optional<SecretString>& passphrase,
                                     const std::optional<ExternalSignature>& given,
                                     SigningMode mode) {
        if (key_id != "online" && key_id != "backup") {
            return fail("key id " + quoted_text(key_id) + " is neither online nor backup",
                        ErrorKind::invalid_data);
        }
        DocumentSigner signer;
        signer.key_id_ = std::string(key_id);
        if (mode == SigningMode::message) {
            signer.message_only_ = true;
        } else if (given) {
            signer.given_ = *given;
        } else {
            // A missing passphrase is passed on as a null pointer, which keeps "no passphrase"
            // distinct from an empty one.
            auto key = signing::SigningKey::load_pem(key_file, passphrase ? &*passphrase : nullptr);
            if (!key) {
                return fail(std::move(key.error()));
            }
            signer.key_.emplace(std::move(*key));
        }
        return signer;
    }

    bool message_only() const { return message_only_; }

    // The public key the document verifies with (none when only the message is made).
    Ed25519PublicKey public_key() const {
        // The all-zero value stands for "no key" in message mode; pack_release returns before it
        // would use it.
        return key_ ? key_->public_key() : given_ ? given_->public_key : Ed25519PublicKey{};
    }

    // The envelope's JSON document; with only the message wanted, the envelope carries the
    // longest signature there can be, so that its size is never underestimated, and the message
    // goes to `message`.
    Result<std::string> envelope(std::string_view domain, std::string_view payload,
                                 std::string* message = nullptr) const {
        SignedEnvelope envelope{.domain = std::string(domain),
                                .schema_version = 1,
                                .key_id = key_id_,
                                .payload = {payload.begin(), payload.end()},
                                .signature = {}};
        // The key branch leaves `message` untouched, as does the branch for a given signature.
        // Callers may read `message` only after asking message_only().
        if (key_) {
            auto made = signing::sign_envelope(*key_, key_id_, domain, as_bytes(payload));
            if (!made) {
                return fail(std::move(made.error()));
            }
            return signing::envelope_json(*made);
        }
        if (message_only_) {
            auto bytes = signature_message(envelope);
            if (!bytes) {
                return fail(bytes.error().message(), ErrorKind::invalid_data);
            }
            if (message != nullptr) {
                message->assign(bytes->begin(), bytes->end());
            }
            // The placeholder has the full signature length, so callers can apply the launcher's
            // size limit to this envelope before anyone has signed anything.
            envelope.signature.assign(Ed25519Signature{}.size(), 0xFF);
            return signing::envelope_json(envelope);
        }
        envelope.signature.assign(given_->signature.begin(), given_->signature.end());
        // The given key is entered under both ids because the envelope may carry either one;
        // verification then depends only on the signature and the bytes, not on which id was
        // chosen.
        const ReleaseKeys only{{{"online", given_->public_key}, {"backup", given_->public_key}}};
        if (auto verified = envelope.verify(domain, only); !verified) {
            return fail(verified.error().to_error().context(
                "the signature given does not verify against the public key given: it was made "
                "for other bytes or with another key"));
        }
        return signing::envelope_json(envelope);
    }

  private:
    DocumentSigner() = default;

    std::string key_id_;
    std::optional<signing::SigningKey> key_;
    std::optional<ExternalSignature> given_;
    bool message_only_ = false;
};

// Refuses to go on when the output exists and may not be replaced, before any work is done.
Status refuse_existing(const fs::path& path, bool force) {
    // An entry of any kind counts as existing, folders included. This is the early answer that
    // saves work; the unforced move in write_output still protects a name that gets taken in the
    // meantime.
    if (!force && platform::entry_kind(path)) {
        return fail(path_text(path) + " exists already: give --force to replace it",
                    ErrorKind::already_exists);
    }
    return {};
}

// Writes the output whole (a temporary file, flushed, then renamed into place), replacing an
// existing file only when forced; otherwise an existing name is an already_exists error and the
// file stays as it was.
Status write_output(const fs::path& path, std::string_view bytes, bool force) {
    const auto context = [&] { return "write " + path_text(path); };
    // The forced path may replace what is there and needs no look at the old file. The unforced
    // path below stages first and leaves the decision to the move, so there is no gap between a
    // test and the write.
    if (force) {
        return with_context(write_atomically(path, as_bytes(bytes)), context);
    }
    // The staging file goes into the target's own folder, so the move is a rename within one file
    // system. A bare name such as "out.tar.gz" has no parent path, hence ".".
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    auto staged = with_context(create_staging_file(folder, as_bytes(bytes)), context);
    if (!staged) {
        return fail(std::move(staged.error()));
    }
    if (auto moved = platform::move_path(*staged, path); !moved) {
        (void)platform::remove_file(*staged);
        // A taken name is reported through refuse_existing, so the user reads the same advice
        // about --force whether the file was there at the start or appeared during the work.
        if (moved.error().kind() == ErrorKind::already_exists) {
            return refuse_existing(path, false);
        }
        return fail(std::move(moved.error()).context(context()));
    }
    // The file's bytes were flushed when it was staged; flushing the folder makes the new name
    // itself last through a crash.
    return with_context(platform::flush_folder(folder), context);
}

// Every regular file below the folder (path with "/" → content). Links and other special entries
// are refused: the launcher unpacks files and folders only.
Status collect_files(const fs::path& folder, const std::string& relative,
                     std::map<std::string, std::string>& files) {
    // `relative` was made of names read from the folder, so it is UTF-8.
    const fs::path here = relative.empty() ? folder : folder / utf8_path(relative).value();
    // On the first call `here` is the root. On deeper calls it is rebuilt from the root and
    // `relative`, so the recursion passes down text paths with "/" and no native ones.
    auto names = platform::list_folder(here);
    if (!names) {
        return fail(std::move(names.error()).context("read folder " + path_text(here)));
    }
    for (const auto& name : *names) {
        const fs::path entry = here / name;
        const auto utf8 = path_utf8(name);
        // A backslash is an ordinary character in a file name on Linux but a separator on Windows,
        // where one such name would turn into a path with folders in it.
        if (!utf8 || utf8->find('\\') != std::string::npos) {
            return fail("release entry " + path_text(entry) +
                            " has a name that is not UTF-8 or holds a backslash",
                        ErrorKind::invalid_data);
        }
        const std::string& text = *utf8;
        // For `relative` "bin" and the entry "a.dll" this gives "bin/a.dll". This text is the key
        // in the map and the path the manifest will name, whatever separator the platform uses.
        const std::string path = relative.empty() ? text : relative + "/" + text;
        auto kind = platform::entry_kind(entry);
        if (!kind) {
            return fail(std::move(kind.error()).context("inspect " + path_text(entry)));
        }
        if (*kind == platform::EntryKind::folder) {
            if (auto collected = collect_files(folder, path, files); !collected) {
                return collected;
            }
            continue;
        }
        if (*kind != platform::EntryKind::file) {
            return fail("release entry " + path_text(entry) + " is not a regular file or folder",
                        ErrorKind::invalid_data);
        }
        if (path == names::release_manifest) {
            return fail(path_text(folder) + " holds " + std::string(names::release_manifest) +
                            ", which pack writes itself",
                        ErrorKind::invalid_data);
        }
        // The length is counted in bytes of the whole relative path. It is a different limit from
        // the one check_windows_names sets on each single name in UTF-16 units.
        if (path.size() > longest_release_path) {
            return fail("release file path " + path + " is longer than " +
                            std::to_string(longest_release_path) + " bytes",
                        ErrorKind::invalid_data);
        }
        auto content = platform::read_file(entry);
        if (!content) {
            return fail(std::move(content.error()).context("read " + path_text(entry)));
        }
        // The content is kept in memory because the manifest and the archive are both made from
        // this map. Working from one reading means the digests and the packed bytes cannot differ.
        files.emplace(path, std::move(*content));
        if (files.size() > most_release_files) {
            return fail(path_text(folder) + " holds more than " +
                            std::to_string(most_release_files) + " files",
                        ErrorKind::invalid_data);
        }
    }
    return {};
}

// The path as a message shows it: as it is, or quoted when it holds control characters.
std::string shown_path(std::string_view path) {
    // Only ASCII control characters lead to quoting, so a line break in a file name cannot split a
    // message in two. Bytes of 0x80 and above are left as they are.
    const bool plain = std::ranges::none_of(
        path, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    return plain ? std::string(path) : quoted_text(path);
}

// Whether Windows reserves the name for a device: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9
// and COM or LPT with a superscript one, two or three, in any case, with any extension, and with
// blanks before the extension.
bool is_reserved_on_windows(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    // Blanks are removed after the cut at the dot, since they may stand in between: "nul .txt"
    // gives "nul " and then "nul", which matches after upper-casing.
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    for (char& c : stem) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return true;
    }
    if (!stem.starts_with("COM") && !stem.starts_with("LPT")) {
        return false;
    }
    // The prefix test above guarantees at least three characters, so substr(3) cannot throw; for a
    // bare "LPT" it is empty and nothing matches.
    const std::string_view number = std::string_view(stem).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" ||
           number == "\u00b2" || number == "\u00b3";
}

// The length of a UTF-8 name in UTF-16 units, as Windows counts it.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // The input must be valid UTF-8, as collect_files ensures, for this count to be right. The
        // letter "é" has two bytes and counts 1; an emoji of four bytes counts 2.
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;  // a four-byte character is a surrogate pair
        }
    }
    return units;
}

// Every file name must be one that Windows can hold as it is: a release is unpacked there.
Status check_windows_names(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::pair<std::string, std::string>> folded;  // → (name, file)
    for (const auto& [path, content] : files) {
        const std::string shown = shown_path(path);
        std::size_t start = 0;
        while (start <= path.size()) {
            // The last name has no "/" after it; find then returns npos and min turns that into
            // the path's length. For "bin/a.dll" the names end at 3 and at 9.
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string_view name = std::string_view(path).substr(start, end - start);
            // The two separators are not in this list: "/" has already split the path, and
            // collect_files refuses a backslash.
            const bool bad_character = std::ranges::any_of(name, [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u < 0x20 || u == 0x7F || std::string_view("<>:\"|?*").contains(c);
            });
            if (bad_character) {
                return fail("release file " + shown +
                                " holds a character that Windows does not allow in a name",
                            ErrorKind::invalid_data);
            }
            // This covers the names "." and ".." too, since both end with a dot. Windows would
            // drop the ending and store the file under a name the manifest does not list.
            if (name.ends_with('.') || name.ends_with(' ')) {
                return fail("release file " + shown +
                                " ends a name with a dot or blank, which Windows drops",
                            ErrorKind::invalid_data);
            }
            if (is_reserved_on_windows(name)) {
                return fail("release file " + shown + " uses the name " + std::string(name) +
                                ", which Windows reserves",
                            ErrorKind::invalid_data);
            }
            // Units are compared, not bytes: 200 letters "é" take 400 bytes but only 200 units,
            // and pass.
            if (const auto units = utf16_units(name); units > longest_windows_name) {
                return fail("release file " + shown + " has a name of " + std::to_string(units) +
                                " UTF-16 units, longer than the " +
                                std::to_string(longest_windows_name) + " Windows holds",
                            ErrorKind::invalid_data);
            }
            // The path up to this name, compared without regard to case.
            const std::string up_to = path.substr(0, end);
            // The whole path up to this name is folded, not the name alone, so "a/X" and "b/x" do
            // not clash. Folders are compared as well as files, because each prefix gets its own
            // entry.
            auto upper = platform::upper_case_name(up_to);
            if (!upper) {
                return fail(std::move(upper.error())
                                .context("compare release file " + shown + " without case"));
            }
            // Files sharing a folder meet the same key again with the same spelling, which is no
            // clash. The stored path names the earlier file in the message. A file "Data" next to
            // "data/x" is caught as well, since both fold to the same key.
            const auto [seen, added] = folded.emplace(std::move(*upper), std::pair{up_to, path});
            if (!added && seen->second.first != up_to) {
                return fail("release files " + shown_path(seen->second.second) + " and " + shown +
                                " differ only in case, which Windows does not tell apart",
                            ErrorKind::invalid_data);
            }
            start = end + 1;
        }
    }
    return {};
}

// The checks of what a release holds beyond its manifest, on the release's files in `folder`
// (relative paths with "/").
Status inspect_release(const fs::path& folder, const std::vector<std::string>& files,
                       const InspectOptions& options) {
    // The settings are compared with the launcher program only, read from `folder` as bytes and
    // not run. Without a settings file this part is skipped.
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
            // Other files are passed over, so the signature demand concerns only those
            // is_windows_code picks out by name. The first one that fails ends the check.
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

// Unpacks the archive into a scratch folder and checks it as the launcher does after a download,
// then inspects what it holds.
Status check_archive(const fs::path& archive, std::string_view version, const ReleaseKeys& keys,
                     const InspectOptions& inspect = {}) {
    auto scratch = ScratchFolder::create();
    if (!scratch) {
        return fail(std::move(scratch.error()));
    }
    const fs::path target = scratch->path() / "release";
    if (auto made = platform::create_folder(target); !made) {
        return fail(std::move(made.error()).context("create " + path_text(target)));
    }
    // The order matters: the target folder is made first, the archive is unpacked into it, and
    // check_release then judges the unpacked files against the signed manifest.
    if (auto unpacked = unpack_release_archive(archive, target, version); !unpacked) {
        return unpacked;
    }
    if (auto checked = check_release(target, version, keys); !checked) {
        return checked;
    }
    // The manifest is read a second time only when there is something to inspect. The file list
    // then comes from a manifest read with the keys, after check_release has accepted the folder,
    // and not from a new directory listing.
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

// Size and digest come from the same pass over the file, so the two describe the same bytes.
// `size` is reset first and is meaningful only when the call succeeds.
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
        // A read of zero bytes marks the end of the file. An empty file ends here at once, with
        // size 0 and the digest of no data.
        if (*read == 0) {
            return hash.finish();
        }
        size += *read;
        // Only the part just filled is hashed. A read may return less than the buffer holds, and
        // the rest still contains bytes of an earlier chunk.
        hash.update(std::span(buffer).first(*read));
    }
}

// The index inside an envelope, read without checking its signature (publish leaves that to
// verify and to the launcher).
Result<Index> read_index_file(const fs::path& path, std::string* bytes = nullptr) {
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
    // The raw bytes are handed out only when the index decoded. publish needs them to tell an
    // identical index from a different one with the same sequence.
    if (index && bytes != nullptr) {
        *bytes = std::move(*content);
    }
    return index;
}

// The index file's bytes, refused when a launcher would not read that many.
Result<std::string> read_index_bytes(const fs::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) {
        return fail(std::move(bytes.error()).context("read " + path_text(path)));
    }
    // An index of exactly the limit is accepted. Without this test an index could pass every other
    // check here and still be unreadable for launchers.
    if (bytes->size() > largest_update_index) {
        return fail("the index of " + std::to_string(bytes->size()) + " bytes is larger than the " +
                        std::to_string(largest_update_index) + " bytes a launcher reads",
                    ErrorKind::invalid_data);
    }
    return bytes;
}

// One line on a checked index: what it names and the key that signed it.
std::string index_summary(const Index& index, std::string_view bytes) {
    // The key id is in the envelope and not in the index, so the bytes are decoded once more. A
    // "?" is printed if that fails, so the summary itself has no error path.
    const auto envelope = read_signed_envelope(as_bytes(bytes));
    return "release " + index.version + " for " + index.platform + ", channel " + index.channel +
           ", sequence " + std::to_string(index.sequence) + ", archive " + index.archive + " of " +
           std::to_string(index.size) + " bytes, sha256 " + index.sha256 + ", signed by " +
           (envelope ? envelope->key_id : std::string("?"));
}

// Whether a new index may replace the one before it: the same channel, a higher sequence and a
// version no older. `sequence` is the new one's, when already chosen.
Status check_follows(const Index& next, std::optional<std::uint64_t> sequence, const Index& before,
                     const std::string& before_name) {
    // The channel comes first, because sequences of two different channels say nothing about each
    // other.
    if (next.channel != before.channel) {
        return fail(before_name + " is for channel " + before.channel + ", not " + next.channel,
                    ErrorKind::invalid_data);
    }
    // Equal sequences are refused too: after 7, a new 7 fails and the message proposes 8. An empty
    // `sequence` skips the test, for write_index, which then takes the next number itself.
    if (sequence && *sequence <= before.sequence) {
        return fail("index sequence " + std::to_string(*sequence) +
                        " does not come after sequence " + std::to_string(before.sequence) +
                        " of " + before_name + ": the next is " +
                        std::to_string(before.sequence + 1),
                    ErrorKind::invalid_data);
    }
    const auto next_version = parse_release_version(next.version);
    const auto before_version = parse_release_version(before.version);
    // Versions are compared in parsed form, not as text. An equal version passes, so the same
    // release can be announced again under a higher sequence.
    if (next_version && before_version && *next_version < *before_version) {
        return fail("release " + next.version + " is older than release " + before.version +
                        " of " + before_name,
                    ErrorKind::invalid_data);
    }
    return {};
}

// The archive file against the launcher's limit, the index's size and digest (when there is an
// index), then unpacked and checked against its signed manifest.
Status check_archive_file(const fs::path& path, std::string_view version,
                          const std::optional<Index>& index, const ReleaseKeys& keys,
                          const InspectOptions& inspect = {}) {
    std::uint64_t size = 0;
    auto digest = file_digest(path, size);
    if (!digest) {
        return fail(std::move(digest.error()));
    }
    // The cheap comparisons come before unpacking: first the launcher's size limit, then the
    // index's size and digest. An archive that does not match its index is never unpacked.
    if (size > largest_release_archive) {
        return fail("the archive of " + std::to_string(size) + " bytes is larger than the " +
                        std::to_string(largest_release_archive) + " bytes a launcher downloads",
                    ErrorKind::invalid_data);
    }
    if (index && (size != index->size || hex_encode(*digest) != index->sha256)) {
        return fail("the archive does not match the size and digest in the signed update index",
                    ErrorKind::invalid_data);
    }
    return check_archive(path, version, keys, inspect);
}

// The release version's own moment, its text "%Y.%m.%d.%H%M%S" read as UTC, in seconds since 1970.
std::int64_t version_time(std::string_view version) {
    // Reads a fixed number of digits at a fixed place and does not look at the separators; it is
    // meant for text that check_version has accepted.
    const auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits && i < version.size(); ++i) {
            value = value * 10 + (version[i] - '0');
        }
        return value;
    };
    using namespace std::chrono;
    const year_month_day day{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                             std::chrono::day{static_cast<unsigned>(number(8, 2))}};
    // The positions follow from the format: year at 0, month at 5, day at 8, then hour, minute and
    // second without separators at 11, 13 and 15. "1970.01.02.000130" gives one day plus 90
    // seconds, so 86490.
    const auto moment =
        sys_days{day} + hours{number(11, 2)} + minutes{number(13, 2)} + seconds{number(15, 2)};
    return duration_cast<seconds>(moment.time_since_epoch()).count();
}

// A download whose progress nobody watches.
class NoProgress final : public DownloadProgress {
  public:
    void downloading(std::uint64_t, std::uint64_t) const override {}
    void installing() const override {}
};

}  // namespace

// The private key goes to the file and only the public key is returned, in hex. If the file cannot
// be written, no public key is given out for a key nobody holds. A null `passphrase` is passed on
// as it is.
Result<std::string> keygen(const fs::path& private_key_file, const SecretString* passphrase) {
    const auto key = signing::SigningKey::generate();
    auto pem = key.private_pem(passphrase);
    if (!pem) {
        return fail(std::move(pem.error()));
    }
    if (auto written = platform::write_private_file(private_key_file, as_bytes(pem->reveal()));
        !written) {
        return fail(std::move(written.error()).context("create " + path_text(private_key_file)));
    }
    return hex_encode(key.public_key());
}

namespace {

// The signer of a pack or index command, once its output is known to be free (or forced).
template <class Options>
Result<DocumentSigner> signer_for(const Options& options, SigningMode mode) {
    // The output is looked at before the key is loaded, so a forgotten --force shows up at once.
    // This is a template because the pack and index options share these field names but not a
    // type.
    if (auto refused = refuse_existing(options.out, options.force); !refused) {
        return fail(std::move(refused.error()));
    }
    return DocumentSigner::of(options.key, options.key_id, options.passphrase, options.signature,
                              mode);
}

// pack, or (mode message) the bytes its manifest's signature covers into `out`.
Result<PackSummary> pack_release(const PackOptions& options, SigningMode mode) {
    // The checks run from cheap to costly, and none of them touches `out`. The version must pass
    // first, since the manifest, the archive's paths and its time stamp are made from it.
    if (auto checked = check_version(options.version); !checked) {
        return fail(std::move(checked.error()));
    }
    auto signer = signer_for(options, mode);
    if (!signer) {
        return fail(std::move(signer.error()));
    }
    std::map<std::string, std::string> files;
    if (auto collected = collect_files(options.folder, {}, files); !collected) {
        return fail(std::move(collected.error()));
    }
    // This runs on the complete map, because a clash in case shows only when all paths are known.
    if (auto checked = check_windows_names(files); !checked) {
        return fail(std::move(checked.error()));
    }
    // Both programs must be at the top of the folder under exactly these names, as the lookup uses
    // the full relative path. inspect_release may read the launcher right after this.
    for (const auto program : {names::client_program, names::launcher_program}) {
        if (!files.contains(std::string(program))) {
            return fail(path_text(options.folder) + " holds no " + std::string(program),
                        ErrorKind::invalid_data);
        }
    }
    std::vector<std::string> file_names;
    for (const auto& [path, content] : files) {
        file_names.push_back(path);
    }
    // The inspection looks at the release folder itself, so the later trial check of the packed
    // archive is called without inspection options.
    if (auto inspected = inspect_release(options.folder, file_names, options.inspect); !inspected) {
        return fail(std::move(inspected.error()));
    }
    const std::string manifest =
        packing::manifest_json(packing::manifest_of(options.version, files));
    std::string message;
    auto release_json = signer->envelope(edition.release_domain, manifest, &message);
    if (!release_json) {
        return fail(std::move(release_json.error()));
    }
    // The limit applies in message mode as well, where the placeholder signature has full length.
    // An oversized manifest is thus refused before somebody signs it elsewhere.
    if (release_json->size() > largest_release_manifest) {
        return fail("the signed release.json of " + std::to_string(release_json->size()) +
                        " bytes is larger than the " + std::to_string(largest_release_manifest) +
                        " bytes a launcher reads: pack fewer files or shorter paths",
                    ErrorKind::invalid_data);
    }
    if (signer->message_only()) {
        if (auto written = write_output(options.out, message, options.force); !written) {
            return fail(std::move(written.error()));
        }
        // In this mode the size and digest describe the message just written and not an archive;
        // the file count is the same in both modes.
        return PackSummary{files.size(), message.size(), hex_encode(sha256(message))};
    }
    std::string archive;
    try {
        archive = packing::make_tar_gz(
            packing::release_members(options.version, files, std::move(*release_json)),
            options.source_date_epoch.value_or(version_time(options.version)));
    } catch (const std::exception& e) {
        // The packing code reports trouble by throwing; this turns it into the Result the rest of
        // the tool works with.
        return fail(std::string(e.what()));
    }
    if (archive.size() > largest_release_archive) {
        return fail("the release archive of " + std::to_string(archive.size()) +
                        " bytes is larger than the " + std::to_string(largest_release_archive) +
                        " bytes a launcher downloads",
                    ErrorKind::invalid_data);
    }

    // The launcher's own unpack and check, with this key under both ids, before anything is
    // written: a release it would refuse is never made.
    auto scratch = ScratchFolder::create();
    if (!scratch) {
        return fail(std::move(scratch.error()));
    }
    const fs::path trial = scratch->path() / "release.tar.gz";
    if (auto written = write_output(trial, archive, true); !written) {
        return fail(std::move(written.error()));
    }
    // The public key of this very signer is used, so the trial shows that the archive fits its own
    // signature. Whether launchers carry that key is not tested here.
    const ReleaseKeys own{{{"online", signer->public_key()}, {"backup", signer->public_key()}}};
    if (auto checked = check_archive(trial, options.version, own); !checked) {
        return fail(std::move(checked.error()).context("check the packed release"));
    }
    // The bytes written are those of `archive` in memory, the same ones the trial copy was made
    // from. With force off, a file that has appeared since the first look is still left alone.
    if (auto written = write_output(options.out, archive, options.force); !written) {
        return fail(std::move(written.error()));
    }
    return PackSummary{files.size(), archive.size(), hex_encode(sha256(archive))};
}

// make_index, or (mode message) the bytes the index's signature covers into `out`.
Result<Index> write_index(const IndexOptions& options, SigningMode mode) {
    if (auto checked = check_version(options.version); !checked) {
        return fail(std::move(checked.error()));
    }
    // The channel becomes a folder name under "releases" when the index is published, so it has to
    // be a plain name without any path in it.
    if (!is_plain_name(options.channel)) {
        return fail("channel " + quoted_text(options.channel) + " is not a plain name",
                    ErrorKind::invalid_data);
    }
    // The file's own name is used unless another is given. One that cannot be turned into UTF-8
    // falls back to its display text, and the plain-name test below decides on either.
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

    // With a published index to follow, a given sequence must be higher than its own and a missing
    // one becomes the next: after 41 the new index gets 42. The version and channel are compared
    // in both cases.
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
        // With no index to follow, the number is taken as given and compared with nothing here;
        // publish compares it later with what is on the channel.
        index.sequence = *options.sequence;
    } else {
        return fail("the index needs a sequence, or the published index to follow",
                    ErrorKind::invalid_data);
    }

    // This fills `index.size` through the reference as well as returning the digest, so both
    // fields describe one reading of the archive.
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
        // The index so far is turned into JSON only to place the notes in it. Parsing our own
        // output stands outside the try block, which is there for errors in the notes file.
        nlohmann::json document = nlohmann::json::parse(packing::index_json(index));
        try {
            document["notes"] = nlohmann::json::parse(*text);
        } catch (const nlohmann::json::exception& e) {
            return fail(Error::message(e.what(), ErrorKind::invalid_data).context(context()));
        }
        // Valid JSON of another kind, such as an object or a string, gets this message before the
        // reader sees it.
        if (!document["notes"].is_array()) {
            return fail(Error::message("the notes are not a JSON array", ErrorKind::invalid_data)
                            .context(context()));
        }
        auto read = with_context(read_index(as_bytes(document.dump())), context);
        if (!read) {
            return fail(std::move(read.error()));
        }
        // The whole index is replaced by what the reader returned, so what is signed below is what
        // a launcher would read from it.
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
        // Message mode needs no key, so the measuring works for every way of signing, and the
        // full-length placeholder makes this size comparable with that of the real envelope.
        auto without_notes = DocumentSigner::of({}, options.key_id, {}, {}, SigningMode::message)
                                 ->envelope(edition.index_domain, packing::index_json(bare));
        if (!without_notes) {
            return fail(std::move(without_notes.error()));
        }
        // Both subtractions are capped with min because the sizes are unsigned and would wrap.
        // With a limit of 1000, an envelope of 1200 and 300 without notes, the notes take 900 and
        // 700 fit.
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
    // The size test above needed the full envelope; from here on only the message matters, so it
    // takes the envelope's place and one write serves both modes.
    if (signer->message_only()) {
        envelope = std::move(message);
    }
    if (auto written = write_output(options.out, *envelope, options.force); !written) {
        return fail(std::move(written.error()));
    }
    return index;
}

}  // namespace

Result<PackSummary> pack(const PackOptions& options) {
    return pack_release(options, SigningMode::sign);
}

Result<PackSummary> release_message(const PackOptions& options) {
    return pack_release(options, SigningMode::message);
}

Result<Index> make_index(const IndexOptions& options) {
    return write_index(options, SigningMode::sign);
}

Result<Index> index_message(const IndexOptions& options) {
    return write_index(options, SigningMode::message);
}

// This checks form only. Whether the signature belongs to the document is found out by
// DocumentSigner::envelope, once the bytes it should cover have been built.
Result<ExternalSignature> read_external_signature(const fs::path& signature_file,
                                                  std::string_view public_key_hex) {
    ExternalSignature given;
    auto key = hex_decode(public_key_hex);
    if (!key || key->size() != given.public_key.size()) {
        return fail("the public key " + quoted_text(public_key_hex) + " is not 64 hex digits",
                    ErrorKind::invalid_data);
    }
    std::ranges::copy(*key, given.public_key.begin());
    auto bytes = platform::read_file(signature_file);
    if (!bytes) {
        return fail(
            std::move(bytes.error()).context("read the signature " + path_text(signature_file)));
    }
    // 64 bytes as a signer writes them, or their 128 hex digits.
    std::optional<std::vector<std::uint8_t>> decoded;
    // A file of exactly 64 bytes is always taken as the raw signature and never as hex. Anything
    // else is trimmed and decoded, so 128 digits with a line break at the end, 129 bytes in all,
    // are accepted.
    if (bytes->size() == given.signature.size()) {
        decoded.emplace(bytes->begin(), bytes->end());
    } else {
        decoded = hex_decode(trim(*bytes));
    }
    if (!decoded || decoded->size() != given.signature.size()) {
        return fail("the signature " + path_text(signature_file) +
                        " is neither 64 bytes nor 128 hex digits",
                    ErrorKind::invalid_data);
    }
    std::ranges::copy(*decoded, given.signature.begin());
    return given;
}

Result<ReleaseKeys> parse_release_keys(std::string_view online_hex, std::string_view backup_hex) {
    ReleaseKeys keys{{{"online", {}}, {"backup", {}}}};
    // The numbers are the slots in `keys` set up above, 0 for online and 1 for backup, and must
    // keep that order. The id in the slot also names the faulty key in the message.
    for (auto& [id, hex] : {std::pair{0, online_hex}, std::pair{1, backup_hex}}) {
        auto bytes = hex_decode(hex);
        if (!bytes || bytes->size() != keys[id].key.size()) {
            return fail("the " + std::string(keys[id].id) + " public key " + quoted_text(hex) +
                            " is not 64 hex digits",
                        ErrorKind::invalid_data);
        }
        std::copy(bytes->begin(), bytes->end(), keys[id].key.begin());
    }
    return keys;
}

Result<std::string> verify(const VerifyOptions& options) {
    std::string report;
    std::optional<Index> index;
    // The index goes first because a verified one supplies the version, size and digest the
    // archive is then held against. Either part may be left out; with neither, the report is
    // empty.
    if (options.index) {
        const auto& path = *options.index;
        const auto context = [&] { return "verify index " + path_text(path); };
        auto body = with_context(read_index_bytes(path), context);
        if (!body) {
            return fail(std::move(body.error()));
        }
        auto checked = with_context(
            check_update_index(as_bytes(*body), options.last_seen_sequence, options.keys), context);
        if (!checked) {
            return fail(std::move(checked.error()));
        }
        index = std::move(*checked);
        report += "index " + path_text(path) + ": " + index_summary(*index, *body) + "\n";
    }
    if (options.archive) {
        const auto& path = *options.archive;
        const auto context = [&] { return "verify archive " + path_text(path); };
        // The version in a checked index takes precedence over the one in the options, so an
        // archive cannot be verified under a version its index does not name.
        const std::string version = index ? index->version : options.version.value_or("");
        if (auto checked = with_context(
                check_archive_file(path, version, index, options.keys, options.inspect), context);
            !checked) {
            return fail(std::move(checked.error()));
        }
        report += "archive " + path_text(path) + ": release " + version +
                  ", every file matches its signed manifest";
        // These additions rely on check_archive_file having run with the same inspection options.
        // A failed inspection has already returned, so the report claims only what was checked.
        if (options.inspect.settings) {
            report += ", tembry.exe is a release built with the settings of " +
                      path_text(*options.inspect.settings);
        }
        if (options.inspect.require_signed) {
            report += ", every program and library carries a valid Authenticode signature";
        }
        report += "\n";
    }
    return report;
}

Result<Published> publish(const PublishOptions& options) {
    const auto index_context = [&] { return "verify index " + path_text(options.index); };
    // The bytes are kept next to the decoded index, because the signed file is published byte for
    // byte and never written anew from its fields.
    auto index_bytes = with_context(read_index_bytes(options.index), index_context);
    if (!index_bytes) {
        return fail(std::move(index_bytes.error()));
    }
    // The last seen sequence is passed as 0 here; the comparison with the index already on the
    // channel is left to check_follows below.
    auto index =
        with_context(check_update_index(as_bytes(*index_bytes), 0, options.keys), index_context);
    if (!index) {
        return fail(std::move(index.error()));
    }
    // What is published now decides whether this index may follow it; what cannot be read is
    // never replaced.
    const fs::path channel_folder = options.state / "releases" / index->channel;
    const fs::path published = channel_folder / "index.json";
    auto present = platform::entry_kind(published);
    // Only "not found" means a first publication on this channel. Any other failure stops, as it
    // may hide an index that should have been compared.
    if (!present && !is_not_found(present.error())) {
        return fail(std::move(present.error()).context("inspect " + path_text(published)));
    }
    if (present) {
        std::string previous_bytes;
        auto previous = with_context(read_index_file(published, &previous_bytes), [&] {
            return "read the published index, which is left as it is";
        });
        if (!previous) {
            return fail(std::move(previous.error()));
        }
        // Publishing the same file twice succeeds without writing anything, and the flag in the
        // answer tells the caller so. Equal sequence with different bytes goes on to
        // check_follows, which refuses it.
        if (previous->sequence == index->sequence && previous_bytes == *index_bytes) {
            return Published{std::move(*index), true};
        }
        if (auto follows = check_follows(*index, index->sequence, *previous,
                                         "the index published on channel " + index->channel);
            !follows) {
            return fail(std::move(follows.error()));
        }
    }

    if (auto checked =
            with_context(check_archive_file(options.archive, index->version, *index, options.keys),
                         [&] { return "verify archive " + path_text(options.archive); });
        !checked) {
        return fail(std::move(checked.error()));
    }

    const fs::path files_folder = options.state / "files";
    for (const auto& folder : {files_folder, channel_folder}) {
        if (auto made = platform::create_folders(folder); !made) {
            return fail(std::move(made.error()).context("create " + path_text(folder)));
        }
    }
    // The archive goes first, so that the service never names an archive it cannot serve.
    auto archive = platform::read_file(options.archive);
    if (!archive) {
        return fail(std::move(archive.error()).context("read " + path_text(options.archive)));
    }
    // The file is named after its digest, so archives of different releases lie side by side and
    // an older index keeps pointing at its own. Force is on because the name may exist from an
    // earlier attempt.
    if (auto written = write_output(files_folder / index->sha256, *archive, true); !written) {
        return fail(std::move(written.error()));
    }
    // This write is the step that makes the release visible. If anything before it fails, the
    // channel still names the previous release.
    if (auto written = write_output(published, *index_bytes, true); !written) {
        return fail(std::move(written.error()));
    }
    return Published{std::move(*index), false};
}

namespace {

// A secret's bytes from a source read in pieces, none of them left behind outside the secret.
template <class ReadSome>
Result<SecretString> read_secret(ReadSome read_some) {
    // `read_some` fills the buffer and returns the number of bytes, with 0 for the end. The buffer
    // is the only plain copy made here, and it is wiped on the error path as well as at the end.
    SecretString text;
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        auto read = read_some(std::span(buffer));
        if (!read) {
            sodium_memzero(buffer.data(), buffer.size());
            return fail(std::move(read.error()));
        }
        if (*read == 0) {
            break;
        }
        text.append(std::string_view(reinterpret_cast<const char*>(buffer.data()), *read));
    }
    // sodium_memzero is used because a compiler may drop an ordinary memset on a buffer that is
    // not read again.
    sodium_memzero(buffer.data(), buffer.size());
    return text;
}

Result<SecretString> read_secret_file(const fs::path& path) {
    auto file = platform::File::open_for_reading(path);
    if (!file) {
        return fail(std::move(file.error()));
    }
    // The error carries no context of its own; read_token_file and read_passphrase each add what
    // was being read.
    return read_secret([&](std::span<std::uint8_t> buffer) { return file->read_some(buffer); });
}

}  // namespace

Result<SecretString> read_token_file(const fs::path& path) {
    const auto context = [&] { return "read the access token " + path_text(path); };
    auto text = with_context(read_secret_file(path), context);
    if (!text) {
        return fail(std::move(text.error()));
    }
    // `token` only looks into the bytes `text` holds, so `text` has to stay alive until the
    // returned secret has been made. Trimming lets the file end with a line break.
    const std::string_view token = trim(text->reveal());
    if (token.empty()) {
        return fail(
            Error::message("the file holds no token", ErrorKind::invalid_data).context(context()));
    }
    return SecretString(token);
}

Result<SecretString> read_passphrase(const fs::path& path) {
    const bool from_input = path == "-";
    const auto context = [&] {
        return from_input ? std::string("read the passphrase from the standard input")
                          : "read the passphrase " + path_text(path);
    };
    auto text = with_context(
        from_input ? read_secret([](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
            // fread gives a short count only at the end or on an error. The error flag stays set,
            // so a failure after some bytes is reported by a following call that reads nothing.
            // The input is read to its end although only the first line is used.
            const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), stdin);
            if (read == 0 && std::ferror(stdin)) {
                return fail("the standard input cannot be read", ErrorKind::other);
            }
            return read;
        })
                   : read_secret_file(path),
        context);
    if (!text) {
        return fail(std::move(text.error()));
    }
    // The first line, as a passphrase file or a typed answer holds it.
    std::string_view line = text->reveal().substr(0, text->reveal().find('\n'));
    // Only the line ending is removed, one "\r" at most. Blanks are kept, unlike in a token,
    // because they may belong to the passphrase: "two words \r\n" gives "two words " with its last
    // blank.
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // An empty first line is an error even when later lines hold text, so a key is not protected
    // by an empty passphrase unnoticed.
    if (line.empty()) {
        return fail(
            Error::message("the passphrase is empty", ErrorKind::invalid_data).context(context()));
    }
    return SecretString(line);
}

Result<std::string> check_live(const CheckLiveOptions& options) {
    const std::string& service = options.service;
    auto requested = with_context(request_update_index(service, options.access_token),
                                  [&] { return "fetch the update index of " + service; });
    if (!requested) {
        return fail(std::move(requested.error()));
    }
    // A failed request has returned above. What remains is an answer from the service: either the
    // index's text or one of the refusals, which are told apart for the message, with 403 for
    // whatever is neither of the first two.
    const auto* body = std::get_if<std::string>(&*requested);
    if (body == nullptr) {
        std::string why = std::holds_alternative<UpdateIndexAnswer::NotFound>(*requested)
                              ? "has no update index for the user's channel (404)"
                          : std::holds_alternative<UpdateIndexAnswer::Unauthorized>(*requested)
                              ? "did not accept the access token (401)"
                              : "refuses the release to the user (403)";
        return fail("the service " + service + " " + why, ErrorKind::invalid_data);
    }
    // Unlike verify and publish, this passes no keys from the options. The sequence last seen is
    // passed on, and only an index accepted here decides what is downloaded next.
    auto index = with_context(check_update_index(as_bytes(*body), options.last_seen_sequence),
                              [&] { return "check the update index of " + service; });
    if (!index) {
        return fail(std::move(index.error()));
    }

    // The archive is downloaded, proven, unpacked and checked by the launcher's own road, into a
    // scratch folder standing for an install folder.
    auto scratch = ScratchFolder::create();
    if (!scratch) {
        return fail(std::move(scratch.error()));
    }
    const NoProgress progress;
    // Nothing is installed: the release goes into a folder inside the scratch folder. The checked
    // index is handed over, so the download is for the release it names.
    if (auto downloaded = download_release(scratch->path(), scratch->path() / "release", service,
                                           options.access_token, *index, progress);
        !downloaded) {
        return fail(std::move(downloaded.error()).context("check the live release archive"));
    }
    return "live: " + index_summary(*index, *body) +
           "\narchive: every file matches its signed manifest\n";
}

}  // namespace tembry::release_tool

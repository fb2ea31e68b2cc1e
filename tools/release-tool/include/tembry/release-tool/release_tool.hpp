// What tembry-release does: a new release key pair, a release archive with its signed manifest, the
// signed update index of an archive, the check of both as the launcher makes it, publishing into
// the state folder of the stand-in service, and the check of what a service serves.
//
// Whatever a launcher would refuse is refused here first, by the launcher's own limits and
// checks, and no command replaces a file it writes unless told to (`force`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/signed_envelope.hpp"

namespace tembry::release_tool {

// Writes a new Ed25519 private key (PEM, PKCS #8, encrypted with the passphrase when one is given)
// into a file that must not exist yet and that only its owner may read, and returns the public key
// as the 64 hex digits the build settings take.
Result<std::string> keygen(const std::filesystem::path& private_key_file,
                           const SecretString* passphrase = nullptr);

// A signature made elsewhere (a hardware token, an air-gapped machine) over the bytes that
// release_message or index_message wrote, with the public key it must verify against.
struct ExternalSignature {
    Ed25519Signature signature{};
    Ed25519PublicKey public_key{};
};

// Reads a signature file (its 64 bytes, or 128 hex digits) and the public key's 64 hex digits.
Result<ExternalSignature> read_external_signature(const std::filesystem::path& signature_file,
                                                  std::string_view public_key_hex);

// What is checked inside a release besides its manifest: the launcher program's build settings, and
// the Authenticode signatures of its programs and libraries.
struct InspectOptions {
    // A settings file (NAME=value lines, as the release build takes them): tembry.exe must be a
    // release built with exactly these settings.
    std::optional<std::filesystem::path> settings{};
    // Every .exe and .dll must carry a valid Authenticode signature (osslsigncode verify), against
    // these roots for the signature and its time stamp, or osslsigncode's default roots.
    bool require_signed = false;
    std::optional<std::filesystem::path> signing_ca{};
    std::optional<std::filesystem::path> timestamp_ca{};
};

// The key sets of every launcher generation still in the field, each as its "online" and "backup"
// public keys. A document is made or published only when every generation takes it.
using LauncherGenerations = std::vector<ReleaseKeys>;

// The generations given as "ONLINE,BACKUP" (two times 64 hex digits), or as the name of a file of
// such lines (blank lines and lines starting with # skipped), in the order given.
Result<LauncherGenerations> parse_launcher_generations(const std::vector<std::string>& given);

struct PackOptions {
    std::filesystem::path folder{};  // holds tembry-gui.exe, tembry.exe and any other files
    std::string version{};
    std::filesystem::path key{};  // private key file (PEM)
    std::string key_id = "online";
    std::optional<SecretString> passphrase{};      // of an encrypted key file
    std::optional<ExternalSignature> signature{};  // instead of the key: a signature made elsewhere
    std::filesystem::path out{};                   // the archive written
    bool force = false;                            // replace an existing `out`
    // The members' modification time; the release version's own time (UTC) when not given. The
    // archive's bytes depend on nothing else but the files, the version and the key.
    std::optional<std::int64_t> source_date_epoch{};
    InspectOptions inspect{};
    // Every generation must take the release before it is written; none given: only the key's
    // own check.
    LauncherGenerations launchers{};
};

struct PackSummary {
    std::size_t files = 0;  // release.json not counted
    std::uint64_t size = 0;
    std::string sha256{};
};

// Packs every file of the folder under the release prefix with a release.json listing them all,
// signed for the release domain. The archive is proven with the launcher's own unpack and check
// before it is written, and refused when it or its manifest is larger than a launcher takes.
Result<PackSummary> pack(const PackOptions& options);

// The bytes that the release manifest's signature covers, written to `out` instead of an archive
// (the key is not used): to be signed elsewhere and given back to pack as `signature`. The summary
// gives the message's size and SHA-256.
Result<PackSummary> release_message(const PackOptions& options);

// A service and its access token.
struct LiveService {
    std::string service{};  // the base URL, "https://..."
    SecretString access_token{};
};

struct IndexOptions {
    std::filesystem::path archive{};
    std::string version{};
    // Required unless `after` is given, which makes it the published sequence plus one.
    std::optional<std::uint64_t> sequence{};
    std::filesystem::path key{};
    std::string key_id = "online";
    std::optional<SecretString> passphrase{};      // of an encrypted key file
    std::optional<ExternalSignature> signature{};  // instead of the key: a signature made elsewhere
    std::string channel = "developer";
    std::string platform = "windows-x86_64";
    std::optional<std::string> minimum_version{};  // the version itself when not given
    std::optional<std::filesystem::path> notes{};  // a JSON array of release notes
    std::optional<std::string> archive_name{};     // the archive file's name when not given
    // The index published now: the new one must come after it (a higher sequence, a version no
    // older, the same channel).
    std::optional<std::filesystem::path> after{};
    // The index live on this service, taken as `after` (the later of the two when both are given).
    std::optional<LiveService> after_live{};
    std::filesystem::path out{};
    bool force = false;  // replace an existing `out`
    // Every generation must take the index and its archive before the index is written.
    LauncherGenerations launchers{};
};

// Writes the update index of the archive (its size and digest computed here) signed for the index
// domain, and returns it. Refused before signing: a channel or platform no launcher takes, a
// version other than the archive's own, a minimum version above the version, a sequence past the
// largest. An index larger than a launcher reads is refused, saying how many bytes
// the release notes may take.
Result<Index> make_index(const IndexOptions& options);

// The bytes that the index's signature covers, written to `out` instead of the index (the key is
// not used), after every check make_index makes (its size counted with the longest signature).
Result<Index> index_message(const IndexOptions& options);

// The key table from the hex texts of the "online" and "backup" public keys.
Result<ReleaseKeys> parse_release_keys(std::string_view online_hex, std::string_view backup_hex);

struct VerifyOptions {
    std::optional<std::filesystem::path> index{};
    std::optional<std::filesystem::path> archive{};
    std::optional<std::string>
        version{};  // of the archive; the index's version when an index is given
    std::uint64_t last_seen_sequence = 0;
    // Every generation must take the documents; none given: the keys built into this program.
    LauncherGenerations launchers{};
    InspectOptions inspect{};  // for the archive
};

// Checks the index and/or the archive as the launcher does (envelope, domain, key, platform,
// channel, sequence, plain names; size and digest of the archive against the index; unpack; the
// signed manifest and every file). Returns one line per document checked.
Result<std::string> verify(const VerifyOptions& options);

struct PublishOptions {
    std::filesystem::path state{};  // the stand-in service's state folder
    std::filesystem::path index{};
    std::filesystem::path archive{};
    // Every generation must take both; none given: the keys built into this program.
    LauncherGenerations launchers{};
};

struct Published {
    Index index;
    bool already = false;  // the same index was published before; nothing was written
};

// Copies the archive to files/{sha256} and the index to releases/{channel}/index.json, each through
// a temporary file and a rename, archive first, holding the lock "publish.lock" in the state
// folder from reading the published index to the last write. The archive is read once: the bytes
// proven are the bytes written. Both must verify against the keys, the archive
// must have the index's size and digest, and the index must come after the one published on its
// channel: a higher sequence (the same sequence only with the same bytes, which publishes
// nothing) and a version no older. A published index that cannot be read is never replaced.
Result<Published> publish(const PublishOptions& options);

// An access token kept in a file, without the white space around it; nothing of it stays in memory
// outside the secret.
Result<SecretString> read_token_file(const std::filesystem::path& path);

// The passphrase of an encrypted key: the first line of the file, or for "-" one line of the
// standard input (at a terminal: asked for, and typed without being shown).
Result<SecretString> read_passphrase(const std::filesystem::path& path);

// The passphrase of a new key, read like read_passphrase; asked for twice at a terminal, where the
// two must be the same.
Result<SecretString> read_new_passphrase(const std::filesystem::path& path);

struct CheckLiveOptions {
    std::string service{};  // the service's base URL, "https://..."
    SecretString access_token{};
    std::uint64_t last_seen_sequence = 0;
    // Every generation must take what is live; none given: the keys built into this program.
    LauncherGenerations launchers{};
};

// Fetches the user's update index and the archive it names from the service exactly as a
// launcher does (its requests, limits and checks, for every launcher generation),
// unpacks and checks the release in a scratch folder, and reports what is live: version, sequence,
// archive size and digest, the key that signed the index.
Result<std::string> check_live(const CheckLiveOptions& options);

}  // namespace tembry::release_tool

// keygen, and the public keys and signatures publishers give on the command line.
#include <algorithm>
#include <string>
#include <vector>

#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/private_file.hpp"
#include "tembry/release-tool/release_tool.hpp"
#include "tembry/signing/signing.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

// The private key is on disk before the public key is returned, so a caller never gets a public
// key whose private half was not stored. When writing fails, the new pair is dropped.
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

// Only the form of both values is checked here. Whether the signature matches the key shows later,
// in DocumentSigner::envelope, where the signed bytes are known.
Result<ExternalSignature> read_external_signature(const fs::path& signature_file,
                                                  std::string_view public_key_hex) {
    ExternalSignature given;
    auto key = hex_decode(public_key_hex);
    // The length test protects the copy into the fixed-size array: 64 digits decode to 32 bytes,
    // and anything longer would run past its end.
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
    // The size alone decides, and raw bytes are not trimmed, since a signature may begin or end
    // with a byte that looks like white space. A file of 128 digits and a newline has 129 bytes,
    // so it is trimmed and decoded to 64.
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
    // The ids are set before the loop so that an error can name the key at fault. They are the two
    // ids DocumentSigner::of accepts, in the order the loop's indexes 0 and 1 rely on.
    ReleaseKeys keys{{{"online", {}}, {"backup", {}}}};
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

}  // namespace tembry::release_tool

namespace tembry::release_tool {

namespace {

// One "ONLINE,BACKUP" pair.
Result<ReleaseKeys> parse_generation(std::string_view text) {
    // The first comma splits the pair. A second one stays in the backup half, which then fails as
    // hex, and a comma at the very end leaves an empty half that is refused for its length.
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return fail("launcher keys " + quoted_text(text) +
                        " are not ONLINE,BACKUP (two times 64 hex digits)",
                    ErrorKind::invalid_data);
    }
    return parse_release_keys(trim(text.substr(0, comma)), trim(text.substr(comma + 1)));
}

}  // namespace

// A comma alone tells a pair from a file name, so a file whose name contains one cannot be given
// here. The first bad item ends the whole call with no generations returned, and a pair given
// twice is kept twice.
Result<LauncherGenerations> parse_launcher_generations(const std::vector<std::string>& given) {
    LauncherGenerations generations;
    for (const auto& item : given) {
        if (item.find(',') != std::string::npos) {
            auto keys = parse_generation(item);
            if (!keys) {
                return fail(std::move(keys.error()));
            }
            generations.push_back(*keys);
            continue;
        }
        // Not a pair: the name of a file of pairs, one a line.
        auto path = utf8_path(item);
        if (!path) {
            return fail("launcher keys " + quoted_text(utf8_lossy(item)) +
                            " are neither ONLINE,BACKUP nor a file name",
                        ErrorKind::invalid_data);
        }
        auto text = platform::read_file(*path);
        if (!text) {
            return fail(std::move(text.error()).context("read the launcher keys " + item));
        }
        std::size_t start = 0;
        std::size_t line_number = 0;
        while (start < text->size()) {
            // On a last line without a newline find returns npos, which min turns into the text's
            // size. For "a\nb" the ends are 1 and 3, and `start` goes from 0 to 2 to 4, which ends
            // the loop.
            const std::size_t end = std::min(text->find('\n', start), text->size());
            const std::string_view line = trim(std::string_view(*text).substr(start, end - start));
            start = end + 1;
            // Counted before blank and comment lines are skipped, so the number in an error is the
            // line's place in the file.
            ++line_number;
            if (line.empty() || line.starts_with('#')) {
                continue;
            }
            auto keys = parse_generation(line);
            if (!keys) {
                return fail(
                    std::move(keys.error()).context(item + " line " + std::to_string(line_number)));
            }
            generations.push_back(*keys);
        }
    }
    return generations;
}

}  // namespace tembry::release_tool

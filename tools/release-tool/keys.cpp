// keygen, and the public keys and signatures publishers give on the command line.
#include <algorithm>

#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/private_file.hpp"
#include "tembry/release-tool/release_tool.hpp"
#include "tembry/signing/signing.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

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

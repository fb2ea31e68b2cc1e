// Signing release documents, for the tests and the release tool. The launcher itself never signs:
// this library is not linked into it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tembry/core/crypto.hpp"
#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/release-format/signed_envelope.hpp"

namespace tembry::signing {

using Ed25519Seed = std::array<std::uint8_t, 32>;

// The PBKDF2 iterations of an encrypted private key written here (OWASP's figure for
// PBKDF2-HMAC-SHA-256); keys written with fewer still open.
inline constexpr int private_key_iterations = 600000;

// An Ed25519 private key; its bytes are wiped when the object goes.
class SigningKey {
  public:
    // The key of RFC 8032 derived from a 32-byte seed.
    static SigningKey from_seed(const Ed25519Seed& seed);
    // A PEM file holding an Ed25519 private key (PKCS #8, as "openssl genpkey -algorithm ED25519"
    // writes it), or an encrypted one ("ENCRYPTED PRIVATE KEY", PKCS #8 with PBES2) with its
    // passphrase; a passphrase given for a plain key is an error. The file is read into wiped
    // memory. Encrypted keys are read through OpenSSL, which the Windows build does not have.
    static Result<SigningKey> load_pem(const std::filesystem::path& path,
                                       const SecretString* passphrase = nullptr);
    // A new key from the system's cryptographic random source.
    static SigningKey generate();

    SigningKey(const SigningKey& other);
    SigningKey& operator=(const SigningKey& other);
    ~SigningKey();

    const Ed25519PublicKey& public_key() const { return public_key_; }
    Ed25519Signature sign(std::span<const std::uint8_t> message) const;
    // The private key as PEM (PKCS #8), the form load_pem reads; encrypted with the passphrase
    // (PBES2: PBKDF2-HMAC-SHA-256 with private_key_iterations, AES-256-CBC) when one is given.
    Result<SecretString> private_pem(const SecretString* passphrase = nullptr) const;

  private:
    SigningKey() = default;

    std::array<std::uint8_t, 64> secret_{};  // libsodium's form: seed, then public key
    Ed25519PublicKey public_key_{};
};

// An envelope of the payload signed with the key under the given key id. Fails only when the
// domain is too long for the signature message.
Result<SignedEnvelope> sign_envelope(const SigningKey& key, std::string_view key_id,
                                     std::string_view domain, std::span<const std::uint8_t> payload,
                                     std::uint16_t schema_version = 1);

// The envelope as the JSON document the launcher reads.
std::string envelope_json(const SignedEnvelope& envelope);

// The private half of the development profile's release key "online" or "backup". An unsupported
// error in builds without the development profile.
Result<SigningKey> development_release_key(std::string_view key_id);

}  // namespace tembry::signing

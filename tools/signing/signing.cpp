#include "tembry/signing/signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "tembry/core/text.hpp"
#include "tembry/platform/files.hpp"
#if TEMBRY_SIGNING_HAS_OPENSSL
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#endif
#if TEMBRY_HAS_DEV_PROFILE
#include "tembry/dev_profile.hpp"
#endif

namespace tembry::signing {

SigningKey SigningKey::from_seed(const Ed25519Seed& seed) {
    if (sodium_init() < 0) {
        std::abort();
    }
    SigningKey key;
    crypto_sign_seed_keypair(key.public_key_.data(), key.secret_.data(), seed.data());
    return key;
}

// The PKCS #8 form of an Ed25519 private key is always these 16 bytes followed by the 32-byte seed:
// SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING seed } }.
constexpr std::array<std::uint8_t, 16> ed25519_pkcs8_prefix{
    0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

namespace {

constexpr std::string_view encrypted_begin = "-----BEGIN ENCRYPTED PRIVATE KEY-----";

#if TEMBRY_SIGNING_HAS_OPENSSL
// OpenSSL asks for the passphrase through this; it gets the secret's bytes, never a copy of ours.
int give_passphrase(char* buffer, int size, int, void* passphrase) {
    const std::string_view text = static_cast<const SecretString*>(passphrase)->reveal();
    if (text.size() > static_cast<std::size_t>(size)) {
        return -1;
    }
    std::copy(text.begin(), text.end(), buffer);
    return static_cast<int>(text.size());
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct InfoFree {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
struct SigFree {
    void operator()(X509_SIG* sig) const { X509_SIG_free(sig); }
};
#endif

// The seed of an encrypted PKCS #8 Ed25519 key.
Result<Ed25519Seed> decrypt_seed([[maybe_unused]] std::string_view pem,
                                 [[maybe_unused]] const SecretString& passphrase) {
#if TEMBRY_SIGNING_HAS_OPENSSL
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(
        bio.get(), nullptr, give_passphrase, const_cast<SecretString*>(&passphrase)));
    if (!key) {
        return fail("the passphrase does not open it, or it holds no key", ErrorKind::invalid_data);
    }
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return fail("it holds a key other than Ed25519", ErrorKind::invalid_data);
    }
    Ed25519Seed seed{};
    std::size_t length = seed.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &length) != 1 ||
        length != seed.size()) {
        sodium_memzero(seed.data(), seed.size());
        return fail("its Ed25519 key cannot be read", ErrorKind::invalid_data);
    }
    return seed;
#else
    return fail("encrypted keys are read on Linux only", ErrorKind::unsupported);
#endif
}

}  // namespace

Result<SigningKey> SigningKey::load_pem(const std::filesystem::path& path,
                                        const SecretString* passphrase) {
    const auto failure = [&](std::string_view what) {
        return fail(std::string(what) + " " + quoted_text(path_text(path)));
    };
    // The key's text is read straight into wiped memory, a piece at a time.
    auto file = platform::File::open_for_reading(path);
    if (!file) {
        return fail(std::move(file.error())
                        .context("cannot open the private key " + quoted_text(path_text(path))));
    }
    SecretString secret_text;
    std::array<std::uint8_t, 1024> piece{};
    for (;;) {
        auto read = file->read_some(piece);
        if (!read) {
            sodium_memzero(piece.data(), piece.size());
            return fail(std::move(read.error())
                            .context("read the private key " + quoted_text(path_text(path))));
        }
        if (*read == 0) {
            break;
        }
        secret_text.append(std::string_view(reinterpret_cast<const char*>(piece.data()), *read));
    }
    sodium_memzero(piece.data(), piece.size());
    const std::string_view text = secret_text.reveal();
    if (text.find(encrypted_begin) != std::string::npos) {
        if (passphrase == nullptr) {
            return fail("the private key " + quoted_text(path_text(path)) +
                            " is encrypted: give its passphrase",
                        ErrorKind::invalid_data);
        }
        auto seed = decrypt_seed(text, *passphrase);
        if (!seed) {
            return fail(
                std::move(seed.error())
                    .context("open the encrypted private key " + quoted_text(path_text(path))));
        }
        SigningKey key = from_seed(*seed);
        sodium_memzero(seed->data(), seed->size());
        return key;
    }
    if (passphrase != nullptr) {
        return fail("the private key " + quoted_text(path_text(path)) +
                        " is not encrypted: leave out its passphrase (or encrypt the key)",
                    ErrorKind::invalid_data);
    }
    constexpr std::string_view begin = "-----BEGIN PRIVATE KEY-----";
    constexpr std::string_view end = "-----END PRIVATE KEY-----";
    const auto first = text.find(begin);
    const auto last = first == std::string::npos ? first : text.find(end, first);
    if (last == std::string::npos) {
        return failure("no Ed25519 private key in");
    }
    const std::string_view body = text.substr(first + begin.size(), last - first - begin.size());
    std::array<std::uint8_t, ed25519_pkcs8_prefix.size() + Ed25519Seed{}.size()> der{};
    std::size_t length = 0;
    const char* body_end = nullptr;
    const bool decoded =
        sodium_base642bin(der.data(), der.size(), body.data(), body.size(), " \t\r\n", &length,
                          &body_end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
        body_end == body.data() + body.size();
    if (!decoded || length != der.size() ||
        !std::equal(ed25519_pkcs8_prefix.begin(), ed25519_pkcs8_prefix.end(), der.begin())) {
        sodium_memzero(der.data(), der.size());
        return failure("no Ed25519 private key in");
    }
    Ed25519Seed seed{};
    std::copy(der.begin() + ed25519_pkcs8_prefix.size(), der.end(), seed.begin());
    sodium_memzero(der.data(), der.size());
    SigningKey key = from_seed(seed);
    sodium_memzero(seed.data(), seed.size());
    return key;
}

SigningKey SigningKey::generate() {
    Ed25519Seed seed{};
    random_bytes(seed);
    SigningKey key = from_seed(seed);
    sodium_memzero(seed.data(), seed.size());
    return key;
}

Result<SecretString> SigningKey::private_pem(const SecretString* passphrase) const {
    if (passphrase != nullptr) {
#if TEMBRY_SIGNING_HAS_OPENSSL
        // PBES2: AES-256-CBC under a key derived by PBKDF2 (HMAC-SHA-256) with a random salt and
        // enough iterations that guessing the passphrase costs; OpenSSL's PEM writer would take
        // its default of 2,048.
        std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(
            EVP_PKEY_ED25519, nullptr, secret_.data(), Ed25519Seed{}.size()));
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, InfoFree> info(key ? EVP_PKEY2PKCS8(key.get())
                                                                : nullptr);
        const std::string_view pass = passphrase->reveal();
        std::unique_ptr<X509_SIG, SigFree> sealed(
            info ? PKCS8_encrypt(-1, EVP_aes_256_cbc(), pass.data(), static_cast<int>(pass.size()),
                                 nullptr, 0, private_key_iterations, info.get())
                 : nullptr);
        std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
        if (!sealed || !bio || PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1) {
            return fail("cannot encrypt the private key", ErrorKind::other);
        }
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        return SecretString(std::string_view(data, static_cast<std::size_t>(size)));
#else
        return fail("encrypted keys are written on Linux only", ErrorKind::unsupported);
#endif
    }
    // The PKCS #8 document of the seed (libsodium keeps the seed in the first half of its secret
    // key), in base64 lines of 64 characters as OpenSSL writes it. Every copy is wiped.
    std::array<std::uint8_t, ed25519_pkcs8_prefix.size() + Ed25519Seed{}.size()> der{};
    std::copy(ed25519_pkcs8_prefix.begin(), ed25519_pkcs8_prefix.end(), der.begin());
    std::copy(secret_.begin(), secret_.begin() + Ed25519Seed{}.size(),
              der.begin() + ed25519_pkcs8_prefix.size());
    std::array<char, sodium_base64_ENCODED_LEN(der.size(), sodium_base64_VARIANT_ORIGINAL)>
        base64{};
    sodium_bin2base64(base64.data(), base64.size(), der.data(), der.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    sodium_memzero(der.data(), der.size());
    const std::string_view encoded(base64.data());
    SecretString pem("-----BEGIN PRIVATE KEY-----\n");
    for (std::size_t at = 0; at < encoded.size(); at += 64) {
        pem.append(encoded.substr(at, 64));
        pem.append("\n");
    }
    pem.append("-----END PRIVATE KEY-----\n");
    sodium_memzero(base64.data(), base64.size());
    return pem;
}

SigningKey::SigningKey(const SigningKey& other) = default;
SigningKey& SigningKey::operator=(const SigningKey& other) = default;

SigningKey::~SigningKey() {
    sodium_memzero(secret_.data(), secret_.size());
}

Ed25519Signature SigningKey::sign(std::span<const std::uint8_t> message) const {
    Ed25519Signature signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
    return signature;
}

Result<SignedEnvelope> sign_envelope(const SigningKey& key, std::string_view key_id,
                                     std::string_view domain, std::span<const std::uint8_t> payload,
                                     std::uint16_t schema_version) {
    SignedEnvelope envelope{
        .domain = std::string(domain),
        .schema_version = schema_version,
        .key_id = std::string(key_id),
        .payload = {payload.begin(), payload.end()},
        .signature = {},
    };
    const auto message = signature_message(envelope);
    if (!message) {
        return fail(message.error().message());
    }
    const Ed25519Signature signature = key.sign(*message);
    envelope.signature.assign(signature.begin(), signature.end());
    return envelope;
}

std::string envelope_json(const SignedEnvelope& envelope) {
    nlohmann::ordered_json json;
    json["domain"] = envelope.domain;
    json["schema_version"] = envelope.schema_version;
    json["key_id"] = envelope.key_id;
    json["payload"] = envelope.payload;
    json["signature"] = envelope.signature;
    return json.dump();
}

Result<SigningKey> development_release_key(std::string_view key_id) {
#if TEMBRY_HAS_DEV_PROFILE
    if (key_id == "online") {
        return SigningKey::load_pem(std::string(dev_profile::release_key_online_pem));
    }
    if (key_id == "backup") {
        return SigningKey::load_pem(std::string(dev_profile::release_key_backup_pem));
    }
    return fail("no development release key " + std::string(key_id));
#else
    return fail("this build has no development release keys: " + std::string(key_id),
                ErrorKind::unsupported);
#endif
}

}  // namespace tembry::signing

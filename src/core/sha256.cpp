/*
 * Computes SHA-256 digests with OpenSSL's EVP interface, piece by piece through a Sha256 object or
 * in one call for bytes already in memory. The object owns one EVP context, which the constructor
 * starts, update feeds and finish reads. A failing OpenSSL call aborts the process, so callers
 * have no error to handle.
 */
#include "tembry/core/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace tembry {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {
// SHA-256 cannot fail on a valid context; a failure here means the library is broken.
void check(int ok) {
    if (ok != 1) {
        std::abort();
    }
}
}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    check(context_->ctx != nullptr);
    check(EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    check(EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes) {
    check(EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->ctx, digest.data(), &length));
    // A finalized context takes no more data until it is initialized again; this lets the same
    // object hash another message.
    check(EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr));
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr));
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tembry

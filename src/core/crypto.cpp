#include "tembry/core/crypto.hpp"

#include <sodium.h>

#include <cstdlib>

namespace tembry {
namespace {

// libsodium must be initialised once before its random source is used; it is thread-safe.
void ensure_sodium() {
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
    ensure_sodium();
    randombytes_buf(out.data(), out.size());
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) {
        return false;
    }
    if (a.empty()) {
        return true;
    }
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_valid_ed25519_public_key(const Ed25519PublicKey& key) {
    ensure_sodium();
    return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool is_ed25519_point(const Ed25519PublicKey& key) {
    ensure_sodium();
    // libsodium has no bare decoder; its point addition decompresses both operands and checks
    // only that they lie on the curve, which is exactly the decoding step.
    std::array<std::uint8_t, 32> sum{};
    return crypto_core_ed25519_add(sum.data(), key.data(), key.data()) == 0;
}

bool verify_ed25519_strict(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                           const Ed25519Signature& signature) {
    ensure_sodium();
    // libsodium's verifier refuses non-canonical S, small-order R and small-order or
    // non-canonical keys, and checks the cofactorless equation.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       key.data()) == 0;
}

}  // namespace tembry

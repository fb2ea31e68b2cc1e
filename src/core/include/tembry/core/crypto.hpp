// Random bytes, constant-time comparison and strict Ed25519 verification, through libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tembry {

// Bytes from the system's cryptographic random source.
void random_bytes(std::span<std::uint8_t> out);

// Compares two byte ranges in time that depends only on their lengths.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// Whether the 32 bytes are a canonical encoding of a point on the curve that may serve as a key
// (not of small order).
bool is_valid_ed25519_public_key(const Ed25519PublicKey& key);

// Whether the 32 bytes decompress to a point of the curve: what decoding a public key means. Says
// nothing about the point's order or encoding; the strict verifier refuses small-order and
// non-canonical keys itself, and accepts a mixed-order key that decodes.
bool is_ed25519_point(const Ed25519PublicKey& key);

// Ed25519 of RFC 8032 (no pre-hash, no context) in its strict form: the scalar half of the
// signature must be canonical, and a small-order R or public key is refused.
bool verify_ed25519_strict(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                           const Ed25519Signature& signature);

}  // namespace tembry

// Signed envelopes: a payload (the bytes of a JSON document) signed by one of the two release keys
// for one purpose (its domain) and schema. The signed bytes bind a fixed prefix, the domain, the
// schema and the payload's digest, so that a payload signed for one purpose is never accepted for
// another. Only verified payload bytes are handed on.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tembry/core/crypto.hpp"
#include "tembry/core/error.hpp"

namespace tembry {

// One entry of a release key table.
struct ReleaseKey {
    std::string_view id;
    Ed25519PublicKey key;
};

// The key table: "online", then "backup"; both are accepted alike.
using ReleaseKeys = std::array<ReleaseKey, 2>;

// The release keys built into the program.
const ReleaseKeys& built_in_release_keys();

// The signature message cannot be built: its domain does not fit the two-byte length.
struct DomainTooLargeError {
    std::size_t length;  // in bytes

    // "envelope domain of {n} bytes exceeds 65535"
    std::string message() const;
};

// Why an envelope was refused. Each variant has its own message; those with a cause (the Ed25519
// errors, the message error) show it after the message in the error chain.
struct EnvelopeError {
    // The table's key for the envelope's key id does not decode as an Ed25519 public key.
    struct KeyInvalid {
        std::string key;
    };
    // The signature does not hold exactly 64 bytes.
    struct SignatureMalformed {
        std::size_t length;  // for the cause's text
    };
    // The signature message cannot be built.
    struct Message {
        DomainTooLargeError cause;
    };
    // The signature does not verify under the named key.
    struct SignatureMismatch {
        std::string key;
    };
    // Another domain, schema or key id than expected.
    struct IdentityMismatch {
        std::string domain;
        std::uint16_t schema;
        std::string key;
        std::string expected;
        std::string first;  // the key table's ids, for the message
        std::string second;
    };

    std::variant<KeyInvalid, SignatureMalformed, Message, SignatureMismatch, IdentityMismatch>
        error;

    // The variant's own message, without its cause.
    std::string message() const;
    // The error value: the cause, if any, under the message (kind invalid_data).
    Error to_error() const;
};

struct SignedEnvelope {
    std::string domain;
    std::uint16_t schema_version = 0;
    std::string key_id;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> signature;

    // The payload once the envelope names the expected domain, schema 1 and a key of the table,
    // and its signature verifies (strict Ed25519) under that key. The bytes are a view of this
    // envelope's payload.
    std::expected<std::span<const std::uint8_t>, EnvelopeError> verify(
        std::string_view expected_domain) const;
    std::expected<std::span<const std::uint8_t>, EnvelopeError> verify(
        std::string_view expected_domain, const ReleaseKeys& keys) const;

    bool operator==(const SignedEnvelope&) const = default;
};

// The bytes a release key signs: "signed-envelope-v1", the domain's length (two bytes,
// big-endian), the domain, the schema version (two bytes, big-endian), the payload's SHA-256.
std::expected<std::vector<std::uint8_t>, DomainTooLargeError> signature_message(
    const SignedEnvelope& envelope);

// Reads an envelope from its JSON document under the strict reading rules.
Result<SignedEnvelope> read_signed_envelope(std::span<const std::uint8_t> document);

}  // namespace tembry

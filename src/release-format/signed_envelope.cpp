/*
 * Reads signed envelopes, rebuilds the bytes their signature covers and checks that signature
 * against a table of two release keys. An envelope comes from read_signed_envelope, which checks
 * only the JSON shape; verify then compares its identity with what the caller expects, calls
 * signature_message and hands out the payload if the signature holds. A refusal travels as an
 * EnvelopeError, whose variant keeps the details until message or to_error turns them into text.
 */
#include "tembry/release-format/signed_envelope.hpp"

#include <algorithm>

#include "tembry/core/sha256.hpp"
#include "tembry/core/strict_json.hpp"
#include "tembry/core/text.hpp"
#include "tembry/settings.hpp"

namespace tembry {

namespace {
constexpr std::string_view message_prefix = "signed-envelope-v1";
constexpr std::uint16_t accepted_schema = 1;

// Merges several lambdas into one visitor for std::visit. A variant alternative without a matching
// lambda does not compile, so a new kind of refusal must be handled in both message and to_error.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The high byte goes first whatever the machine's own byte order: 258 (0x0102) is appended as
// 0x01, 0x02.
void append_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}
}  // namespace

// The table is built on the first call and lives until the program ends, so the reference may be
// kept.
const ReleaseKeys& built_in_release_keys() {
    static const ReleaseKeys keys{{
        {"online", settings::release_key_online},
        {"backup", settings::release_key_backup},
    }};
    return keys;
}

std::string DomainTooLargeError::message() const {
    return "envelope domain of " + std::to_string(length) + " bytes exceeds 65535";
}

std::string EnvelopeError::message() const {
    return std::visit(
        Overloaded{
            [](const KeyInvalid& e) { return "compiled " + e.key + " release key is invalid"; },
            [](const SignatureMalformed&) {
                // std::visit needs the same return type from every lambda, hence the std::string
                // around a bare literal.
                return std::string("envelope signature is malformed");
            },
            [](const Message&) { return std::string("build the envelope signature message"); },
            [](const SignatureMismatch& e) {
                return "envelope signature does not match the " + e.key + " release key";
            },
            [](const IdentityMismatch& e) {
                // The domain and the key id are the envelope's own, unsigned words.
                return "envelope is a " + quoted_excerpt(e.domain) + " schema " +
                       std::to_string(e.schema) + " signed by " + quoted_excerpt(e.key) +
                       ", expected a " + e.expected + " signed by " + e.first + " or " + e.second;
            },
        },
        error);
}

Error EnvelopeError::to_error() const {
    // The Ed25519 library gives no texts of its own; these say what its check found.
    const std::string cause = std::visit(
        Overloaded{
            [](const KeyInvalid&) {
                return std::string("the key bytes are not a point of the Ed25519 curve");
            },
            [](const SignatureMalformed& e) {
                return "an Ed25519 signature has 64 bytes, not " + std::to_string(e.length);
            },
            [](const Message& e) { return e.cause.message(); },
            [](const SignatureMismatch&) {
                return std::string("Ed25519 signature verification failed");
            },
            [](const IdentityMismatch&) { return std::string(); },
        },
        error);
    // An empty cause marks the identity mismatch, the one variant whose own message says
    // everything. Any other variant must give a non-empty cause, or its context layer would be
    // dropped.
    if (cause.empty()) {
        return Error::message(message(), ErrorKind::invalid_data);
    }
    return Error::message(cause, ErrorKind::invalid_data).context(message());
}

std::expected<std::vector<std::uint8_t>, DomainTooLargeError> signature_message(
    const SignedEnvelope& envelope) {
    const std::string& domain = envelope.domain;
    // The length is written in two bytes; a longer domain would be cut by the cast below and the
    // message would state a wrong length.
    if (domain.size() > 0xFFFF) {
        return std::unexpected(DomainTooLargeError{domain.size()});
    }
    const Sha256Digest digest = sha256(envelope.payload);
    std::vector<std::uint8_t> out;
    // A domain of 5 bytes gives 18 + 2 + 5 + 2 + 32 = 59 bytes. The domain is the only part of
    // variable size, and its length stands before it, so two different envelopes cannot share a
    // message by shifting bytes between fields.
    out.reserve(message_prefix.size() + 2 + domain.size() + 2 + digest.size());
    out.insert(out.end(), message_prefix.begin(), message_prefix.end());
    append_u16(out, static_cast<std::uint16_t>(domain.size()));
    out.insert(out.end(), domain.begin(), domain.end());
    append_u16(out, envelope.schema_version);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

std::expected<std::span<const std::uint8_t>, EnvelopeError> SignedEnvelope::verify(
    std::string_view expected_domain) const {
    return verify(expected_domain, built_in_release_keys());
}

std::expected<std::span<const std::uint8_t>, EnvelopeError> SignedEnvelope::verify(
    std::string_view expected_domain, const ReleaseKeys& keys) const {
    // Wraps whichever variant it is given, so that each check below can return its refusal in one
    // line.
    const auto refuse = [](auto variant) { return std::unexpected(EnvelopeError{variant}); };

    const auto entry =
        std::find_if(keys.begin(), keys.end(), [&](const ReleaseKey& k) { return k.id == key_id; });
    // The missing key is tested here because the code below dereferences `entry`. Passing this
    // check also means that `key_id` equals one of the table's ids, so later messages can show it
    // without quoting.
    if (entry == keys.end() || domain != expected_domain || schema_version != accepted_schema) {
        return refuse(EnvelopeError::IdentityMismatch{
            .domain = domain,
            .schema = schema_version,
            .key = key_id,
            .expected = std::string(expected_domain),
            .first = std::string(keys[0].id),
            .second = std::string(keys[1].id),
        });
    }
    if (!is_ed25519_point(entry->key)) {
        return refuse(EnvelopeError::KeyInvalid{key_id});
    }
    // The exact size must be settled before the copy into the fixed array below, which would
    // otherwise run past its end or leave trailing zeros.
    if (signature.size() != std::tuple_size_v<Ed25519Signature>) {
        return refuse(EnvelopeError::SignatureMalformed{signature.size()});
    }
    // The domain already equals `expected_domain`, so this fails only when the caller itself
    // expects a domain of more than 65535 bytes.
    const auto message = signature_message(*this);
    if (!message) {
        return refuse(EnvelopeError::Message{message.error()});
    }
    Ed25519Signature sig{};
    std::copy(signature.begin(), signature.end(), sig.begin());
    if (!verify_ed25519_strict(entry->key, *message, sig)) {
        return refuse(EnvelopeError::SignatureMismatch{key_id});
    }
    // The span points into this envelope's vector: it dangles once the envelope is destroyed or
    // its payload is changed, so callers must keep the envelope alive while they use it.
    return std::span<const std::uint8_t>(payload);
}

// Success says nothing yet about who signed the envelope; the payload should be taken from verify,
// not from the field.
Result<SignedEnvelope> read_signed_envelope(std::span<const std::uint8_t> document) {
    using namespace strict_json;
    SignedEnvelope envelope;
    auto status = read_document(
        document,
        record_reader(
            "an envelope object",
            {
                {"domain", true, [&] { return string_reader(envelope.domain); }},
                {"schema_version", true, [&] { return u16_reader(envelope.schema_version); }},
                {"key_id", true, [&] { return string_reader(envelope.key_id); }},
                {"payload", true, [&] { return bytes_reader(envelope.payload); }},
                {"signature", true, [&] { return bytes_reader(envelope.signature); }},
            }));
    if (!status) {
        return fail(std::move(status.error()));
    }
    return envelope;
}

}  // namespace tembry

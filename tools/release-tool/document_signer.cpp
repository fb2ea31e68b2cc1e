/*
 * Settles once who signs, then wraps a payload in a JSON envelope under that choice. On success
 * `of` leaves one of three states: a key loaded from its PEM file, a signature handed in, or
 * message only. `envelope` branches on that state: it signs the payload, checks the handed-in
 * signature over it, or gives out the bytes to sign beside a filler signature.
 */
#include "document_signer.hpp"

#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"

namespace tembry::release_tool {

Result<DocumentSigner> DocumentSigner::of(const std::filesystem::path& key_file,
                                          std::string_view key_id,
                                          const std::optional<SecretString>& passphrase,
                                          const std::optional<ExternalSignature>& given,
                                          SigningMode mode) {
    if (key_id != "online" && key_id != "backup") {
        return fail("key id " + quoted_text(key_id) + " is neither online nor backup",
                    ErrorKind::invalid_data);
    }
    DocumentSigner signer;
    signer.key_id_ = std::string(key_id);
    // Message mode goes before a given signature, and that before the key file, so the PEM is read
    // only when this signer has to sign. A message-only signer can therefore be made with an empty
    // path.
    if (mode == SigningMode::message) {
        signer.message_only_ = true;
    } else if (given) {
        signer.given_ = *given;
    } else {
        auto key = signing::SigningKey::load_pem(key_file, passphrase ? &*passphrase : nullptr);
        if (!key) {
            return fail(std::move(key.error()));
        }
        signer.key_.emplace(std::move(*key));
    }
    return signer;
}

Result<std::string> DocumentSigner::envelope(std::string_view domain, std::string_view payload,
                                             std::string* message) const {
    SignedEnvelope envelope{.domain = std::string(domain),
                            .schema_version = 1,
                            .key_id = key_id_,
                            .payload = {payload.begin(), payload.end()},
                            .signature = {}};
    if (key_) {
        auto made = signing::sign_envelope(*key_, key_id_, domain, as_bytes(payload));
        if (!made) {
            return fail(std::move(made.error()));
        }
        return signing::envelope_json(*made);
    }
    if (message_only_) {
        auto bytes = signature_message(envelope);
        if (!bytes) {
            return fail(bytes.error().message(), ErrorKind::invalid_data);
        }
        if (message != nullptr) {
            message->assign(bytes->begin(), bytes->end());
        }
        // As a decimal number 0xFF takes three digits where 7 takes one, hence the longest
        // signature.
        envelope.signature.assign(Ed25519Signature{}.size(), 0xFF);
        return signing::envelope_json(envelope);
    }
    envelope.signature.assign(given_->signature.begin(), given_->signature.end());
    // The key stands under both ids so that verify finds it whichever one the envelope names. That
    // launchers know it under this id is checked in signer_for.
    const ReleaseKeys only{{{"online", given_->public_key}, {"backup", given_->public_key}}};
    if (auto verified = envelope.verify(domain, only); !verified) {
        return fail(verified.error().to_error().context(
            "the signature given does not verify against the public key given: it was made "
            "for other bytes or with another key"));
    }
    return signing::envelope_json(envelope);
}

}  // namespace tembry::release_tool

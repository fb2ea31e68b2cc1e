// Who signs a release document: a key file, a signature made elsewhere, or nobody yet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shared.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/signing/signing.hpp"

namespace tembry::release_tool {

// Who signs a document: the key file (opened with its passphrase), or a signature made elsewhere,
// or nobody yet, when the bytes to be signed are wanted.
enum class SigningMode { sign, message };

class DocumentSigner {
  public:
    static Result<DocumentSigner> of(const std::filesystem::path& key_file, std::string_view key_id,
                                     const std::optional<SecretString>& passphrase,
                                     const std::optional<ExternalSignature>& given,
                                     SigningMode mode);

    bool message_only() const { return message_only_; }

    // The public key the document verifies with (none when only the message is made).
    Ed25519PublicKey public_key() const {
        return key_ ? key_->public_key() : given_ ? given_->public_key : Ed25519PublicKey{};
    }

    // The envelope's JSON document; with only the message wanted, the envelope carries the
    // longest signature there can be, so that its size is never underestimated, and the message
    // goes to `message`.
    Result<std::string> envelope(std::string_view domain, std::string_view payload,
                                 std::string* message = nullptr) const;

  private:
    DocumentSigner() = default;

    std::string key_id_;
    std::optional<signing::SigningKey> key_;
    std::optional<ExternalSignature> given_;
    bool message_only_ = false;
};

// The signer of a pack or index command, once its output is known to be free (or forced).
template <class Options>
Result<DocumentSigner> signer_for(const Options& options, SigningMode mode) {
    if (auto refused = refuse_existing(options.out, options.force); !refused) {
        return fail(std::move(refused.error()));
    }
    auto signer = DocumentSigner::of(options.key, options.key_id, options.passphrase,
                                     options.signature, mode);
    if (signer && !signer->message_only()) {
        if (auto checked = check_key_id(signer->public_key(), options.key_id,
                                        given_or_built_in(options.launchers));
            !checked) {
            return fail(std::move(checked.error()));
        }
    }
    return signer;
}

}  // namespace tembry::release_tool

// The user's credential store: generic credentials, each a secret under a unique key (Windows
// Credential Manager: CredReadW, CredWriteW, CredDeleteW with CRED_TYPE_GENERIC; POSIX: the Secret
// Service through libsecret, an item of the default collection). An absent entry is a not_found
// error and nothing else is; every other failure carries the store's own message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"

namespace tembry::platform {

// The Windows store's limits, in UTF-16 code units for the names and in bytes for the secret.
// Callers keep every entry within them, so that an entry is the same on every platform.
inline constexpr std::size_t max_credential_target_length = 32767;
inline constexpr std::size_t max_credential_user_length = 513;
inline constexpr std::size_t max_credential_secret_size = 2560;

// The name of one entry. The target is the key and is composed of the other two as
// "{user}.{service}": Windows addresses the entry by the target alone; the Secret Service by the
// service and user as attributes, with the target as the item's label.
struct CredentialName {
    std::string target;
    std::string service;
    std::string user;
};

// The secret bytes of the entry; a not_found error when there is none.
Result<SecretString> read_credential(const CredentialName& name);

// Creates the entry or replaces the secret of the one with the same name.
Status write_credential(const CredentialName& name, std::string_view secret);

// Deletes the entry; a not_found error when there is none.
Status remove_credential(const CredentialName& name);

// Lets the store get ready for a first call that will come soon, in the background, and returns at
// once: reads nothing and changes nothing, and a store that cannot get ready is left for that call
// to report. Does nothing where the store needs no preparing (Windows).
void prepare_credential_store();

}  // namespace tembry::platform

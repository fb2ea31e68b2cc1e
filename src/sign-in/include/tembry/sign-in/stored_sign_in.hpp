// The stored sign-in: the refresh token of the last sign-in to one service, kept in the user's
// credential store so that later starts sign in without the browser; and the refresh lock, which
// makes the read, the refresh and the rewrite of that token one step across all of the user's
// launcher and uninstaller processes.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/platform/credential_store.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/sign-in/service.hpp"

namespace tembry {

// The entry of one service: a generic credential keyed by the service's base URL, so that the
// production and the staging service each keep their own and a sign-in for one is never offered
// to the other. The token is stored as UTF-16 little-endian code units without a terminator, as
// the Windows store holds text.
class StoredSignIn {
  public:
    explicit StoredSignIn(SignInService service) : service_(std::move(service)) {}

    // The entry's names: service "sign-in/{credential service}", user the base URL, target
    // "{base URL}.{service}", checked against the store's limits.
    Result<platform::CredentialName> open() const;

    // The stored refresh token, or nothing when there is no entry.
    Result<std::optional<SecretString>> read() const;
    // Creates the entry or replaces its token.
    Status write(const SecretString& refresh_token) const;
    // Deletes the entry; an absent entry counts as success.
    Status remove() const;

  private:
    SignInService service_;
};

// Opens "{data folder}/locks/sign-in-refresh.lock", creating the folders and the file as needed,
// and waits for its exclusive lock. Closing the handle releases the lock.
Result<platform::FileLock> lock_sign_in_refresh(const std::filesystem::path& data_folder);

}  // namespace tembry

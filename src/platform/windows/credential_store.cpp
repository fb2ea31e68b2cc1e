// The Windows Credential Manager: one generic credential per entry, addressed by its target name,
// holding the caller's bytes as its blob.
#include "system_error.hpp"
// wincred.h needs windows.h first.
#include <wincred.h>

#include "tembry/platform/credential_store.hpp"

namespace tembry::platform {
namespace {

// The store's own error. Only ERROR_NOT_FOUND means an absent entry; no other code may read as
// one, or a failing store would look empty and a stored sign-in would be thrown away.
Error store_error(DWORD code) {
    Error error = windows::code_error(code);
    if (code != ERROR_NOT_FOUND && error.kind() == ErrorKind::not_found) {
        return Error::system(ErrorKind::other, static_cast<int>(code), windows::system_text(code));
    }
    return error;
}

struct CredentialOwner {
    PCREDENTIALW credential = nullptr;
    CredentialOwner() = default;
    CredentialOwner(const CredentialOwner&) = delete;
    CredentialOwner& operator=(const CredentialOwner&) = delete;
    ~CredentialOwner() {
        if (credential != nullptr) {
            // The blob is the secret: wiped before the store's memory goes back.
            if (credential->CredentialBlob != nullptr) {
                ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
            }
            ::CredFree(credential);
        }
    }
};

}  // namespace

void prepare_credential_store() {
    // The Credential Manager answers its first call as fast as any other.
}

Result<SecretString> read_credential(const CredentialName& name) {
    const std::wstring target = windows::to_wide(name.target);
    CredentialOwner owner;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &owner.credential)) {
        const DWORD code = ::GetLastError();
        owner.credential = nullptr;
        if (code == ERROR_NOT_FOUND) {
            return fail(Error::coded("no credential " + name.target, ErrorKind::not_found,
                                     static_cast<int>(code)));
        }
        return fail(store_error(code));
    }
    const auto* blob = reinterpret_cast<const char*>(owner.credential->CredentialBlob);
    return SecretString(
        std::string_view(blob, blob != nullptr ? owner.credential->CredentialBlobSize : 0));
}

Status write_credential(const CredentialName& name, std::string_view secret) {
    std::wstring target = windows::to_wide(name.target);
    std::wstring user = windows::to_wide(name.user);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    // CredWriteW only reads the blob; its structure is shared with CredReadW's answer.
    credential.CredentialBlob =
        secret.empty() ? nullptr : reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    if (!::CredWriteW(&credential, 0)) {
        return fail(store_error(::GetLastError()));
    }
    return {};
}

Status remove_credential(const CredentialName& name) {
    const std::wstring target = windows::to_wide(name.target);
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_NOT_FOUND) {
            return fail(Error::coded("no credential " + name.target, ErrorKind::not_found,
                                     static_cast<int>(code)));
        }
        return fail(store_error(code));
    }
    return {};
}

}  // namespace tembry::platform

/*
 * Writes bytes to a new file whose access list names only the current user. The user's SID is read
 * from the process token and put into a security descriptor, which goes to the call that creates
 * the file. The bytes are then written and flushed, and after a failure the unfinished file is
 * deleted.
 */
#include "tembry/platform/private_file.hpp"

#include <windows.h>
// The security descriptor language's header needs windows.h first.
#include <sddl.h>

#include <memory>
#include <string>

#include "long_path.hpp"
#include "system_error.hpp"

namespace tembry::platform {
namespace {

// The SID text and the descriptor come from conversions that allocate with LocalAlloc, so
// LocalFree must release them.
struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// A security descriptor whose protected access list grants the current user alone full access:
// nothing is inherited from the folder, so no group or administrator may read the file.
Result<std::unique_ptr<void, LocalFreeDeleter>> owner_only_descriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return fail(windows::last_error());
    }
    const windows::UniqueHandle token_handle(token);
    // The call without a buffer is expected to fail and only stores the size needed. That size
    // covers the SID as well, which user->User.Sid points to inside buffer, so buffer must outlive
    // user.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return fail(windows::last_error());
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* sid_text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &sid_text)) {
        return fail(windows::last_error());
    }
    const std::unique_ptr<void, LocalFreeDeleter> sid_owner(sid_text);
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return fail(windows::last_error());
    }
    return std::unique_ptr<void, LocalFreeDeleter>(descriptor);
}

}  // namespace

Status write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    auto descriptor = owner_only_descriptor();
    if (!descriptor) {
        return fail(std::move(descriptor.error()));
    }
    // The access list is given at creation, so the file is never readable by others, not even
    // briefly.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
    const std::wstring name = windows::system_path(path);
    // CREATE_NEW fails if the path exists, because an existing file would keep its own access
    // list. Share mode 0 stops other opens until the handle is closed.
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail(windows::last_error());
    }
    Status status;
    {
        // This scope closes the handle before the delete below, which would fail with a sharing
        // violation while the file is open without FILE_SHARE_DELETE.
        const windows::UniqueHandle file(handle);
        while (status && !bytes.empty()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
            if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
                status = fail(windows::last_error());
            } else if (written == 0) {
                status = fail(Error::message("failed to write whole buffer"));
            } else {
                bytes = bytes.subspan(written);
            }
        }
        if (status && !::FlushFileBuffers(handle)) {
            status = fail(windows::last_error());
        }
    }
    // A failed create has returned above, so the file deleted here is one this call made.
    if (!status) {
        ::DeleteFileW(name.c_str());
    }
    return status;
}

}  // namespace tembry::platform

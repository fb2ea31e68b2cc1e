// The Win32 sides whose exact system records matter beyond what the portable tests see: the
// credential entry's fields, the registry values' types and the Shell Link's target. They run
// under Wine, which keeps these records as Windows does.
#ifdef _WIN32
#include "system_error.hpp"  // windows.h as the backend includes it
// After windows.h.
#include <objbase.h>
#include <shlobj.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tembry/platform/credential_store.hpp"
#include "tembry/platform/shortcut.hpp"
#include "tembry/platform/user_registry.hpp"
#include "tembry/test/support.hpp"

namespace tembry::platform {
namespace {

std::string unique_name() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
}

// The Windows codes that portable code decides on, as the backend turns them into errors: the kind,
// the code kept, and the system's text with the code. 4551 is the code of a program that Smart App
// Control (or another application control policy) refused to start.
TEST(WindowsErrorCodes, MapOntoTheKindsThatCallersDecideOn) {
    const std::pair<DWORD, ErrorKind> cases[] = {
        {ERROR_FILE_NOT_FOUND, ErrorKind::not_found},
        {ERROR_PATH_NOT_FOUND, ErrorKind::not_found},
        {ERROR_ACCESS_DENIED, ErrorKind::access_denied},
        {ERROR_SHARING_VIOLATION, ErrorKind::in_use},
        {ERROR_ALREADY_EXISTS, ErrorKind::already_exists},
        {4551, ErrorKind::blocked_by_policy},
        {ERROR_TIMEOUT, ErrorKind::timed_out},
        {ERROR_INVALID_PARAMETER, ErrorKind::other},
        {4550, ErrorKind::other},
        {4552, ErrorKind::other},
    };
    for (const auto& [code, kind] : cases) {
        const Error error = windows::code_error(code);
        EXPECT_EQ(error.kind(), kind) << code;
        EXPECT_EQ(error.system_code(), static_cast<int>(code));
        EXPECT_TRUE(error.to_string().ends_with("(os error " + std::to_string(code) + ")"))
            << error.to_string();
    }
}

TEST(WindowsCredentialStore, WritesAGenericEnterpriseEntryWithTheBytesAsItsBlob) {
    const std::string user = "https://" + unique_name() + ".tembry.test";
    const CredentialName name{user + ".sign-in/tembry-developer", "sign-in/tembry-developer", user};
    const std::string secret("t\0o\0k\0", 6);  // UTF-16LE without a terminator
    ASSERT_TRUE(write_credential(name, secret));

    PCREDENTIALW raw = nullptr;
    const std::wstring target(name.target.begin(), name.target.end());
    ASSERT_TRUE(::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw));
    EXPECT_EQ(raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(std::wstring(raw->UserName), std::wstring(user.begin(), user.end()));
    EXPECT_TRUE(raw->TargetAlias == nullptr || *raw->TargetAlias == L'\0');
    EXPECT_EQ(raw->AttributeCount, 0u);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(raw->CredentialBlob), raw->CredentialBlobSize),
        secret);
    ::CredFree(raw);

    auto read = read_credential(name);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->reveal(), secret);
    ASSERT_TRUE(remove_credential(name));
    // Gone: both the read and a second removal say not_found, and nothing else does.
    auto absent = read_credential(name);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(is_not_found(absent.error())) << absent.error().to_string();
    auto removed_again = remove_credential(name);
    ASSERT_FALSE(removed_again);
    EXPECT_TRUE(is_not_found(removed_again.error())) << removed_again.error().to_string();
}

TEST(WindowsUserRegistry, KeepsStringsWithTheirTerminatorAndNumbersAsDwords) {
    const std::string parent = "Software\\tembry-tests\\" + unique_name();
    const std::string subkey = parent + "\\Uninstall\\tembry-developer";
    {
        auto key = RegistryKey::create(subkey);
        ASSERT_TRUE(key) << key.error().to_string();
        ASSERT_TRUE(key->set_string("DisplayName", "first"));
        ASSERT_TRUE(key->set_number("NoModify", 1));
        // Setting a value again keeps its place; data is escaped in the listing only.
        ASSERT_TRUE(key->set_string("DisplayName", "C:\\a b\nc"));
    }
    auto values = read_registry_values(subkey);
    ASSERT_TRUE(values) << values.error().to_string();
    EXPECT_EQ(*values, "REG_SZ DisplayName=C:\\\\a b\\nc\nREG_DWORD NoModify=1\n");

    const std::wstring wide(subkey.begin(), subkey.end());
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, wide.c_str(), L"DisplayName", RRF_RT_ANY, &type,
                             nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, (std::wstring(L"C:\\a b\nc").size() + 1) * sizeof(wchar_t));

    ASSERT_TRUE(delete_registry_tree(parent));
    EXPECT_TRUE(is_not_found(read_registry_values(subkey).error()));
    auto again = delete_registry_tree(parent);
    ASSERT_FALSE(again);
    EXPECT_TRUE(is_not_found(again.error()));
}

TEST(WindowsShortcut, IsAShellLinkWhoseOnlyPropertyIsItsTarget) {
    test::ScratchFolder scratch;
    const auto target = scratch / "Programs" / "tembry.exe";
    test::write_file(target, "program");
    const auto link = scratch / shortcut_file_name("Tembry Developer.lnk");
    ASSERT_TRUE(write_shortcut(link, target, "Tembry Developer"));

    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        IShellLinkW* shell_link = nullptr;
        ASSERT_TRUE(
            SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shell_link))));
        IPersistFile* file = nullptr;
        ASSERT_TRUE(SUCCEEDED(
            shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
        ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
        wchar_t text[MAX_PATH] = {};
        ASSERT_TRUE(SUCCEEDED(shell_link->GetPath(text, MAX_PATH, nullptr, 0)));
        EXPECT_EQ(std::filesystem::path(text), target);
        text[0] = L'\0';
        shell_link->GetArguments(text, MAX_PATH);
        EXPECT_EQ(std::wstring(text), L"");
        file->Release();
        shell_link->Release();
    }
    ::CoUninitialize();
}

}  // namespace
}  // namespace tembry::platform
#endif

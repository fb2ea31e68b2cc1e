// The current user's hive through the registry calls, which report failures as their result
// (not through GetLastError).
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "system_error.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/user_registry.hpp"

namespace tembry::platform {
namespace {

HKEY key_of(std::intptr_t handle) {
    return reinterpret_cast<HKEY>(handle);
}

// Takes the code from the call's own result, so no GetLastError is involved. ERROR_FILE_NOT_FOUND,
// for example, comes out as an error of kind not_found.
Status check(LSTATUS status) {
    if (status != ERROR_SUCCESS) {
        return fail(windows::code_error(static_cast<DWORD>(status)));
    }
    return {};
}

// Shared by set_string and set_number; size counts the bytes of data, not characters.
Status set_value(std::intptr_t handle, std::string_view name, DWORD type, const void* data,
                 DWORD size) {
    const std::wstring wide_name = windows::to_wide(name);
    return check(::RegSetValueExW(key_of(handle), wide_name.c_str(), 0, type,
                                  static_cast<const BYTE*>(data), size));
}

}  // namespace

// Leaves 0 in the source, the value that means no key, so that only one object closes the handle.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), folder_(std::move(other.folder_)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        // The key held so far is closed before the new one takes its place; without this it would
        // stay open until the process ends.
        if (handle_ != 0) {
            ::RegCloseKey(key_of(handle_));
        }
        handle_ = std::exchange(other.handle_, 0);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

RegistryKey::~RegistryKey() {
    if (handle_ != 0) {
        ::RegCloseKey(key_of(handle_));
    }
}

// Opens the key if it is there already and creates it otherwise, together with missing parents.
// The returned object owns the handle and closes it.
Result<RegistryKey> RegistryKey::create(std::string_view subkey) {
    const std::wstring path = windows::to_wide(subkey);
    HKEY key = nullptr;
    const LSTATUS status =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (auto created = check(status); !created) {
        return fail(std::move(created.error()));
    }
    return RegistryKey(reinterpret_cast<std::intptr_t>(key), {});
}

Status RegistryKey::set_string(std::string_view name, std::string_view value) {
    // The data is UTF-16 with its terminating zero, counted in bytes.
    const std::wstring data = windows::to_wide(value);
    // "ab" is two characters and the zero, so 3 * 2 = 6 bytes.
    return set_value(handle_, name, REG_SZ, data.c_str(),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

Status RegistryKey::set_number(std::string_view name, std::uint32_t value) {
    const DWORD data = value;
    return set_value(handle_, name, REG_DWORD, &data, sizeof data);
}

Status delete_registry_tree(std::string_view subkey) {
    // A missing key is ERROR_FILE_NOT_FOUND, which is not_found.
    const std::wstring path = windows::to_wide(subkey);
    return check(::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()));
}

// Gives one line of text for each value directly in the key, subkeys left out. A key without
// values gives an empty string; a failure at any step gives the error and drops the lines
// collected so far.
Result<std::string> read_registry_values(std::string_view subkey) {
    const std::wstring path = windows::to_wide(subkey);
    HKEY opened = nullptr;
    if (auto status = check(::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &opened));
        !status) {
        return fail(std::move(status.error()));
    }
    // Closes the key on every return below.
    const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&::RegCloseKey)> key(
        opened, &::RegCloseKey);
    DWORD max_name = 0;
    DWORD max_data = 0;
    if (auto status =
            check(::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, &max_name, &max_data, nullptr, nullptr));
        !status) {
        return fail(std::move(status.error()));
    }
    std::string out;
    // The longest name is reported in characters without its terminating zero, while the
    // enumeration needs room for it: a longest name of 4 makes a buffer of 5. The data size is in
    // bytes, and the extra two keep the buffer from being empty when max_data is 0.
    std::wstring name(max_name + 1, L'\0');
    std::vector<BYTE> data(max_data + sizeof(wchar_t));
    // Windows gives the values in the order they were first set; only tests and diagnostics
    // read them.
    for (DWORD index = 0;; ++index) {
        // Both sizes go in as the room available and come back as the length used, so they are set
        // again for each value. Otherwise a short value would shrink the room for the next one.
        DWORD name_length = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LSTATUS status = ::RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr,
                                               &type, data.data(), &data_size);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (auto checked = check(status); !checked) {
            return fail(std::move(checked.error()));
        }
        const std::string value_name =
            windows::to_utf8(std::wstring_view(name.data(), name_length));
        if (type == REG_SZ) {
            std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()),
                                   data_size / sizeof(wchar_t));
            // The stored size normally counts the terminating zero, but the registry does not
            // enforce it, so one is removed only if present. For "ab", 6 bytes make 3 characters,
            // then 2.
            if (!text.empty() && text.back() == L'\0') {
                text.remove_suffix(1);
            }
            out += "REG_SZ " + value_name + "=" + one_line_text(windows::to_utf8(text)) + "\n";
        } else if (type == REG_DWORD && data_size == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data.data(), sizeof number);
            out += "REG_DWORD " + value_name + "=" + std::to_string(number) + "\n";
        } else {
            // Other types, and a REG_DWORD whose size is not four bytes, show only the type's
            // number and the name, without the data.
            out += "REG_TYPE_" + std::to_string(type) + " " + value_name + "\n";
        }
    }
    return out;
}

}  // namespace tembry::platform

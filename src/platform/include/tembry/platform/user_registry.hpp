// The current user's registry hive, as far as the launcher uses it: the uninstall entry. On Windows
// these are the HKEY_CURRENT_USER registry calls. Elsewhere a small key store of the project's own
// behaves the same way: one folder per key below "tembry-user-registry" in the APPDATA mapping,
// each holding a file "values" with one line per value in the order the values were first set:
//   "REG_SZ {name}={data}" or "REG_DWORD {name}={decimal}", with "\\" and "\n" escaped in data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry::platform {

class RegistryKey {
  public:
    // Creates the key under the current user's hive, or opens it if it exists, for reading and
    // writing. `subkey` uses "\" between its parts, as Windows does.
    static Result<RegistryKey> create(std::string_view subkey);

    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    // A string value (stored as UTF-16 with a terminating zero on Windows).
    Status set_string(std::string_view name, std::string_view value);
    // A 32-bit number value.
    Status set_number(std::string_view name, std::uint32_t value);

  private:
    explicit RegistryKey(std::intptr_t handle, std::filesystem::path folder)
        : handle_(handle), folder_(std::move(folder)) {}
    std::intptr_t handle_ = 0;      // HKEY on Windows
    std::filesystem::path folder_;  // the key's folder elsewhere
};

// Deletes a key with all its subkeys. A missing key is an error of kind not_found.
Status delete_registry_tree(std::string_view subkey);

// The values of a key as "REG_SZ name=data" / "REG_DWORD name=number" lines in their order, for
// tests and diagnostics.
Result<std::string> read_registry_values(std::string_view subkey);

}  // namespace tembry::platform

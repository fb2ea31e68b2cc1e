#include "tembry/platform/environment.hpp"
#include "system_error.hpp"

namespace tembry::platform {
namespace {

std::optional<std::filesystem::path> variable(const wchar_t* name) {
    std::wstring buffer(260, L'\0');
    for (;;) {
        // The length without the terminator when it fits, else the size needed with it; 0 for an
        // unset or empty variable.
        const DWORD n =
            ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return std::nullopt;
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(std::move(buffer));
        }
        buffer.resize(n);
    }
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::local_app_data:
            return variable(L"LOCALAPPDATA");
        case KnownFolder::app_data:
            return variable(L"APPDATA");
        case KnownFolder::temp:
            return variable(L"TEMP");
    }
    return std::nullopt;
}

}  // namespace tembry::platform

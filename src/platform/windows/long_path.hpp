// The form in which paths go to the wide file calls and come back from them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace tembry::platform::windows {

// Without the system's long-path setting (off by default) the file calls refuse a path of MAX_PATH
// (260) characters or more, and CreateDirectoryW one of 248 or more, even where the file system
// holds it: a deep file that the archive library wrote could then be neither read nor removed.
// The "\\?\" form lifts that limit, so every path given to the system goes through here.
inline constexpr std::size_t long_path_from = 260 - 12;

// An absolute path long enough to meet the limit in the "\\?\" form ("\\?\UNC\server\share\..."
// for a share); any other path as it is. The system takes the long form literally, so it is made
// normal first: '/' becomes '\', and "." and ".." go.
inline std::wstring system_path(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (given.size() < long_path_from) {
        return given;
    }
    std::wstring start = given.substr(0, 4);
    std::ranges::replace(start, L'/', L'\\');
    if (start.starts_with(L"\\\\?\\") || start.starts_with(L"\\\\.\\")) {
        return given;  // already in the long form, or a device
    }
    std::wstring text = path.lexically_normal().native();
    std::ranges::replace(text, L'/', L'\\');
    if (start.starts_with(L"\\\\")) {
        // A share: the separators in front are not kept alike by every normal form.
        return L"\\\\?\\UNC\\" + text.substr(std::min(text.find_first_not_of(L'\\'), text.size()));
    }
    const bool drive_absolute =
        text.size() >= 3 && text[1] == L':' && text[2] == L'\\' &&
        ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
    if (drive_absolute) {
        return L"\\\\?\\" + text;
    }
    return given;  // relative: the system resolves it against the current folder, limit and all
}

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share": the form every other path of
// the program has, so that a path the system gives back compares equal to one built by joining.
inline std::wstring without_long_path_prefix(std::wstring text) {
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view local = L"\\\\?\\";
    if (std::wstring_view(text).starts_with(unc)) {
        return L"\\\\" + text.substr(unc.size());
    }
    if (std::wstring_view(text).starts_with(local)) {
        return text.substr(local.size());
    }
    return text;
}

}  // namespace tembry::platform::windows

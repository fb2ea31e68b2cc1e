#include "system_error.hpp"
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "tembry/platform/system_fonts.hpp"

namespace tembry::platform {
namespace {

// The interface fonts that Windows installs for its scripts, under the fonts folder.
constexpr const wchar_t* japanese[] = {L"meiryo.ttc", L"YuGothM.ttc", L"msgothic.ttc"};
constexpr const wchar_t* korean[] = {L"malgun.ttf", L"gulim.ttc"};
constexpr const wchar_t* chinese[] = {L"msyh.ttc", L"msyh.ttf", L"msjh.ttc", L"simsun.ttc"};
// Latin, Greek, Cyrillic, Arabic, Hebrew and more; then symbols, Indic scripts and Thai.
constexpr const wchar_t* others[] = {L"segoeui.ttf", L"seguisym.ttf", L"Nirmala.ttf",
                                     L"LeelawUI.ttf"};

std::filesystem::path fonts_folder() {
    PWSTR folder = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &folder))) {
        out = folder;
    }
    ::CoTaskMemFree(folder);
    return out;
}

bool any_in(std::u32string_view characters, char32_t first, char32_t last) {
    for (const char32_t c : characters) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<FontFile> fonts_for_characters(std::u32string_view characters) {
    std::vector<FontFile> out;
    const std::filesystem::path folder = fonts_folder();
    if (characters.empty() || folder.empty()) {
        return out;
    }
    // The fonts of the script that the text shows first: kana mean Japanese, Hangul Korean, so
    // that their shared Han characters take that language's shapes.
    std::vector<const wchar_t*> names;
    const auto add = [&](const auto& list) {
        names.insert(names.end(), std::begin(list), std::end(list));
    };
    const bool kana = any_in(characters, 0x3040, 0x30FF);
    const bool hangul = any_in(characters, 0x1100, 0x11FF) || any_in(characters, 0x3130, 0x318F) ||
                        any_in(characters, 0xAC00, 0xD7AF);
    if (kana) {
        add(japanese);
    }
    if (hangul) {
        add(korean);
    }
    add(chinese);
    if (!kana) {
        add(japanese);
    }
    if (!hangul) {
        add(korean);
    }
    add(others);
    for (const wchar_t* name : names) {
        std::filesystem::path file = folder / name;
        const DWORD attributes = ::GetFileAttributesW(file.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            out.push_back({std::move(file), 0});
        }
    }
    return out;
}

}  // namespace tembry::platform

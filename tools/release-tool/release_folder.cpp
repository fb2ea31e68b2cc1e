/*
 * Reads a release folder into memory and refuses names that would not survive unpacking on
 * Windows. collect_files walks the tree depth first and fills one map from relative path to
 * content; check_windows_names then goes through that finished map name by name, folders included.
 * The map is the only state the two share, and its sorted order keeps the order of the folder
 * listing out of everything made from it. Both stop at the first problem with an error naming the
 * entry, so after a failed walk the map may be partly filled and must not be used.
 */
#include "release_folder.hpp"

#include <algorithm>
#include <cctype>

#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/name_case.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release/release_manifest.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

namespace {

// The longest name Windows holds, in UTF-16 units.
constexpr std::size_t longest_windows_name = 255;

// The path as a message shows it: as it is, or quoted when it holds control characters.
std::string shown_path(std::string_view path) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
    // negative, count as below 0x20 and get every accented name quoted.
    const bool plain = std::ranges::none_of(
        path, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    return plain ? std::string(path) : quoted_text(path);
}

// Whether Windows reserves the name for a device: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9
// and COM or LPT with a superscript one, two or three, in any case, with any extension, and with
// blanks before the extension.
bool is_reserved_on_windows(std::string_view name) {
    // Cut at the first dot, not the last: "nul.tar.gz" gives "nul" and is refused. A name without
    // a dot is taken whole, since find then returns npos.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    for (char& c : stem) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return true;
    }
    if (!stem.starts_with("COM") && !stem.starts_with("LPT")) {
        return false;
    }
    // What follows the three letters must be one digit or one superscript. "COM1" is reserved,
    // while "COM" leaves nothing and "COM10" leaves two digits, so both pass. The superscripts
    // take several bytes in UTF-8 and are therefore compared as strings.
    const std::string_view number = std::string_view(stem).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" ||
           number == "\u00b2" || number == "\u00b3";
}

// The length of a UTF-8 name in UTF-16 units, as Windows counts it.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes look like 10xxxxxx and are skipped, so each character counts once, at
        // its first byte. A two-byte letter adds 1; a character starting with 0xF0 or above adds
        // 2.
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;  // a four-byte character is a surrogate pair
        }
    }
    return units;
}

}  // namespace

// `folder` stays the root through the whole recursion and only `relative` grows, so keys are
// always relative to the root. The first call passes an empty `relative`. Only files enter the
// map, so an empty folder leaves no trace.
Status collect_files(const fs::path& folder, const std::string& relative,
                     std::map<std::string, std::string>& files) {
    // `relative` was made of names read from the folder, so it is UTF-8.
    const fs::path here = relative.empty() ? folder : folder / utf8_path(relative).value();
    auto names = platform::list_folder(here);
    if (!names) {
        return fail(std::move(names.error()).context("read folder " + path_text(here)));
    }
    for (const auto& name : *names) {
        const fs::path entry = here / name;
        const auto utf8 = path_utf8(name);
        if (!utf8 || utf8->find('\\') != std::string::npos) {
            return fail("release entry " + path_text(entry) +
                            " has a name that is not UTF-8 or holds a backslash",
                        ErrorKind::invalid_data);
        }
        const std::string& text = *utf8;
        const std::string path = relative.empty() ? text : relative + "/" + text;
        auto kind = platform::entry_kind(entry);
        if (!kind) {
            return fail(std::move(kind.error()).context("inspect " + path_text(entry)));
        }
        if (*kind == platform::EntryKind::folder) {
            if (auto collected = collect_files(folder, path, files); !collected) {
                return collected;
            }
            continue;
        }
        if (*kind != platform::EntryKind::file) {
            return fail("release entry " + path_text(entry) + " is not a regular file or folder",
                        ErrorKind::invalid_data);
        }
        // The whole relative path is compared, so only a manifest at the top of the folder is
        // refused; the same name in a subfolder is an ordinary file.
        if (path == names::release_manifest) {
            return fail(path_text(folder) + " holds " + std::string(names::release_manifest) +
                            ", which pack writes itself",
                        ErrorKind::invalid_data);
        }
        if (path.size() > longest_release_path) {
            return fail("release file path " + path + " is longer than " +
                            std::to_string(longest_release_path) + " bytes",
                        ErrorKind::invalid_data);
        }
        auto content = platform::read_file(entry);
        if (!content) {
            return fail(std::move(content.error()).context("read " + path_text(entry)));
        }
        files.emplace(path, std::move(*content));
        // Tested after each insertion, so exactly the limit is accepted and the walk ends at the
        // first file beyond it instead of reading the rest into memory.
        if (files.size() > most_release_files) {
            return fail(path_text(folder) + " holds more than " +
                            std::to_string(most_release_files) + " files",
                        ErrorKind::invalid_data);
        }
    }
    return {};
}

Status check_windows_names(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::pair<std::string, std::string>> folded;  // → (name, file)
    for (const auto& [path, content] : files) {
        const std::string shown = shown_path(path);
        std::size_t start = 0;
        // `<=` lets the last name be handled, after which `start` passes the end. For "a/b" the
        // names begin at 0 and 2, then `start` becomes 4, greater than the size 3.
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string_view name = std::string_view(path).substr(start, end - start);
            const bool bad_character = std::ranges::any_of(name, [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u < 0x20 || u == 0x7F || std::string_view("<>:\"|?*").contains(c);
            });
            if (bad_character) {
                return fail("release file " + shown +
                                " holds a character that Windows does not allow in a name",
                            ErrorKind::invalid_data);
            }
            if (name.ends_with('.') || name.ends_with(' ')) {
                return fail("release file " + shown +
                                " ends a name with a dot or blank, which Windows drops",
                            ErrorKind::invalid_data);
            }
            if (is_reserved_on_windows(name)) {
                return fail("release file " + shown + " uses the name " + std::string(name) +
                                ", which Windows reserves",
                            ErrorKind::invalid_data);
            }
            if (const auto units = utf16_units(name); units > longest_windows_name) {
                return fail("release file " + shown + " has a name of " + std::to_string(units) +
                                " UTF-16 units, longer than the " +
                                std::to_string(longest_windows_name) + " Windows holds",
                            ErrorKind::invalid_data);
            }
            // The path up to this name, compared without regard to case.
            const std::string up_to = path.substr(0, end);
            auto upper = platform::upper_case_name(up_to);
            if (!upper) {
                return fail(std::move(upper.error())
                                .context("compare release file " + shown + " without case"));
            }
            // The key is the upper-case prefix and the value its first spelling. "Data/a" stores
            // "Data" under its folded form; "Data/b" finds the same spelling and passes, while
            // "data/b" finds a different one and is refused.
            const auto [seen, added] = folded.emplace(std::move(*upper), std::pair{up_to, path});
            if (!added && seen->second.first != up_to) {
                return fail("release files " + shown_path(seen->second.second) + " and " + shown +
                                " differ only in case, which Windows does not tell apart",
                            ErrorKind::invalid_data);
            }
            start = end + 1;
        }
    }
    return {};
}

}  // namespace tembry::release_tool

// Text helpers shared by every component: UTF-8 checks and repair, trimming, the quoted form of a
// text in messages, and the display form of paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tembry {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return) at
// both ends.
std::string_view trim(std::string_view text);

// The text between double quotation marks with quotation marks, backslashes and control characters
// escaped ("\"", "\\", "\n", "\r", "\t", "\u{1b}"); other characters are kept as they are.
std::string quoted_text(std::string_view text);

// The quoted form of a text from outside (a document, a peer) for messages: at most its first 64
// bytes, cut at a character boundary and followed by "..." when there are more.
std::string quoted_excerpt(std::string_view text);

// The text on one line: a backslash becomes "\\" and a line break "\n", as in desktop entries
// and the files that stand in for the registry elsewhere.
std::string one_line_text(std::string_view text);

// A path as UTF-8 text for messages; what is not Unicode (bytes that are not UTF-8 on POSIX,
// unpaired surrogates on Windows) is replaced with U+FFFD. Never throws.
std::string path_text(const std::filesystem::path& path);

// A path as UTF-8 text, or nothing when the name is not Unicode text.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// A path made from UTF-8 text: the bytes themselves on POSIX, UTF-16 on Windows. This is the one
// way text becomes a path: on Windows std::filesystem::path(std::string) reads the text in the
// system's ANSI code page, not as UTF-8. Text that is not UTF-8 gives nothing.
std::optional<std::filesystem::path> utf8_path(std::string_view text);

}  // namespace tembry

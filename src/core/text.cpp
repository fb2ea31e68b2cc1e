/*
 * Checks, repairs, escapes and shortens text, and converts it between UTF-8 and the platform's
 * native path strings. The validity check and the lossy repair walk their input with the same
 * decoding step, so they agree on what is valid. The path functions call pairs of overloads for
 * narrow and wide strings, and the type of the native path string picks one at compile time. No
 * state is kept between calls.
 */
#include "tembry/core/text.hpp"

#include <cstdint>

namespace tembry {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid. `maximal`
// receives how many bytes form the maximal subpart of an invalid sequence (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t& maximal) {
    // The cast matters where char is signed: a byte such as 0xE2 would otherwise be negative and
    // miss the range tests. Since the first byte is read at once, `s` must not be empty; both
    // callers loop only while bytes remain.
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(0);
    maximal = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII; like a
    // stray continuation byte, they end in the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead == 0xE0) {
        // The narrowed range of the second byte excludes overlong forms after 0xE0 and 0xF0,
        // surrogates after 0xED, and values above U+10FFFF after 0xF4.
        need = 2, lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        need = 2;
    } else if (lead == 0xED) {
        need = 2, hi = 0x9F;
    } else if (lead == 0xF0) {
        need = 3, lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 3;
    } else if (lead == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) {
            return 0;
        }
        const std::uint8_t c = b(i);
        const bool ok = (i == 1) ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok) {
            return 0;
        }
        // Counts the bytes accepted so far. For E2 82 41 the second byte passes and 0x41 fails, so
        // the result is 0 with `maximal` 2: the caller skips two bytes and resumes at the 0x41.
        maximal = i + 1;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t maximal = 0;
    while (!bytes.empty()) {
        const std::size_t n = utf8_sequence(bytes, maximal);
        if (n == 0) {
            return false;
        }
        bytes.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t maximal = 0;
    while (!bytes.empty()) {
        const std::size_t n = utf8_sequence(bytes, maximal);
        if (n == 0) {
            // U+FFFD in UTF-8. One bad byte can become three, so the output may outgrow the space
            // reserved.
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(maximal);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    // Empty or all-blank text ends here, so the search from the back below is sure to find a
    // character. The result is a view into the caller's bytes and must not outlive them.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string one_line_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Doubling the backslash keeps a real line break distinct from a backslash followed by an
        // "n" in the input.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string quoted_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) {
                        out += hex[c >> 4];
                    }
                    out += hex[c & 0xF];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string quoted_excerpt(std::string_view text) {
    constexpr std::size_t shown = 64;
    if (text.size() <= shown) {
        return quoted_text(text);
    }
    std::size_t cut = shown;
    // Steps back while the first byte left out is a continuation byte, so that no character is
    // split. With a three-byte character at 63 to 65, `cut` goes from 64 to 63 and the whole
    // character is dropped. Reading text[cut] is in range because the text is longer than `shown`,
    // which counts bytes before escaping.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return quoted_text(text.substr(0, cut)) + "...";
}

namespace {

// Expects a code point up to U+10FFFF that is no surrogate, and checks neither; the caller
// replaces surrogates first. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 as UTF-8 with U+FFFD for each unpaired surrogate (the conversions of std::filesystem
// throw on those, and Windows file names may hold them); `valid` tells whether there was none.
template <class Unit>
std::string utf16_to_utf8(std::basic_string_view<Unit> units, bool& valid) {
    std::string out;
    valid = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = static_cast<char16_t>(units[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            const char32_t low = static_cast<char16_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600. The extra increment skips the low half, which would otherwise be
                // reported as unpaired.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by a low half without a high one, and by a high half at the end or before some
        // other unit. Only this unit is replaced; the next one is examined on its own.
        if (u >= 0xD800 && u <= 0xDFFF) {
            valid = false;
            append_utf8(out, 0xFFFD);
            continue;
        }
        append_utf8(out, u);
    }
    return out;
}

// The native name as UTF-8 text: bytes (POSIX) or UTF-16 code units (Windows); `valid` tells
// whether it was Unicode text throughout. Only the overload of the platform's own strings is used.
[[maybe_unused]] std::string native_text(const std::string& bytes, bool& valid) {
    valid = is_valid_utf8(bytes);
    return valid ? bytes : utf8_lossy(bytes);
}

[[maybe_unused]] std::string native_text(const std::wstring& units, bool& valid) {
    return utf16_to_utf8(std::wstring_view(units), valid);
}

// Valid UTF-8 as the platform's native string: the bytes themselves, or UTF-16 code units.
[[maybe_unused]] void native_from_utf8(std::string_view text, std::string& out) {
    out.assign(text);
}

[[maybe_unused]] void native_from_utf8(std::string_view text, std::wstring& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte alone and the loop below reads that many bytes
        // unchecked, so the text must already be valid UTF-8, as utf8_path ensures.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1   ? lead
                     : length == 2 ? (lead & 0x1F)
                     : length == 3 ? (lead & 0x0F)
                                   : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        // Values past 16 bits need two units, the reverse of the joining in utf16_to_utf8.
        if (c >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    // The flag is ignored here: the result is for display and may hold replacement characters, so
    // it need not lead back to the same file. Use path_utf8 where that matters.
    bool valid = true;
    return native_text(path.native(), valid);
}

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    bool valid = true;
    std::string text = native_text(path.native(), valid);
    if (!valid) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::filesystem::path> utf8_path(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    std::filesystem::path::string_type native;
    native_from_utf8(text, native);
    return std::filesystem::path(std::move(native));
}

}  // namespace tembry

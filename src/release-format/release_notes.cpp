/*
 * Writes release notes as JSON text by appending to one output string. write_release_notes lays
 * out the objects and their keys, write_list the arrays, and write_string the quoted and escaped
 * text.
 */
#include "tembry/release-format/documents.hpp"

namespace tembry {

namespace {

// Standard JSON escaping: quotation mark, backslash and control characters; everything else,
// non-ASCII included, as it is (the text was read from a document, so it is UTF-8).
void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        // Plain char may be signed; without the cast, a UTF-8 byte such as 0xC3 could be negative,
        // pass the `c < 0x20` test and be escaped as a control character.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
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
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// The comma goes before each item but the first, so an empty list gives "[]" and two items give
// ["a","b"].
void write_list(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        write_string(out, items[i]);
    }
    out += ']';
}

}  // namespace

std::string write_release_notes(std::span<const ReleaseNotes> notes) {
    std::string out = "[";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const ReleaseNotes& n = notes[i];
        if (i > 0) {
            out += ',';
        }
        // The key names are literals that need no escaping; the values always pass through
        // write_string.
        out += "{\"version\":";
        write_string(out, n.version);
        out += ",\"added\":";
        write_list(out, n.added);
        out += ",\"changed\":";
        write_list(out, n.changed);
        out += ",\"fixed\":";
        write_list(out, n.fixed);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace tembry

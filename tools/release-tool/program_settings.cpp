/*
 * Finds the build settings recorded inside a program's bytes and compares them with the settings a
 * release is expected to have. The record is text between two marker lines, and it goes through
 * the same NAME=value parser as a settings file, so both sides end up as the same kind of map. The
 * check first demands the release profile, then gathers every difference into one error.
 */
#include "program_settings.hpp"

#include <algorithm>
#include <cctype>

#include "tembry/core/text.hpp"
#include "tembry/platform/files.hpp"

namespace tembry::release_tool {
namespace {

// The leading newline is part of the marker, so it matches only at the start of a line. The end
// marker has none, and the record between them keeps the newline of its last line.
constexpr std::string_view record_begin = "\nTEMBRY-BUILD-SETTINGS-BEGIN\n";
constexpr std::string_view record_end = "TEMBRY-BUILD-SETTINGS-END\n";
constexpr std::string_view profile_name = "TEMBRY_PROFILE";

// The settings that hold hex keys, whose case does not matter.
bool is_hex_setting(std::string_view name) {
    // TEMBRY_RELEASE_KEY_ONLINE matches by its middle part. Names that match neither form are
    // compared exactly, case included.
    return name.find("_KEY_") != std::string_view::npos || name.ends_with("PUBLIC_KEY");
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can have.
    std::ranges::transform(text, text.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return text;
}

// NAME=value lines; `where` names the source in messages.
Result<BuildSettings> parse_lines(std::string_view text, const std::string& where) {
    BuildSettings settings;
    std::size_t number = 0;
    while (!text.empty()) {
        // A last line without a newline makes find return npos; the smaller of the two is then the
        // text's size, and the rest is taken as the line.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        // Counted before blank lines and comments are skipped, so the number in a message is the
        // line's place in the source.
        ++number;
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c". An empty value
        // is allowed, an empty name is not.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return fail(where + " line " + std::to_string(number) + " is not NAME=value",
                        ErrorKind::invalid_data);
        }
        std::string name(trim(line.substr(0, equals)));
        std::string value(trim(line.substr(equals + 1)));
        // A name given twice is refused even with equal values. The name is copied into the map,
        // not moved, because the message still needs it.
        if (!settings.emplace(name, std::move(value)).second) {
            return fail(where + " gives " + name + " twice", ErrorKind::invalid_data);
        }
    }
    return settings;
}

}  // namespace

Result<BuildSettings> read_settings_file(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) {
        return fail(std::move(text.error()).context("read settings " + path_text(path)));
    }
    return parse_lines(*text, "settings " + path_text(path));
}

Result<BuildSettings> read_program_settings(std::string_view program) {
    // A view into `program`, valid only as long as those bytes are; parse_lines copies what it
    // keeps.
    std::optional<std::string_view> found;
    for (std::size_t at = program.find(record_begin); at != std::string_view::npos;
         at = program.find(record_begin, at + 1)) {
        const std::size_t start = at + record_begin.size();
        const std::size_t end = program.find(record_end, start);
        // With no end marker after this place there is none after a later one either, so the
        // search can stop.
        if (end == std::string_view::npos) {
            break;
        }
        const std::string_view record = program.substr(start, end - start);
        // The same record may appear several times. Only records that differ are refused, since
        // nothing tells which one counts.
        if (found && *found != record) {
            return fail("it holds two different build settings records", ErrorKind::invalid_data);
        }
        found = record;
    }
    if (!found) {
        return fail(
            "it holds no build settings record (built before settings were recorded, or "
            "not a launcher)",
            ErrorKind::invalid_data);
    }
    return parse_lines(*found, "its build settings record");
}

Status check_program_settings(std::string_view program, std::string_view shown,
                              const BuildSettings& expected, std::string_view expected_from) {
    const std::string context = "check the build settings of " + std::string(shown);
    auto built = read_program_settings(program);
    if (!built) {
        return fail(std::move(built.error()).context(context));
    }
    const auto profile = built->find(std::string(profile_name));
    // A missing profile fails just like a wrong one, and is shown as "unknown".
    if (profile == built->end() || profile->second != "release") {
        const auto service = built->find("TEMBRY_PRODUCTION_BASE_URL");
        return fail(std::string(shown) + " is built with the " +
                        (profile == built->end() ? std::string("unknown") : profile->second) +
                        " profile (service " +
                        (service == built->end() ? std::string("?") : service->second) +
                        ", keys of that build): no installation could sign in or update with it",
                    ErrorKind::invalid_data);
    }
    std::string differences;
    // Goes through what the program was built with, so each recorded setting needs a counterpart
    // in `expected`. A name found only in `expected` is not reported.
    for (const auto& [name, value] : *built) {
        if (name == profile_name) {
            continue;
        }
        const auto given = expected.find(name);
        const auto same = [&](const std::string& a, const std::string& b) {
            return is_hex_setting(name) ? lower(a) == lower(b) : a == b;
        };
        if (given == expected.end()) {
            // Each difference brings its own "; ", so they join onto the sentence below and one
            // run shows them all.
            differences += "; " + name + " is " + quoted_text(value) + ", which " +
                           std::string(expected_from) + " does not give";
        } else if (!same(value, given->second)) {
            differences +=
                "; " + name + " is " + quoted_text(value) + ", not " + quoted_text(given->second);
        }
    }
    if (!differences.empty()) {
        return fail(std::string(shown) + " was built with other settings than " +
                        std::string(expected_from) + differences,
                    ErrorKind::invalid_data);
    }
    return {};
}

}  // namespace tembry::release_tool

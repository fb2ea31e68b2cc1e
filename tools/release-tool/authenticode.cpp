/*
 * Checks Authenticode signatures by running osslsigncode as a child process and judging by its
 * exit code. One function picks out names that end like Windows code, the other builds the command
 * line, collects the report and turns a non-zero exit into a failure that quotes it.
 */
#include "authenticode.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "tembry/core/text.hpp"
#include "tembry/platform/process.hpp"

namespace tembry::release_tool {
namespace {

constexpr std::size_t report_tail = 2000;

platform::NativeString native_argument(std::string_view text) {
    // Text that is not UTF-8 would silently become an empty argument, so this suits the fixed
    // option names below; paths are passed in their native form instead.
    return utf8_path(text).value_or(std::filesystem::path()).native();
}

}  // namespace

bool is_windows_code(std::string_view name) {
    // The last four characters, or the whole name when it is shorter, since substr throws for a
    // start past the end: "setup.EXE" gives ".EXE", then ".exe".
    std::string lower(name.substr(name.size() >= 4 ? name.size() - 4 : 0));
    std::ranges::transform(lower, lower.begin(), [](char c) {
        // tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return lower == ".exe" || lower == ".dll";
}

Status check_authenticode(const std::filesystem::path& file, std::string_view shown,
                          const std::optional<std::filesystem::path>& signing_ca,
                          const std::optional<std::filesystem::path>& timestamp_ca) {
    platform::ProcessSpec spec;
    spec.program = "osslsigncode";
    spec.search_path = true;
    spec.arguments = {native_argument("verify")};
    // Each root is passed only if given: with a signing root alone the command is verify -CAfile
    // root -in file.
    if (signing_ca) {
        spec.arguments.push_back(native_argument("-CAfile"));
        spec.arguments.push_back(signing_ca->native());
    }
    if (timestamp_ca) {
        spec.arguments.push_back(native_argument("-TSA-CAfile"));
        spec.arguments.push_back(timestamp_ca->native());
    }
    spec.arguments.push_back(native_argument("-in"));
    spec.arguments.push_back(file.native());
    spec.pipe_error_output = true;
    spec.output_into_error_pipe = true;
    auto child = platform::start_process(spec);
    if (!child) {
        return fail(
            std::move(child.error()).context("start osslsigncode to verify " + std::string(shown)));
    }
    // Read before waiting, because a child that fills an undrained pipe would block and never
    // exit. A failed read does not fail the check: the exit code decides, and the message just
    // lacks the report.
    auto report = child->read_error_output(report_tail);
    auto code = child->wait();
    if (!code) {
        return fail(std::move(code.error()).context("wait for osslsigncode"));
    }
    if (*code != 0) {
        return fail("release file " + std::string(shown) +
                        " carries no valid Authenticode signature: " +
                        std::string(trim(report.value_or(""))),
                    ErrorKind::invalid_data);
    }
    return {};
}

}  // namespace tembry::release_tool

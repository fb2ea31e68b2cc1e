// verify: an index and/or an archive checked as the launcher checks them.
#include "shared.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/release/update_index.hpp"

namespace tembry::release_tool {

// The index goes first because the archive check uses it: its version, size and digest become what
// the archive must match. Either part may be absent, and the report has a line for each part that
// passed. The first failure returns an error and drops the report gathered so far.
Result<std::string> verify(const VerifyOptions& options) {
    const LauncherGenerations launchers = given_or_built_in(options.launchers);
    std::string report;
    std::optional<Index> index;
    if (options.index) {
        const auto& path = *options.index;
        const auto context = [&] { return "verify index " + path_text(path); };
        auto body = with_context(read_index_bytes(path), context);
        if (!body) {
            return fail(std::move(body.error()));
        }
        auto read = with_context(
            read_index_for_every_generation(*body, options.last_seen_sequence, launchers), context);
        if (!read) {
            return fail(std::move(read.error()));
        }
        index = std::move(*read);
        report += "index " + path_text(path) + ": " + index_summary(*index, *body) + "\n";
    }
    if (options.archive) {
        const auto& path = *options.archive;
        const auto context = [&] { return "verify archive " + path_text(path); };
        // An index that was read decides the version, even when options.version is also given.
        const std::string version = index ? index->version : options.version.value_or("");
        // What the release holds beyond its manifest does not depend on the keys: inspected once.
        bool inspected = false;
        if (auto checked = for_every_generation(
                launchers,
                [&](const ReleaseKeys& keys) {
                    const InspectOptions none{};
                    // With two generations, the first call gets options.inspect and the second
                    // gets `none`; size, digest, unpacking and manifest are still checked both
                    // times.
                    const auto& inspect = inspected ? none : options.inspect;
                    inspected = true;
                    return check_archive_file(path, version, index, keys, inspect);
                });
            !checked) {
            return fail(std::move(checked.error()).context(context()));
        }
        report += "archive " + path_text(path) + ": release " + version +
                  ", every file matches its signed manifest";
        // These claims hold because the first generation's call ran the inspection, and a failure
        // there would have returned above.
        if (options.inspect.settings) {
            report += ", tembry.exe is a release built with the settings of " +
                      path_text(*options.inspect.settings);
        }
        if (options.inspect.require_signed) {
            report += ", every program and library carries a valid Authenticode signature";
        }
        report += "\n";
    }
    // Tests the list as given, since `launchers` is never empty: with the built-in keys this line
    // is left out.
    if (!options.launchers.empty()) {
        report += "every one of the " + std::to_string(launchers.size()) +
                  " launcher generations given takes it\n";
    }
    return report;
}

}  // namespace tembry::release_tool

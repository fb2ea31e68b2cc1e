// Readers of the two one-line state files that the entry point needs before anything else runs.
#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release-format/version.hpp"

namespace tembry {
namespace {

constexpr std::size_t feed_read_limit = 1024;
constexpr std::string_view feed_scheme = "https://";

}  // namespace

Result<std::string> read_release_feed(const std::filesystem::path& install_folder) {
    const auto path = install_folder / names::feed;
    auto file = with_context(platform::File::open_for_reading(path),
                             [&] { return "open release feed address " + path_text(path); });
    if (!file) {
        return fail(std::move(file.error()));
    }
    // A longer file is not refused for its length; the rest is simply not considered. If the cut
    // splits a character, the UTF-8 check below fails.
    auto bytes = with_context(file->read_up_to(feed_read_limit),
                              [&] { return "read release feed address " + path_text(path); });
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    // Checked before the address is quoted in an error message, so that message is built from
    // valid text.
    if (!is_valid_utf8(*bytes)) {
        return fail(Error::message("stream did not contain valid UTF-8", ErrorKind::invalid_data)
                        .context("read release feed address " + path_text(path)));
    }
    const std::string address(trim(*bytes));
    if (address.size() <= feed_scheme.size() || !address.starts_with(feed_scheme)) {
        return fail(Error::message("release address " + quoted_text(address) + " is not " +
                                       std::string(feed_scheme),
                                   ErrorKind::invalid_data)
                        .context("check " + path_text(path)));
    }
    return address;
}

Result<std::string> read_current(const std::filesystem::path& install_folder) {
    const auto path = install_folder / names::current;
    // Shared by the read failure and the parse failure, so both name the same step and path.
    const auto context = [&] { return "read current release " + path_text(path); };
    auto bytes = with_context(platform::read_file(path), context);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    // An empty or blank file yields empty text, which is left to the parser to judge. On success
    // the trimmed text itself is returned, not a form rebuilt from the parsed version.
    const std::string version(trim(*bytes));
    if (auto parsed = ReleaseVersion::parse(version); !parsed) {
        return fail(parsed.error().to_error().context(context()));
    }
    return version;
}

}  // namespace tembry

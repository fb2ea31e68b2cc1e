/*
 * Keeps the user's choice on sending crash reports as the word `on` or `off` in a file found from
 * the install folder. A missing file reads as off, so reports need an explicit `on`. Content that
 * is neither word is an error and not taken for either choice.
 */
#include "tembry/start/reports/crash_report_choice.hpp"

#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/overwrite_file.hpp"

namespace tembry {

Result<bool> read_crash_report_choice(const std::filesystem::path& install_folder) {
    const auto path = crash_report_choice_file(install_folder);
    auto content = platform::read_file(path);
    if (!content) {
        if (is_not_found(content.error())) {
            return false;
        }
        return fail(
            std::move(content.error()).context("read the crash report choice " + path_text(path)));
    }
    // Checked first because the error at the end quotes the content.
    if (!is_valid_utf8(*content)) {
        return fail(Error::message("the content is not UTF-8", ErrorKind::invalid_data)
                        .context("read the crash report choice " + path_text(path)));
    }
    // The match is exact after trimming: `On` is an error, not a yes.
    const std::string_view choice = trim(*content);
    if (choice == "on") {
        return true;
    }
    if (choice == "off") {
        return false;
    }
    return fail("crash report choice " + path_text(path) + " holds " + std::string(choice) +
                    ", not on or off",
                ErrorKind::invalid_data);
}

Status write_crash_report_choice(const std::filesystem::path& install_folder, bool send_reports) {
    const auto path = crash_report_choice_file(install_folder);
    return with_context(platform::overwrite_file(path, send_reports ? "on" : "off"),
                        [&] { return "write the crash report choice " + path_text(path); });
}

}  // namespace tembry

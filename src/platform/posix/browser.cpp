#include <cstdlib>
#include <string>

#include "tembry/platform/browser.hpp"
#include "tembry/platform/process.hpp"

namespace tembry::platform {
namespace {

// $BROWSER is a colon-separated list of commands by convention; only the first command's program
// is used, so that nothing in the variable is ever read by a shell.
std::string browser_program() {
    const char* value = std::getenv("BROWSER");
    std::string_view commands = value != nullptr ? value : "";
    const std::string_view command = commands.substr(0, commands.find(':'));
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto begin = command.find_first_not_of(blanks);
    if (begin == std::string_view::npos) {
        return "xdg-open";
    }
    const auto end = command.find_first_of(blanks, begin);
    return std::string(command.substr(begin, end == std::string_view::npos ? end : end - begin));
}

}  // namespace

Status open_in_browser(std::string_view url) {
    ProcessSpec spec;
    spec.program = browser_program();
    spec.arguments = {NativeString(url)};
    spec.search_path = true;
    auto child = start_process(spec);
    if (!child) {
        return fail(std::move(child.error()).context("start " + spec.program.string()));
    }
    child->detach();
    return {};
}

}  // namespace tembry::platform

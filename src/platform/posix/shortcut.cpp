#include "tembry/platform/shortcut.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"

namespace tembry::platform {
namespace {

// A value of the Exec key: the program quoted as the desktop entry format asks, with `"`, `` ` ``,
// `$` and `\` escaped by a backslash inside the quotes, then every backslash doubled again because
// the value itself is a string with escapes; `%` is written `%%` so it is no field code.
std::string exec_value(const std::filesystem::path& program) {
    std::string quoted = "\"";
    for (const char c : path_text(program)) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return one_line_text(quoted);
}

}  // namespace

ShortcutFolder start_menu_programs() {
    return {KnownFolder::local_app_data, "applications"};
}

std::filesystem::path shortcut_file_name(std::string_view lnk_name) {
    std::filesystem::path name(lnk_name);
    name.replace_extension(".desktop");
    return name;
}

Status write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                      std::string_view display_name) {
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=" + std::string(display_name) +
        "\nExec=" + exec_value(target) + "\nTerminal=false\n";
    const auto staging = shortcut.parent_path() / (".new-" + shortcut.filename().string());
    remove_file(staging);
    auto file = NewFile::create(staging);
    if (!file) {
        return fail(std::move(file.error()).context("create " + path_text(staging)));
    }
    auto written = file->write_all(
        std::span(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()));
    if (written) {
        written = file->close();
    }
    if (written) {
        written = rename_replacing(staging, shortcut);
    }
    if (!written) {
        remove_file(staging);
        return fail(std::move(written.error()).context("save the desktop entry"));
    }
    return {};
}

}  // namespace tembry::platform

/*
 * Builds the launcher's paths and file names from the shared name constants and the edition
 * record, and recognises the name of a launcher that was set aside. The client's path is built on
 * the release folder's, so a change to that folder moves both.
 */
#include "tembry/edition/layout.hpp"

#include "tembry/edition/edition.hpp"
#include "tembry/release-format/version.hpp"

namespace tembry {

std::filesystem::path install_folder_of(const std::filesystem::path& local_app_data) {
    return local_app_data / names::programs_folder / edition.folder_name;
}

std::filesystem::path data_folder_of(const std::filesystem::path& local_app_data) {
    return local_app_data / edition.folder_name;
}

std::filesystem::path release_folder(const std::filesystem::path& install_folder,
                                     std::string_view version) {
    return install_folder / names::versions / version;
}

std::filesystem::path client_program(const std::filesystem::path& install_folder,
                                     std::string_view version) {
    return release_folder(install_folder, version) / names::client_program;
}

std::string old_launcher_name(std::string_view version) {
    std::string name(names::launcher_program);
    name += '.';
    name += version;
    name += names::old_launcher_suffix;
    return name;
}

std::filesystem::path crash_report_choice_file(const std::filesystem::path& install_folder) {
    return install_folder / names::crash_reports;
}

bool is_old_launcher_name(std::string_view name) {
    const std::string_view program = names::launcher_program;
    const std::string_view suffix = names::old_launcher_suffix;
    // The length test comes first: it keeps the index of the dot in range and stops the suffix
    // from overlapping the program name or the dot.
    if (name.size() < program.size() + 1 + suffix.size() || !name.starts_with(program) ||
        name[program.size()] != '.' || !name.ends_with(suffix)) {
        return false;
    }
    // For "tembry.exe.1.2.3.old", 20 characters less 10, 1 and 4 leave the 5 of "1.2.3". The
    // parser decides whether that is a version, and also refuses or accepts an empty middle.
    const std::string_view version =
        name.substr(program.size() + 1, name.size() - program.size() - 1 - suffix.size());
    return ReleaseVersion::parse(version).has_value();
}

}  // namespace tembry

// The edition profile: every name under which the launcher appears on the user's PC and on the
// service. One constant record, built into the program.
#pragma once

#include <array>
#include <string_view>

namespace tembry {

struct Edition {
    std::string_view display_name;
    std::string_view install_subpath;
    std::string_view uninstall_key;
    std::string_view shortcut_name;
    std::string_view folder_name;
    std::string_view credential_service;
    std::string_view update_name;
    std::string_view setup_program;
    std::string_view launch_script;
    std::string_view index_domain;
    std::string_view release_domain;
    std::array<std::string_view, 1> channels;
    std::string_view index_path;
    std::array<std::string_view, 2> developer_files;
};

inline constexpr Edition edition{
    .display_name = "Tembry Developer",
    .install_subpath = "Programs\\tembry-developer",
    .uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tembry-developer",
    .shortcut_name = "Tembry Developer.lnk",
    .folder_name = "tembry-developer",
    .credential_service = "tembry-developer",
    .update_name = "developer-update",
    .setup_program = "tembry-developer-setup.exe",
    .launch_script = "tembry-developer-launch.sh",
    .index_domain = "developer_index",
    .release_domain = "developer_release",
    .channels = {"developer"},
    .index_path = "/v1/developer/manifest",
    .developer_files = {"game.d.luau", "game-reference.md"},
};

}  // namespace tembry

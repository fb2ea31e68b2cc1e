// The install layout: the folders and files the launcher keeps for the current user. Other
// components take names from here and never spell them again. The path operations only join
// paths; they never touch the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry {

namespace names {
inline constexpr std::string_view programs_folder = "Programs";
inline constexpr std::string_view launcher_program = "tembry.exe";
inline constexpr std::string_view client_program = "tembry-gui.exe";
inline constexpr std::string_view release_manifest = "release.json";
inline constexpr std::string_view release_lock = "release.lock";
inline constexpr std::string_view feed = "feed";
inline constexpr std::string_view current = "current";
inline constexpr std::string_view versions = "versions";
inline constexpr std::string_view trash_suffix = ".trash";
inline constexpr std::string_view download_folder = "download";
inline constexpr std::string_view download_archive = "download.tar.gz";
inline constexpr std::string_view installation_lock = "installation.lock";
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view sequence_lock = "sequence.lock";
inline constexpr std::string_view release_notes = "release-notes.json";
inline constexpr std::string_view crash_reports = "crash-reports";
inline constexpr std::string_view locks_folder = "locks";
inline constexpr std::string_view sign_in_refresh_lock = "sign-in-refresh.lock";
inline constexpr std::string_view temporary_prefix = ".tembry-new-";
inline constexpr std::string_view old_launcher_suffix = ".old";
}  // namespace names

// {LOCALAPPDATA}\Programs\tembry-developer
std::filesystem::path install_folder_of(const std::filesystem::path& local_app_data);
// {LOCALAPPDATA}\tembry-developer
std::filesystem::path data_folder_of(const std::filesystem::path& local_app_data);
// {install folder}\versions\{version}
std::filesystem::path release_folder(const std::filesystem::path& install_folder,
                                     std::string_view version);
// {install folder}\versions\{version}\tembry-gui.exe
std::filesystem::path client_program(const std::filesystem::path& install_folder,
                                     std::string_view version);
// tembry.exe.{version}.old
std::string old_launcher_name(std::string_view version);
// {install folder}\crash-reports
std::filesystem::path crash_report_choice_file(const std::filesystem::path& install_folder);

// True when the name is a launcher set aside by an update: "tembry.exe", a dot, a release
// version text, then ".old".
bool is_old_launcher_name(std::string_view name);

// The release feed address from the install folder's `feed`: the first 1024 bytes, trimmed, and
// beginning with "https://".
Result<std::string> read_release_feed(const std::filesystem::path& install_folder);

// The current release's version text from the install folder's `current`, trimmed and checked to
// be a release version.
Result<std::string> read_current(const std::filesystem::path& install_folder);

}  // namespace tembry

/*
 * Keeps registry-style keys as folders under the user's application data folder, with the values
 * of each key in one text file. key_folder turns a subkey into a path and is the single place
 * where its parts are checked, so creating, reading and deleting all go through it. A RegistryKey
 * remembers its folder, and its setters pass a finished "TYPE name=value" line to set_value, which
 * rewrites the whole file through a temporary one.
 */
#include <fstream>
#include <sstream>
#include <vector>

#include "system_error.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/environment.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/user_registry.hpp"

namespace tembry::platform {
namespace {

constexpr std::string_view store_folder = "tembry-user-registry";
constexpr std::string_view values_file = "values";

Result<std::filesystem::path> key_folder(std::string_view subkey) {
    auto root = known_folder(KnownFolder::app_data);
    if (!root) {
        return fail(std::string(known_folder_name(KnownFolder::app_data)) + " is unset");
    }
    std::filesystem::path folder = *root / store_folder / "HKCU";
    std::size_t start = 0;
    // The test is <= so that an empty last part is seen and refused: "A\" has size 2, and the
    // second round starts at 2 with an empty part. An empty subkey fails the same way, which keeps
    // delete_registry_tree from reaching the root folder.
    while (start <= subkey.size()) {
        const auto end = subkey.find('\\', start);
        const auto part = subkey.substr(start, end == std::string_view::npos ? end : end - start);
        // "." and ".." or a slash inside a part could lead out of the intended folder.
        if (part.empty() || part == "." || part == ".." ||
            part.find('/') != std::string_view::npos) {
            return fail(posix::errno_error(EINVAL));
        }
        folder /= part;
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return folder;
}

// Sets one value line, keeping the order in which values were first set.
Status set_value(const std::filesystem::path& folder, std::string_view name, std::string line) {
    // A name with '=' or a newline could not be found again when the lines are parsed.
    if (name.find_first_of("=\n") != std::string_view::npos) {
        return fail(posix::errno_error(EINVAL));
    }
    const auto path = folder / values_file;
    std::string content;
    if (auto existing = read_file(path)) {
        content = std::move(*existing);
    } else if (!is_not_found(existing.error())) {
        // Only a missing file counts as empty. Going on after another read error would replace the
        // stored values with this single line.
        return fail(std::move(existing.error()));
    }
    std::istringstream in(content);
    std::string out;
    bool replaced = false;
    for (std::string current; std::getline(in, current);) {
        const auto space = current.find(' ');
        const auto eq = current.find('=');
        // The name lies between the first space and the first '='. In "REG_DWORD Size=5" these are
        // at 9 and 14, so 4 characters from position 10 give "Size". The type is not compared, so
        // setting a number replaces a string of the same name.
        if (space != std::string::npos && eq != std::string::npos &&
            std::string_view(current).substr(space + 1, eq - space - 1) == name) {
            current = line;
            replaced = true;
        }
        out += current + "\n";
    }
    if (!replaced) {
        out += line + "\n";
    }
    auto file = NewFile::create(folder / ".values-new");
    if (!file) {
        // A leftover of an interrupted write: replace it.
        remove_file(folder / ".values-new");
        file = NewFile::create(folder / ".values-new");
        if (!file) {
            return fail(std::move(file.error()));
        }
    }
    auto written =
        file->write_all(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
    // Flush and close come before the rename, so the values file is replaced only after the new
    // content was written without error.
    if (written) {
        written = file->flush();
    }
    if (written) {
        written = file->close();
    }
    if (written) {
        written = rename_replacing(folder / ".values-new", path);
    }
    if (!written) {
        remove_file(folder / ".values-new");
    }
    return written;
}

}  // namespace

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : handle_(other.handle_), folder_(std::move(other.folder_)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    handle_ = other.handle_;
    folder_ = std::move(other.folder_);
    return *this;
}

RegistryKey::~RegistryKey() = default;

Result<RegistryKey> RegistryKey::create(std::string_view subkey) {
    auto folder = key_folder(subkey);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    if (auto made = create_folders(*folder); !made) {
        return fail(std::move(made.error()));
    }
    // The methods here work from folder_ alone; handle_ is merely carried along by moves.
    return RegistryKey(0, std::move(*folder));
}

Status RegistryKey::set_string(std::string_view name, std::string_view value) {
    // The value is made one line because the file is split at newlines.
    return set_value(folder_, name, "REG_SZ " + std::string(name) + "=" + one_line_text(value));
}

Status RegistryKey::set_number(std::string_view name, std::uint32_t value) {
    return set_value(folder_, name, "REG_DWORD " + std::string(name) + "=" + std::to_string(value));
}

Status delete_registry_tree(std::string_view subkey) {
    auto folder = key_folder(subkey);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link in the key's place is reported as not found
    // and its target is left alone.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(*folder, ec))) {
        return fail(posix::errno_error(ENOENT));
    }
    std::filesystem::remove_all(*folder, ec);
    if (ec) {
        return fail(posix::errno_error(ec.value()));
    }
    return {};
}

Result<std::string> read_registry_values(std::string_view subkey) {
    auto folder = key_folder(subkey);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    return read_file(*folder / values_file);
}

}  // namespace tembry::platform

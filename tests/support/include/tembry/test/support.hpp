// Helpers shared by the tests: scratch folders, files, the built programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tembry::test {

// A new empty folder under the system's temporary folder, removed with everything in it when the
// object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

private:
    std::filesystem::path path_;
};

// Writes the bytes to the file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// A UTF-8 text as an operating-system string (bytes on POSIX, UTF-16 on Windows), for arguments and
// environment values.
std::filesystem::path::string_type native(std::string_view utf8);

// The folder holding the built programs (tembry.exe, tembry-gui.exe, tools).
std::filesystem::path programs_folder();

// The folder of third-party test vectors.
std::filesystem::path vectors_folder();

}  // namespace tembry::test

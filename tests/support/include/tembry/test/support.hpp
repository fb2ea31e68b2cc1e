// Helpers shared by the tests: scratch folders, files, the built programs.
#pragma once

#include <filesystem>
#include <optional>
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
    std::filesystem::path operator/(const std::filesystem::path& rest) const {
        return path_ / rest;
    }

  private:
    std::filesystem::path path_;
};

// Writes the bytes to the file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// A UTF-8 text as an operating-system string (bytes on POSIX, UTF-16 on Windows), for arguments and
// environment values.
// Makes a symbolic link to a file or a folder; false where the system makes none. Wine 8 makes no
// links (and may even report success without one), so tests run their link part only after this.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);
bool make_directory_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Why a test's link part was not run.
inline constexpr const char* no_symlinks =
    "Wine makes no symbolic links: the link part was not run";

// Makes a junction to a folder on Windows (what a moved profile or a redirected folder leaves), a
// symbolic link to it elsewhere; false where the system makes none. Wine 8 refuses to set the
// reparse point.
bool make_junction(const std::filesystem::path& target, const std::filesystem::path& link);

inline constexpr const char* no_junctions =
    "Wine makes no junctions (it refuses FSCTL_SET_REPARSE_POINT): the link part was not run";

std::filesystem::path::string_type native(std::string_view utf8);

// A file name that is not Unicode text, as each system can have one: the ASCII prefix followed by
// a byte that is not UTF-8 (POSIX) or by an unpaired surrogate (Windows).
std::filesystem::path non_unicode_name(std::string_view ascii_prefix);

// Holds a folder open without delete sharing, as Windows holds a folder that a program runs from,
// so that renaming it is refused until `let_go` or the holder's end. Elsewhere it holds nothing:
// POSIX renames such a folder.
class HeldFolder {
  public:
    explicit HeldFolder(const std::filesystem::path& folder);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    bool holds() const { return handle_ != nullptr; }
    void let_go();

  private:
    void* handle_ = nullptr;
};

// Sets a variable in this process's environment (and so in that of the programs it starts) while
// the object lives; what was there before comes back after. The value is UTF-8 text.
class EnvironmentVariable {
  public:
    EnvironmentVariable(std::string name, std::string_view value);
    ~EnvironmentVariable();
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::filesystem::path::string_type> old_;
};

// The folder holding the built programs (tembry.exe, tembry-gui.exe, tools).
std::filesystem::path programs_folder();

// The folder of third-party test vectors.
std::filesystem::path vectors_folder();

}  // namespace tembry::test

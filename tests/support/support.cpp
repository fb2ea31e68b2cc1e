/*
 * Gives tests the files, links, held folders and environment variables they need, with one
 * interface on Windows and elsewhere. The classes tie a change to an object's lifetime: the
 * destructor removes the scratch folder, releases the held folder or restores the variable. The
 * link makers return false when the link could not be made, so that a caller can react, while the
 * file helpers throw.
 */
#include "tembry/test/support.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <winioctl.h>

#include <vector>
#else
#include <cstdlib>
#endif

namespace tembry::test {

// Up to 100 random names are tried. create_directory returns false for a folder that already
// exists, so a name in use leads to another attempt and two objects do not share a folder.
ScratchFolder::ScratchFolder() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("tembry-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            // The temporary folder may itself be reached through a symlink; the canonical form
            // lets tests compare paths with resolved ones.
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch folder");
}

ScratchFolder::~ScratchFolder() {
    // Every step reports through ec because an exception leaving a destructor would end the test
    // program.
    std::error_code ec;
    // Folders the tests made read-only must become writable again to go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // permissions follows symlinks, so a link is passed over to leave its target, perhaps
        // outside the scratch folder, unchanged.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// Missing parent folders are made first and an existing file is replaced. Binary mode keeps line
// ends as given on Windows.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream out;
    // For an empty file this sets the fail bit of out, but str() still gives the empty string.
    out << in.rdbuf();
    return out.str();
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    // symlink_status looks at the link itself, so a link whose target does not exist still counts
    // as made.
    return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec));
}

bool make_directory_symlink(const std::filesystem::path& target,
                            const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_directory_symlink(target, link, ec);
    return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec));
}

// The last unit makes the name invalid: the byte 0xFF occurs nowhere in UTF-8, and 0xD800 is a
// high surrogate with no low one after it in UTF-16.
std::filesystem::path non_unicode_name(std::string_view ascii_prefix) {
    using Unit = std::filesystem::path::value_type;
    std::filesystem::path::string_type name(ascii_prefix.begin(), ascii_prefix.end());
    name += static_cast<Unit>(sizeof(Unit) == 1 ? 0xFF : 0xD800);
    return std::filesystem::path(std::move(name));
}

#ifdef _WIN32
// The target should be absolute, as the NT prefix is put straight before it. An existing link path
// gives false and is left alone, since only a folder made here is removed on failure.
bool make_junction(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    if (!std::filesystem::create_directory(link, ec)) {
        return false;
    }
    // The mount-point reparse buffer: the NT form of the target, then its printed form, each with
    // a terminator.
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring& printed = target.native();
    // For the target C:\t the NT form has 8 characters and the printed one 4, so the names take (8
    // + 1 + 4 + 1) * 2 = 28 bytes and the buffer 44.
    const std::size_t names = (substitute.size() + 1 + printed.size() + 1) * sizeof(wchar_t);
    const std::size_t header = 8;   // tag, data length, reserved
    const std::size_t offsets = 8;  // the four name offsets and lengths
    std::vector<std::uint8_t> buffer(header + offsets + names);
    const auto put16 = [&](std::size_t at, std::size_t value) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(buffer.data() + at, &v, sizeof v);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    // The data length leaves out the 8-byte header: 36 in the example above.
    put16(4, offsets + names);
    put16(8, 0);
    // Name lengths are in bytes without the terminator, but the second offset counts it: for C:\t
    // the lengths are 16 and 8 and the printed name starts at 18.
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, printed.size() * sizeof(wchar_t));
    std::memcpy(buffer.data() + header + offsets, substitute.c_str(),
                (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + header + offsets + (substitute.size() + 1) * sizeof(wchar_t),
                printed.c_str(), (printed.size() + 1) * sizeof(wchar_t));

    // Backup semantics are needed to open a folder at all, and the reparse flag opens the link
    // itself instead of what it leads to.
    HANDLE handle =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool made = false;
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD returned = 0;
        made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                 static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                                 nullptr) != 0;
        ::CloseHandle(handle);
    }
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    made = made && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!made) {
        ::RemoveDirectoryW(link.c_str());
    }
    return made;
}

// Delete sharing is left out, so while the handle is open others cannot delete or rename the
// folder. If opening fails, nothing is held.
HeldFolder::HeldFolder(const std::filesystem::path& folder) {
    HANDLE handle = ::CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
    }
}

void HeldFolder::let_go() {
    if (handle_ != nullptr) {
        ::CloseHandle(handle_);
        // Cleared so that the destructor, which also calls let_go, does not close the handle
        // twice.
        handle_ = nullptr;
    }
}
#else
bool make_junction(const std::filesystem::path& target, const std::filesystem::path& link) {
    return make_directory_symlink(target, link);
}

HeldFolder::HeldFolder(const std::filesystem::path&) {}

void HeldFolder::let_go() {}
#endif

HeldFolder::~HeldFolder() {
    let_go();
}

// Going through u8string makes the path read the bytes as UTF-8, whatever the Windows code page
// is.
std::filesystem::path::string_type native(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).native();
}

#ifdef _WIN32
// Both the C runtime's copy (getenv, which curl reads) and the process's own environment block,
// which a started program inherits.
namespace {
// The C runtime takes an empty value as a removal. The second call therefore comes last: it can
// leave an empty value in the process's block, and a null one removes the variable there.
void set_variable(const std::wstring& name, const std::optional<std::wstring>& value) {
    ::_wputenv_s(name.c_str(), value ? value->c_str() : L"");
    ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}
}  // namespace

// The old value is copied before the change, as the pointer from the runtime may not stay valid
// after it. Objects for the same name must go in reverse order of creation to bring back the first
// value.
EnvironmentVariable::EnvironmentVariable(std::string name, std::string_view value)
    : name_(std::move(name)) {
    if (const wchar_t* old = ::_wgetenv(native(name_).c_str())) {
        old_ = old;
    }
    set_variable(native(name_), native(value));
}

EnvironmentVariable::~EnvironmentVariable() {
    set_variable(native(name_), old_);
}
#else
EnvironmentVariable::EnvironmentVariable(std::string name, std::string_view value)
    : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        old_ = old;
    }
    ::setenv(name_.c_str(), std::string(value).c_str(), 1);
}

EnvironmentVariable::~EnvironmentVariable() {
    // A variable that was unset is removed again, which differs from setting it to an empty value.
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}
#endif

std::filesystem::path programs_folder() {
    return TEMBRY_TEST_PROGRAMS_FOLDER;
}

std::filesystem::path vectors_folder() {
    return TEMBRY_TEST_VECTORS_FOLDER;
}

}  // namespace tembry::test

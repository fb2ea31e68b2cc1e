// The Win32 sides whose exact system records matter beyond what the portable tests see: the
// credential entry's fields, the registry values' types and the Shell Link's target, the long form
// of deep paths, and files busy for a moment. They run under Wine, which keeps these records as
// Windows does.
#ifdef _WIN32
#include "system_error.hpp"  // windows.h as the backend includes it
// After windows.h.
#include <objbase.h>
#include <shlobj.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "busy_retry.hpp"
#include "long_path.hpp"
#include "reparse_point.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/credential_store.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/platform/overwrite_file.hpp"
#include "tembry/platform/shortcut.hpp"
#include "tembry/platform/user_registry.hpp"
#include "tembry/test/support.hpp"

namespace tembry::platform {
namespace {

// Joins two random numbers in decimal, so that entries in the user's real credential store and
// registry do not meet those of another run. The result is plain digits, which lets the tests
// widen it to wchar_t character by character.
std::string unique_name() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
}

// The Windows codes that portable code decides on, as the backend turns them into errors: the kind,
// the code kept, and the system's text with the code. 4551 is the code of a program that Smart App
// Control (or another application control policy) refused to start.
TEST(WindowsErrorCodes, MapOntoTheKindsThatCallersDecideOn) {
    // 4550 and 4552 stand on both sides of 4551 and map to other, which shows that the one code is
    // matched and not a range around it.
    const std::pair<DWORD, ErrorKind> cases[] = {
        {ERROR_FILE_NOT_FOUND, ErrorKind::not_found},
        {ERROR_PATH_NOT_FOUND, ErrorKind::not_found},
        {ERROR_ACCESS_DENIED, ErrorKind::access_denied},
        {ERROR_SHARING_VIOLATION, ErrorKind::in_use},
        {ERROR_ALREADY_EXISTS, ErrorKind::already_exists},
        {4551, ErrorKind::blocked_by_policy},
        {ERROR_TIMEOUT, ErrorKind::timed_out},
        {ERROR_INVALID_PARAMETER, ErrorKind::other},
        {4550, ErrorKind::other},
        {4552, ErrorKind::other},
    };
    for (const auto& [code, kind] : cases) {
        const Error error = windows::code_error(code);
        EXPECT_EQ(error.kind(), kind) << code;
        EXPECT_EQ(error.system_code(), static_cast<int>(code));
        // Just the ending is compared, such as "(os error 4551)", because the text before it is
        // the system's own.
        EXPECT_TRUE(error.to_string().ends_with("(os error " + std::to_string(code) + ")"))
            << error.to_string();
    }
}

// Only symbolic links and junctions are removed as links; a cloud-file placeholder or a
// deduplicated folder is a folder whose contents go first (RemoveDirectoryW would refuse it as not
// empty). Wine cannot make such reparse points, so the decision is shown as a table.
TEST(WindowsReparsePoints, OnlyNameSurrogatesAreLinks) {
    // Both sets carry the reparse-point attribute. The last row leaves it out on purpose: a tag
    // means something only together with that attribute, so a plain folder with a symbolic link's
    // tag must still count as a folder.
    constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD file = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
    const struct {
        const char* name;
        DWORD attributes;
        DWORD tag;
        bool link;
    } cases[] = {
        {"junction", folder, IO_REPARSE_TAG_MOUNT_POINT, true},
        {"symbolic link to a folder", folder, IO_REPARSE_TAG_SYMLINK, true},
        {"symbolic link to a file", file, IO_REPARSE_TAG_SYMLINK, true},
        {"cloud-file placeholder folder", folder, static_cast<DWORD>(IO_REPARSE_TAG_CLOUD_6),
         false},
        {"deduplicated file", file, static_cast<DWORD>(IO_REPARSE_TAG_DEDUP), false},
        {"compressed system file", file, static_cast<DWORD>(IO_REPARSE_TAG_WOF), false},
        {"plain folder with a stale tag", FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, false},
    };
    // The tags of junctions and symbolic links have the name-surrogate bit set (0x20000000, as in
    // 0xA000000C for a symbolic link). The cloud, deduplication and compression tags have it
    // clear, since they mark real content and not a pointer to another name.
    for (const auto& c : cases) {
        EXPECT_EQ(windows::is_link(c.attributes, c.tag), c.link) << c.name;
    }
}

// Writes through the platform layer but looks at the entry with CredReadW, so that a mistake made
// alike in writing and reading back cannot hide. The layer's own read and removal follow and leave
// the store without the entry.
TEST(WindowsCredentialStore, WritesAGenericEnterpriseEntryWithTheBytesAsItsBlob) {
    const std::string user = "https://" + unique_name() + ".tembry.test";
    const CredentialName name{user + ".sign-in/tembry-developer", "sign-in/tembry-developer", user};
    // The length is given because a string made from the literal alone would end at the first zero
    // byte and hold just "t". The six bytes are three UTF-16 units of two bytes.
    const std::string secret("t\0o\0k\0", 6);  // UTF-16LE without a terminator
    ASSERT_TRUE(write_credential(name, secret));

    PCREDENTIALW raw = nullptr;
    // Widening char by char is exact here because the target is plain ASCII.
    const std::wstring target(name.target.begin(), name.target.end());
    ASSERT_TRUE(::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw));
    EXPECT_EQ(raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    // Enterprise persistence keeps the entry beyond the logon session; a session entry would be
    // gone at the next sign-in.
    EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(std::wstring(raw->UserName), std::wstring(user.begin(), user.end()));
    // An absent alias may come back as null or as an empty string, and both mean that none was
    // set.
    EXPECT_TRUE(raw->TargetAlias == nullptr || *raw->TargetAlias == L'\0');
    EXPECT_EQ(raw->AttributeCount, 0u);
    // The blob has no terminator and contains zero bytes, so it is compared by its stated size and
    // not as a C string.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(raw->CredentialBlob), raw->CredentialBlobSize),
        secret);
    ::CredFree(raw);

    auto read = read_credential(name);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->reveal(), secret);
    ASSERT_TRUE(remove_credential(name));
    // Gone: both the read and a second removal say not_found, and nothing else does.
    auto absent = read_credential(name);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(is_not_found(absent.error())) << absent.error().to_string();
    auto removed_again = remove_credential(name);
    ASSERT_FALSE(removed_again);
    EXPECT_TRUE(is_not_found(removed_again.error())) << removed_again.error().to_string();
}

TEST(WindowsUserRegistry, KeepsStringsWithTheirTerminatorAndNumbersAsDwords) {
    const std::string parent = "Software\\tembry-tests\\" + unique_name();
    // Two levels below the parent, which does not exist yet: create has to make the keys in
    // between as well.
    const std::string subkey = parent + "\\Uninstall\\tembry-developer";
    {
        // The inner block ends the key object's life before the values are read and the tree is
        // deleted.
        auto key = RegistryKey::create(subkey);
        ASSERT_TRUE(key) << key.error().to_string();
        ASSERT_TRUE(key->set_string("DisplayName", "first"));
        ASSERT_TRUE(key->set_number("NoModify", 1));
        // Setting a value again keeps its place; data is escaped in the listing only.
        ASSERT_TRUE(key->set_string("DisplayName", "C:\\a b\nc"));
    }
    auto values = read_registry_values(subkey);
    ASSERT_TRUE(values) << values.error().to_string();
    // The listing has one line for each value, in the order they were first set. The stored
    // backslash is shown doubled and the stored line feed as a backslash and an n, so a value
    // cannot break its line.
    EXPECT_EQ(*values, "REG_SZ DisplayName=C:\\\\a b\\nc\nREG_DWORD NoModify=1\n");

    const std::wstring wide(subkey.begin(), subkey.end());
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer the call reports just the type and the size, and RRF_RT_ANY lets it accept
    // whatever type was stored, so a wrong one shows up in the comparison below.
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, wide.c_str(), L"DisplayName", RRF_RT_ANY, &type,
                             nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The size counts the terminator: the text has 8 characters, so (8 + 1) * 2 = 18 bytes.
    // Without it, other readers of the value could run past its end.
    EXPECT_EQ(size, (std::wstring(L"C:\\a b\nc").size() + 1) * sizeof(wchar_t));

    // Deleting the parent must take the nested subkey along, although it is not empty. A second
    // deletion then reports not_found and not success.
    ASSERT_TRUE(delete_registry_tree(parent));
    EXPECT_TRUE(is_not_found(read_registry_values(subkey).error()));
    auto again = delete_registry_tree(parent);
    ASSERT_FALSE(again);
    EXPECT_TRUE(is_not_found(again.error()));
}

TEST(WindowsShortcut, IsAShellLinkWhoseOnlyPropertyIsItsTarget) {
    test::ScratchFolder scratch;
    const auto target = scratch / "Programs" / "tembry.exe";
    test::write_file(target, "program");
    const auto link = scratch / shortcut_file_name("Tembry Developer.lnk");
    // Called before the test sets up COM on this thread, so write_shortcut cannot count on its
    // caller having done so.
    ASSERT_TRUE(write_shortcut(link, target, "Tembry Developer"));

    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        // The link is one COM object used through two interfaces: IPersistFile loads it from disk,
        // IShellLinkW reads its fields. Both references are released before CoUninitialize, after
        // which the object must not be touched.
        IShellLinkW* shell_link = nullptr;
        ASSERT_TRUE(
            SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shell_link))));
        IPersistFile* file = nullptr;
        ASSERT_TRUE(SUCCEEDED(
            shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
        ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
        wchar_t text[MAX_PATH] = {};
        ASSERT_TRUE(SUCCEEDED(shell_link->GetPath(text, MAX_PATH, nullptr, 0)));
        EXPECT_EQ(std::filesystem::path(text), target);
        // Emptied so that the path left by the previous call cannot be taken for arguments.
        text[0] = L'\0';
        shell_link->GetArguments(text, MAX_PATH);
        EXPECT_EQ(std::wstring(text), L"");
        file->Release();
        shell_link->Release();
    }
    ::CoUninitialize();
}

TEST(WindowsLongPath, AbsolutePathsFromNearMaxPathOnTakeTheLongForm) {
    // 2 + 250 = 252 characters. Behind "C:\base" (7) that makes 259, which with the terminator
    // just fills MAX_PATH (260), and the long form is expected already there.
    const std::wstring deep = L"\\d" + std::wstring(250, L'x');
    struct Case {
        const char* name;
        std::wstring given;
        std::wstring expected;
    };
    // The system does not resolve dots or forward slashes in a path with the long prefix, so
    // "C:/base/./x/.." has to become "C:\base" before the prefix is put on. The prefix also needs
    // a full path; a relative or root-relative one depends on the current folder or drive and is
    // returned unchanged.
    const Case cases[] = {
        {"a short path stays as it is", L"C:\\a\\..\\b/c", L"C:\\a\\..\\b/c"},
        {"a long drive path", L"C:\\base" + deep, L"\\\\?\\C:\\base" + deep},
        {"made normal first: the long form is taken literally", L"C:/base/./x/.." + deep,
         L"\\\\?\\C:\\base" + deep},
        {"a long share path", L"\\\\server\\share" + deep, L"\\\\?\\UNC\\server\\share" + deep},
        {"already in the long form", L"\\\\?\\C:\\base" + deep, L"\\\\?\\C:\\base" + deep},
        {"a long relative path is left to the system", L"base" + deep, L"base" + deep},
        {"a long path on the current drive's root is left as well", L"\\base" + deep,
         L"\\base" + deep},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows::system_path(c.given), c.expected) << c.name;
    }
    EXPECT_EQ(windows::without_long_path_prefix(L"\\\\?\\C:\\base" + deep), L"C:\\base" + deep);
    // The share form loses more than the prefix: "\\?\UNC\" has to turn back into the two
    // backslashes that begin a share path.
    EXPECT_EQ(windows::without_long_path_prefix(L"\\\\?\\UNC\\server\\share" + deep),
              L"\\\\server\\share" + deep);
    EXPECT_EQ(windows::without_long_path_prefix(L"C:\\short"), L"C:\\short");
}

// A file 300 characters deep, the way a 512-byte manifest path under a profile folder lands, goes
// through every file operation of the platform layer.
TEST(WindowsLongPath, FilesBeyondMaxPathAreMadeReadRenamedListedLockedAndRemoved) {
    test::ScratchFolder scratch;
    std::filesystem::path folder = scratch / "deep";
    // Grows the folder by about 27 characters a turn until it alone has 300. The current length at
    // the end makes the names differ, and each stays far below the 255 characters that a single
    // name may have.
    while (folder.native().size() < 300) {
        folder /= L"folder-with-a-long-name-" + std::to_wstring(folder.native().size());
    }
    ASSERT_TRUE(create_folders(folder));
    ASSERT_TRUE(create_folders(folder));  // an existing folder is fine
    // The accented and Han characters show that the long form keeps names beyond ASCII intact too.
    const auto file = folder / L"r\u00e9sum\u00e9-\u6e2c\u8a66-with-a-long-name.txt";
    ASSERT_GT(file.native().size(), 300u);

    auto created = NewFile::create(file);
    ASSERT_TRUE(created) << created.error().to_string();
    // Five bytes, without the literal's terminator.
    ASSERT_TRUE(created->write_all(std::span(reinterpret_cast<const std::uint8_t*>("bytes"), 5)));
    ASSERT_TRUE(created->close());
    // The "?" stands in for a failed read, so that the failure shows as a plain mismatch.
    EXPECT_EQ(read_file(file).value_or("?"), "bytes");
    ASSERT_TRUE(overwrite_file(file, "other"));
    EXPECT_EQ(read_file(file).value_or("?"), "other");
    EXPECT_EQ(entry_kind(file).value_or(EntryKind::other), EntryKind::file);

    const auto renamed = folder / L"renamed.txt";
    ASSERT_TRUE(rename_replacing(file, renamed));
    const auto moved = folder / L"moved.txt";
    ASSERT_TRUE(move_path(renamed, moved));
    auto names = list_folder(folder);
    ASSERT_TRUE(names) << names.error().to_string();
    // One bare name, without folder or long prefix. It also proves that the rename and the move
    // left nothing behind under the earlier names.
    EXPECT_EQ(*names, std::vector<NativeString>{L"moved.txt"});

    {
        // The lock lives in its own block so that it is gone before remove_tree has to delete its
        // file.
        auto lock = FileLock::open(folder / L"release.lock");
        ASSERT_TRUE(lock) << lock.error().to_string();
        EXPECT_TRUE(lock->try_lock());
    }
    // Makes both "a" and "a\b", which with "c" and the lock file leave remove_tree a folder that
    // is not empty at several depths.
    ASSERT_TRUE(create_folders_below(folder, L"a\\b"));
    ASSERT_TRUE(create_folder(folder / L"c"));
    ASSERT_TRUE(remove_file(moved));
    EXPECT_TRUE(is_not_found(entry_kind(moved).error()));
    ASSERT_TRUE(remove_tree(scratch / "deep"));
    EXPECT_TRUE(is_not_found(entry_kind(scratch / "deep").error()));
}

// Holds a file open without delete sharing, as a virus scanner does, until the time is up or the
// holder goes.
class BusyHolder {
  public:
    // The file is opened here and not in the thread, so it is busy before the constructor returns.
    // Sharing is for reading alone, which makes opens for deletion or writing fail until the
    // handle closes.
    BusyHolder(const std::filesystem::path& path, std::chrono::milliseconds hold)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
          thread_([this, hold] {
              std::unique_lock lock(mutex_);
              // Ends when the time is up or when the destructor sets stop_, whichever comes first;
              // the handle is closed either way. The condition guards against spurious wake-ups,
              // which would end the hold early.
              changed_.wait_for(lock, hold, [this] { return stop_; });
              handle_.reset();
          }) {}
    BusyHolder(const BusyHolder&) = delete;
    BusyHolder& operator=(const BusyHolder&) = delete;
    // Sets the flag under the mutex so that the thread cannot miss it between its check and its
    // wait. The join is needed because the thread uses the members, and because destroying a
    // std::thread that is still joinable ends the program.
    ~BusyHolder() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    bool holds() const { return static_cast<bool>(handle_); }

  private:
    windows::UniqueHandle handle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    // Declared last: members are initialized in this order, and the thread uses the ones above as
    // soon as it starts.
    std::thread thread_;
};

// Sets the time a busy file is waited for, for one test.
class BusyRetryLimit {
  public:
    // Setting a limit returns the one before, which the destructor puts back, so later tests in
    // the same process see the usual time even when an assertion leaves the test early.
    explicit BusyRetryLimit(std::chrono::milliseconds limit)
        : before_(windows::set_busy_retry_limit(limit)) {}
    // A copy would restore the old limit a second time, perhaps in the middle of another test.
    BusyRetryLimit(const BusyRetryLimit&) = delete;
    BusyRetryLimit& operator=(const BusyRetryLimit&) = delete;
    ~BusyRetryLimit() { windows::set_busy_retry_limit(before_); }

  private:
    std::chrono::milliseconds before_;
};

struct BusyOperation {
    const char* name;
    // Gets the scratch folder's root and returns the operation's own status, without a retry in
    // the test.
    std::function<Status(const std::filesystem::path& folder)> run;
    std::filesystem::path held;  // below the scratch folder
};

// The held file is the one being moved or removed. In the last row it lies inside the folder, so
// the wait has to work in the middle of a tree's removal as well.
const BusyOperation busy_operations[] = {
    {"remove a file", [](const auto& f) { return remove_file(f / "file"); }, "file"},
    {"rename a file over another",
     [](const auto& f) { return rename_replacing(f / "file", f / "other"); }, "file"},
    {"move a file", [](const auto& f) { return move_path(f / "file", f / "moved"); }, "file"},
    {"remove a folder with a busy file", [](const auto& f) { return remove_tree(f / "folder"); },
     "folder/inner"},
};

// Built anew for each operation, since a successful one uses up its files. "moved" is left out
// because it is the move's destination.
void make_busy_scene(const test::ScratchFolder& scratch) {
    test::write_file(scratch / "file", "x");
    test::write_file(scratch / "other", "y");
    test::write_file(scratch / "folder" / "inner", "z");
}

TEST(WindowsBusyFiles, ARenameOrRemovalWaitsOutAShortHold) {
    for (const auto& operation : busy_operations) {
        test::ScratchFolder scratch;
        make_busy_scene(scratch);
        // Lives outside the block so that the result can be judged after the holder is gone.
        Status done;
        {
            // The operation starts while the file is held and can succeed only after 300 ms, so it
            // has to keep trying. This relies on the usual limit being longer than that.
            const BusyHolder holder(scratch / operation.held, std::chrono::milliseconds(300));
            // Without a real hold the operation would succeed at once and show nothing.
            ASSERT_TRUE(holder.holds()) << operation.name;
            done = operation.run(scratch.path());
        }
        EXPECT_TRUE(done) << operation.name << ": " << done.error().to_string();
    }
}

TEST(WindowsBusyFiles, AFileHeldForGoodGivesTheErrorAfterTheLimit) {
    // 200 ms against a hold of 20 seconds: the limit runs out long before the file is free.
    const BusyRetryLimit limit(std::chrono::milliseconds(200));
    for (const auto& operation : busy_operations) {
        test::ScratchFolder scratch;
        make_busy_scene(scratch);
        // Declared after the scratch folder and so destroyed first, which frees the file before
        // the folder is cleaned up. Its destructor wakes the thread, so no row lasts the whole 20
        // seconds.
        const BusyHolder holder(scratch / operation.held, std::chrono::milliseconds(20000));
        ASSERT_TRUE(holder.holds()) << operation.name;
        const auto start = std::chrono::steady_clock::now();
        const Status done = operation.run(scratch.path());
        ASSERT_FALSE(done) << operation.name;
        // A hold may surface as a sharing violation or as a denied access, depending on the system
        // call that meets it, so either kind is accepted.
        EXPECT_TRUE(is_in_use(done.error()) || is_access_denied(done.error()))
            << operation.name << ": " << done.error().to_string();
        // Far above the limit, to allow for a slow machine, but below the 20 seconds of the hold:
        // an operation that simply waited for the file would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
            << operation.name;
    }
}

}  // namespace
}  // namespace tembry::platform
#endif

#include "tembry/release-packing/release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "tembry/core/text.hpp"
#include "tembry/platform/text_locale.hpp"

namespace tembry::packing {
namespace {

using Kind = ArchiveMember::Kind;

struct Reader {
    std::unique_ptr<archive, decltype(&archive_read_free)> a{archive_read_new(),
                                                             &archive_read_free};
};

// The tar stream inside the gzip: what tar programs read.
std::string tar_bytes(const std::string& tar_gz) {
    Reader r;
    archive_read_support_filter_gzip(r.a.get());
    archive_read_support_format_raw(r.a.get());
    EXPECT_EQ(archive_read_open_memory(r.a.get(), tar_gz.data(), tar_gz.size()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    EXPECT_EQ(archive_read_next_header(r.a.get(), &entry), ARCHIVE_OK);
    std::string out;
    char buffer[16384];
    la_ssize_t n = 0;
    while ((n = archive_read_data(r.a.get(), buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// A name as UTF-8, taken as the launcher takes it: on Windows the library holds names as UTF-16.
template <class Unit = std::filesystem::path::value_type>
std::string utf8_name(archive_entry* entry, const char* (*narrow)(archive_entry*),
                      const wchar_t* (*wide)(archive_entry*)) {
    if constexpr (std::is_same_v<Unit, wchar_t>) {
        (void)narrow;
        const wchar_t* name = wide(entry);
        return name == nullptr ? "(none)" : path_text(std::filesystem::path(std::wstring(name)));
    } else {
        (void)wide;
        const char* name = narrow(entry);
        return name == nullptr ? "(none)" : name;
    }
}

// The members' names as the archive library reads them, UTF-8 records taken as
// such (the launcher reads them so).
std::vector<std::string> read_names(const std::string& tar_gz) {
    const platform::Utf8TextLocale utf8_names;
    Reader r;
    archive_read_support_filter_gzip(r.a.get());
    archive_read_support_format_tar(r.a.get());
    archive_read_set_format_option(r.a.get(), "tar", "hdrcharset", "UTF-8");
    EXPECT_EQ(archive_read_open_memory(r.a.get(), tar_gz.data(), tar_gz.size()), ARCHIVE_OK);
    std::vector<std::string> names;
    archive_entry* entry = nullptr;
    int rc = 0;
    // A link target that is not ASCII is a warning to the Windows reader, which cannot give it a
    // narrow form; the launcher refuses links anyway, and the target's record is checked as bytes.
    while ((rc = archive_read_next_header(r.a.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        names.push_back(utf8_name(entry, archive_entry_pathname, archive_entry_pathname_w));
    }
    EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(r.a.get());
    return names;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Names are recorded as UTF-8 pax paths without a "hdrcharset" record, which tar programs that do
// not know it warn about on every member; a short ASCII name needs no pax record at all. The same
// test runs in the Windows build, where the names reach the library as UTF-16.
TEST(ReleaseArchive, RecordsNamesAsUtf8WithoutACharsetRecord) {
    const std::string unicode = "data/r\u00e9sum\u00e9-\u6e2c\u8a66.txt";
    const std::string astral = "\u00c5ngstr\u00f6m/\U0001F600.bin";
    const std::string long_name = std::string(120, 'a') + ".txt";  // no "/" to split it at
    const std::vector<ArchiveMember> members = {
        {.path = "plain/", .kind = Kind::folder},
        {.path = "plain/file.txt", .content = "ascii"},
        {.path = unicode, .content = "unicode"},
        {.path = astral, .content = "astral"},
        {.path = long_name, .content = "long"},
        {.path = "link", .kind = Kind::symlink, .link_target = unicode},
    };
    const std::string tar_gz = make_tar_gz(members);
    const std::string tar = tar_bytes(tar_gz);

    EXPECT_EQ(tar.find("hdrcharset"), std::string::npos);
    EXPECT_NE(tar.find(" path=" + unicode + "\n"), std::string::npos);
    EXPECT_NE(tar.find(" path=" + astral + "\n"), std::string::npos);
    EXPECT_NE(tar.find(" path=" + long_name + "\n"), std::string::npos);
    EXPECT_NE(tar.find(" linkpath=" + unicode + "\n"), std::string::npos);
    // Path records for the two names that are not ASCII and the long one: none for the folder,
    // the short ASCII file and the link's own name.
    EXPECT_EQ(count(tar, " path="), 3u);
    EXPECT_EQ(read_names(tar_gz), (std::vector<std::string>{"plain/", "plain/file.txt", unicode,
                                                            astral, long_name, "link"}));
}

TEST(ReleaseArchive, RefusesANameThatIsNotUtf8) {
    EXPECT_THROW(make_tar_gz({{.path = "bad-\xff.txt", .content = "x"}}), std::invalid_argument);
}

}  // namespace
}  // namespace tembry::packing

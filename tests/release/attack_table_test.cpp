// Attacks on the update, from a hostile or compromised service or network, each with the refusal
// it must meet. Every attack runs against an installation of two releases (the newer current) the
// way the launcher's worker runs an update: the index check, then the update driver. After each
// the installation must be as it was: the same `current`, the same release folders byte for byte,
// the same launcher, nothing written outside the install folder, and nothing of the download left
// once the next run takes the installation lock. Only the sequence number and the release notes
// of an index that passed its own checks may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>

#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/release/installation_lock.hpp"
#include "tembry/release/update_index.hpp"
#include "tembry/release/update_installation.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

namespace fs = std::filesystem;
using test::ArchiveMember;

constexpr const char* v1 = "2025.01.01.000000";
constexpr const char* v2 = "2025.02.01.000000";
constexpr const char* v3 = "2025.03.01.000000";  // what the service offers
constexpr const char* v4 = "2025.04.01.000000";
constexpr std::uint64_t seen_sequence = 5;

struct NoProgress : DownloadProgress {
    void downloading(std::uint64_t, std::uint64_t) const override {}
    void installing() const override {}
};

test::ReleaseSpec spec_of(const char* version) {
    return {.version = version, .files = test::release_files(version)};
}

// Every entry below the folder: its kind, and a file's digest or a link's target.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const auto relative = fs::relative(it->path(), folder).generic_string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[relative] = "link to " + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (fs::is_directory(status)) {
            tree[relative] = "folder";
        } else {
            tree[relative] = "file " + hex_encode(sha256(test::read_file(it->path())));
        }
    }
    return tree;
}

// What the service publishes for the attack, after the attack has changed it.
struct Publication {
    Index index;
    std::string index_domain = "developer_index";
    std::string key_id = "online";
    std::size_t pad_index_body_to = 0;  // trailing white space, still one JSON value
    std::string archive;
    bool redirect_index = false;  // both to the same path on another host name
    bool redirect_archive = false;
};

enum class RefusedAt {
    index,    // before any archive is requested
    archive,  // after the archive was requested, before anything is installed
};

struct Attack {
    const char* name;  // also the test's name
    void (*edit_release)(test::ReleaseSpec&);
    void (*edit_publication)(Publication&);
    ErrorKind kind;
    // A context the error chain must hold ("{index}" stands for the index address), or empty when
    // the refusal is a check that stands alone.
    const char* context;
    RefusedAt refused_at;
};

void PrintTo(const Attack& attack, std::ostream* out) {
    *out << attack.name;
}

void no_release_change(test::ReleaseSpec&) {}
void no_publication_change(Publication&) {}

std::string prefix() {
    return std::string("tembry-developer/versions/") + v3 + "/";
}

void add_member(test::ReleaseSpec& spec, ArchiveMember member) {
    spec.edit_members = [member](std::vector<ArchiveMember>& members) {
        members.push_back(member);
    };
}

const std::array attacks = {
    Attack{"RollbackBySequence", no_release_change,
           [](Publication& p) { p.index.sequence = seen_sequence - 1; }, ErrorKind::invalid_data,
           "read update index {index}", RefusedAt::index},
    Attack{"IndexSignedForTheReleaseDomain", no_release_change,
           [](Publication& p) { p.index_domain = "developer_release"; }, ErrorKind::invalid_data,
           "verify update index", RefusedAt::index},
    Attack{"KeyIdSwappedToBackup", no_release_change, [](Publication& p) { p.key_id = "backup"; },
           ErrorKind::invalid_data, "verify update index", RefusedAt::index},
    Attack{"KeyIdInOtherLetterCase", no_release_change, [](Publication& p) { p.key_id = "Online"; },
           ErrorKind::invalid_data, "verify update index", RefusedAt::index},
    Attack{"WrongPlatform", no_release_change,
           [](Publication& p) { p.index.platform = "linux-x86_64"; }, ErrorKind::invalid_data,
           "read update index {index}", RefusedAt::index},
    Attack{"WrongChannel", no_release_change, [](Publication& p) { p.index.channel = "Developer"; },
           ErrorKind::invalid_data, "read update index {index}", RefusedAt::index},
    Attack{"IndexBodyOver64KiB", no_release_change,
           [](Publication& p) { p.pad_index_body_to = 65537; }, ErrorKind::invalid_data,
           "read {index}", RefusedAt::index},
    Attack{"IndexRedirectedToAnotherHost", no_release_change,
           [](Publication& p) { p.redirect_index = true; }, ErrorKind::other, "", RefusedAt::index},
    Attack{"SignedSizeOverTheLimit", no_release_change,
           [](Publication& p) { p.index.size = 536870913; }, ErrorKind::invalid_data, "",
           RefusedAt::index},
    Attack{"ArchiveRedirectedToAnotherHost", no_release_change,
           [](Publication& p) { p.redirect_archive = true; }, ErrorKind::other, "",
           RefusedAt::archive},
    Attack{"ArchiveWithOneByteChanged", no_release_change,
           [](Publication& p) { p.archive[p.archive.size() / 2] ^= 0x01; }, ErrorKind::invalid_data,
           "", RefusedAt::archive},
    Attack{"ArchiveLargerThanItsSignedSize", no_release_change,
           [](Publication& p) { p.archive += '\0'; }, ErrorKind::invalid_data, "",
           RefusedAt::archive},
    Attack{"ReleaseFileChangedAfterPacking",
           [](test::ReleaseSpec& spec) {
               spec.edit_members = [](std::vector<ArchiveMember>& members) {
                   for (auto& member : members) {
                       if (member.path.ends_with("/tembry.exe")) {
                           member.content += " with a payload";
                       }
                   }
               };
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"ExtraFile",
           [](test::ReleaseSpec& spec) {
               add_member(spec, {.path = prefix() + "data/extra.dll", .content = "unsigned"});
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"MissingFile",
           [](test::ReleaseSpec& spec) {
               spec.edit_members = [](std::vector<ArchiveMember>& members) {
                   std::erase_if(members, [](const ArchiveMember& member) {
                       return member.path.ends_with("/data/settings.json");
                   });
               };
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"ManifestOfAnotherVersion",
           [](test::ReleaseSpec& spec) {
               spec.edit_manifest = [](Manifest& manifest) { manifest.version = v4; };
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"ManifestOver256KiB",
           [](test::ReleaseSpec& spec) {
               // A genuine signature over a manifest padded with a key the reader skips; the
               // envelope writes each payload byte as a number, so 70,000 bytes are plenty.
               const auto manifest = test::manifest_of(spec);
               std::string payload = R"({"version":")" + manifest.version + R"(","files":[)";
               for (std::size_t i = 0; i < manifest.files.size(); ++i) {
                   payload += (i ? "," : "") + std::string(R"({"path":")") +
                              manifest.files[i].path + R"(","sha256":")" +
                              manifest.files[i].sha256 + R"("})";
               }
               payload += R"(],"padding":")" + std::string(70000, 'x') + R"("})";
               const std::string document =
                   test::signed_envelope_json("developer_release", payload);
               spec.edit_members = [document](std::vector<ArchiveMember>& members) {
                   for (auto& member : members) {
                       if (member.path.ends_with("/release.json")) {
                           member.content = document;
                       }
                   }
               };
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"TarMemberClimbingWithDotDot",
           [](test::ReleaseSpec& spec) {
               add_member(spec, {.path = prefix() + "../../../../planted", .content = "x"});
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"TarMemberWithAnAbsolutePath",
           [](test::ReleaseSpec& spec) { add_member(spec, {.path = "/" + prefix() + "planted"}); },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"TarMemberWithBackslashes",
           [](test::ReleaseSpec& spec) {
               add_member(spec, {.path = prefix() + "data\\..\\..\\..\\planted", .content = "x"});
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"TarMemberThatIsASymbolicLink",
           [](test::ReleaseSpec& spec) {
               add_member(spec, {.path = prefix() + "data/outside",
                                 .kind = ArchiveMember::Kind::symlink,
                                 .link_target = "../../../.."});
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"TarMemberThatIsAHardLink",
           [](test::ReleaseSpec& spec) {
               add_member(spec, {.path = prefix() + "data/second-name",
                                 .kind = ArchiveMember::Kind::hardlink,
                                 .link_target = prefix() + "tembry.exe"});
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
    Attack{"TarMemberThatIsADevice",
           [](test::ReleaseSpec& spec) {
               add_member(spec,
                          {.path = prefix() + "data/device", .kind = ArchiveMember::Kind::device});
           },
           no_publication_change, ErrorKind::invalid_data, "", RefusedAt::archive},
};

test::ScriptedAnswer body_answer(std::string body) {
    test::ScriptedAnswer answer;
    answer.body = std::move(body);
    return answer;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class AttackScene : public ::testing::Test {
  protected:
    fs::path install() const { return scratch / "Programs" / "tembry-developer"; }

    // Two releases, the newer one current, an index of sequence 5 seen before.
    void install_two_releases() {
        for (const char* version : {v1, v2}) {
            test::write_release_folder(install() / "versions" / version, spec_of(version));
        }
        test::write_file(install() / "current", std::string(v2) + "\n");
        test::write_file(install() / "tembry.exe", "running launcher");
        test::write_file(install() / "feed", server.url("") + "\n");
        test::write_file(install() / "sequence", std::to_string(seen_sequence) + "\n");
    }

    void publish(const Publication& p) {
        const std::string index_path = "/v1/developer/manifest";
        const std::string archive_path = "/v1/files/" + p.index.sha256;
        const auto elsewhere = [&](const std::string& path) {
            test::ScriptedAnswer answer;
            answer.status = 302;
            answer.headers = {
                {"Location", "https://localhost:" + std::to_string(server.port()) + path}};
            return answer;
        };
        if (p.redirect_index) {
            server.answer("GET", index_path, elsewhere(index_path));
        } else {
            std::string body = test::signed_index(p.index, p.index_domain);
            body = replace_all(body, R"("key_id":"online")", R"("key_id":")" + p.key_id + "\"");
            if (body.size() < p.pad_index_body_to) {
                body.append(p.pad_index_body_to - body.size(), ' ');
            }
            server.answer("GET", index_path, body_answer(body));
        }
        server.answer("GET", archive_path,
                      p.redirect_archive ? elsewhere(archive_path) : body_answer(p.archive));
    }

    // What the worker does: check the index, and when it names a release, run the update.
    Status run_update() {
        const SecretString token("token");
        auto answer = fetch_update_index(install(), server.url(""), token);
        if (!answer) {
            return fail(std::move(answer.error()));
        }
        const auto* index = std::get_if<Index>(&answer->outcome);
        if (index == nullptr) {
            return fail("the service gave no index");
        }
        auto installed = update_installation(install(), server.url(""), token, *index, progress);
        if (!installed) {
            return fail(std::move(installed.error()));
        }
        return {};
    }

    bool archive_requested() const {
        const auto requests = server.requests();
        return std::any_of(requests.begin(), requests.end(), [](const auto& request) {
            return request.path.starts_with("/v1/files/");
        });
    }

    // The scratch folder without the files an accepted index may rewrite.
    std::map<std::string, std::string> state() const {
        auto tree = tree_of(scratch.path());
        const auto top = fs::relative(install(), scratch.path()).generic_string() + "/";
        for (const char* name :
             {"sequence", "sequence.lock", "release-notes.json", "installation.lock"}) {
            tree.erase(top + name);
        }
        return tree;
    }

    // The untampered publication of the release.
    Publication genuine(const test::ReleaseSpec& spec) {
        const auto release = test::build_release(spec);
        Publication publication{.index = test::index_for(release), .archive = release.archive};
        publication.index.sequence = seen_sequence + 1;
        return publication;
    }

    test::ScratchFolder scratch;
    test::HttpsTestServer server;
    NoProgress progress;
};

class AttackTable : public AttackScene, public ::testing::WithParamInterface<Attack> {};

// The scene itself is sound: without an attack the release installs.
TEST_F(AttackScene, TheUntamperedReleaseInstalls) {
    install_two_releases();
    publish(genuine(spec_of(v3)));
    auto outcome = run_update();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(test::read_file(install() / "current"), std::string(v3) + "\n");
}

TEST_P(AttackTable, IsRefusedAndLeavesTheInstallationAsItWas) {
    const Attack& attack = GetParam();
    install_two_releases();
    test::ReleaseSpec spec = spec_of(v3);
    attack.edit_release(spec);
    Publication publication = genuine(spec);
    attack.edit_publication(publication);
    publish(publication);
    const auto before = state();

    auto outcome = run_update();
    ASSERT_FALSE(outcome) << attack.name << " was not refused";
    const Error& error = outcome.error();
    EXPECT_EQ(error.kind(), attack.kind) << error.to_string();
    const std::string context =
        replace_all(attack.context, "{index}", server.url("/v1/developer/manifest"));
    if (!context.empty()) {
        EXPECT_NE(error.to_string().find(context + ": "), std::string::npos)
            << "expected the context " << context << " in " << error.to_string();
    }
    EXPECT_EQ(archive_requested(), attack.refused_at == RefusedAt::archive) << error.to_string();
    EXPECT_EQ(server.requests().size(), attack.refused_at == RefusedAt::archive ? 2U : 1U)
        << "a redirect was followed";

    // The next run's lock clears the download; then nothing is left of the attack.
    {
        auto lock = lock_installation(install());
        ASSERT_TRUE(lock) << lock.error().to_string();
    }
    EXPECT_EQ(state(), before);
    EXPECT_EQ(test::read_file(install() / "current"), std::string(v2) + "\n");
    EXPECT_TRUE(fs::exists(install() / "versions" / v1));
}

// A link planted under `versions` points outside the install folder. The update must neither
// follow it nor leave it where a release belongs: a release behind a link could be changed after
// it was checked. The folder it points to holds a genuine release of the version on offer.
struct PlantedLink {
    const char* name;
    bool installed;          // whether releases are installed already
    const char* planted_as;  // the name of the link under versions
};

void PrintTo(const PlantedLink& row, std::ostream* out) {
    *out << row.name;
}

class PlantedLinks : public AttackScene, public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(PlantedLinks, AreRemovedWithoutTouchingWhatTheyPointTo) {
    const PlantedLink& row = GetParam();
    if (row.installed) {
        install_two_releases();
    }
    const auto outside = scratch / "outside";
    test::write_release_folder(outside, spec_of(v3));
    const auto outside_before = tree_of(outside);
    const auto link = install() / "versions" / row.planted_as;
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside, link);
    publish(genuine(spec_of(v3)));

    auto outcome = run_update();
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(test::read_file(install() / "current"), std::string(v3) + "\n");
    EXPECT_EQ(tree_of(outside), outside_before);
    const auto in_place = fs::symlink_status(install() / "versions" / v3);
    EXPECT_TRUE(fs::is_directory(in_place) && !fs::is_symlink(in_place));
    if (std::string_view(row.planted_as) != v3) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "an old release is cleaned up";
    }
}

const std::array planted_links = {
    PlantedLink{"AmongOldReleasesBeforeCleanup", true, "2024.12.01.000000"},
    PlantedLink{"AtTheNewReleasesPlaceBeforeAnUpdate", true, v3},
    PlantedLink{"AtTheNewReleasesPlaceBeforeAFirstInstall", false, v3},
};

INSTANTIATE_TEST_SUITE_P(Attacks, PlantedLinks, ::testing::ValuesIn(planted_links),
                         [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(Attacks, AttackTable, ::testing::ValuesIn(attacks),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tembry

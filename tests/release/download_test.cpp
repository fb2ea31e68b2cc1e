/*
 * Runs download_release against a local HTTPS test server and checks the files it leaves, the
 * requests it sends and the exact error text. The fixture builds a release and an index from one
 * spec; a test scripts the server's answer, calls download() and then looks at the scratch folder.
 * The index ties the parts together: its digest forms the request path, and its size and digest
 * decide whether the archive is accepted. A test that changes the spec must therefore rebuild the
 * release, then the index, and only then script the answer. Scratch folder "download" must not
 * exist when a download starts.
 */
#include <gtest/gtest.h>

#include <random>
#include <variant>

#include "seams.hpp"
#include "service_get.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/socket.hpp"
#include "tembry/release/download.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

// Names both the built release and the destination folder, and appears in the expected unpack
// error, so the three have to agree.
constexpr const char* version = "2025.03.01.120000";

// What the download published, in order: bytes received (with the total) or the Installing phase.
struct RecordingProgress : DownloadProgress {
    struct Downloading {
        std::uint64_t received;
        std::uint64_t total;
    };
    struct Installing {};
    void downloading(std::uint64_t received, std::uint64_t total) const override {
        events.emplace_back(Downloading{received, total});
    }
    void installing() const override { events.emplace_back(Installing{}); }
    // Mutable because the callbacks that record into it are const. Events pile up over repeated
    // downloads within one test.
    mutable std::vector<std::variant<Downloading, Installing>> events;
};

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so an archive
// holding them stays about as large as they are, which the chunk and stall tests rely on.
std::string random_bytes(std::size_t count) {
    std::mt19937 generator(42);
    std::string out(count, '\0');
    for (char& c : out) {
        c = static_cast<char>(generator());
    }
    return out;
}

// GoogleTest constructs a new fixture for each test, so the request log and the progress events
// start out empty.
class Download : public ::testing::Test {
  protected:
    void SetUp() override {
        spec.files["data/noise.bin"] = random_bytes(300000);  // several chunks of the archive
        release = test::build_release(spec);
        index = test::index_for(release);
    }
    // The index is a parameter so that a test can pass an altered copy while the fixture's own
    // index still describes the real archive.
    Status download(const Index& with_index) {
        return download_release(install(), destination(), server.url(""), SecretString("token"),
                                with_index, progress);
    }
    std::filesystem::path install() const { return scratch.path(); }
    std::filesystem::path destination() const { return scratch / "versions" / version; }
    // Built from the fixture's index at the time of the call. A test that downloads with another
    // digest has to form its own address.
    std::string url() const { return server.url("/v1/files/" + index.sha256); }
    void serve_archive(test::ScriptedAnswer answer) {
        server.answer("GET", "/v1/files/" + index.sha256, std::move(answer));
    }
    // Nothing of the download is left but the empty scratch folder, and nothing is in place.
    void expect_nothing_written() const {
        // is_empty throws when the path is missing, so this also requires that the folder was
        // created and is still there.
        EXPECT_TRUE(std::filesystem::is_empty(scratch / "download"));
        EXPECT_FALSE(std::filesystem::exists(scratch / "download.tar.gz"));
        EXPECT_FALSE(std::filesystem::exists(destination()));
    }

    test::ScratchFolder scratch;
    test::HttpsTestServer server;
    test::ReleaseSpec spec{.version = version, .files = test::release_files(version)};
    test::BuiltRelease release;
    Index index;
    RecordingProgress progress;
};

TEST_F(Download, ProvesUnpacksChecksAndMovesTheReleaseIntoPlace) {
    serve_archive(test::ScriptedAnswer{200, {}, release.archive});
    auto done = download(index);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(done) << done.error().to_string();

    for (const auto& [path, content] : spec.files) {
        EXPECT_EQ(test::read_file(destination() / path), content) << path;
    }
    EXPECT_TRUE(std::filesystem::exists(destination() / "release.json"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "download"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "download.tar.gz"));

    const auto requests = server.requests();
    // ASSERT rather than EXPECT, because requests[0] is read next.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/files/" + index.sha256);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token");

    // Downloading after every chunk of at most 65536 bytes, then Installing once all are in.
    ASSERT_GE(progress.events.size(), 5u);
    // Starting from 0 makes the first event report at least one byte, and later ones must grow by
    // 1 to 65536. Four full steps reach only 262144 bytes, so the 300000 bytes of noise need at
    // least five.
    std::uint64_t before = 0;
    for (std::size_t i = 0; i + 1 < progress.events.size(); ++i) {
        const auto* event = std::get_if<RecordingProgress::Downloading>(&progress.events[i]);
        // get_if gives null for an Installing event, so one that comes before the end stops the
        // test here instead of being dereferenced below.
        ASSERT_NE(event, nullptr) << i;
        EXPECT_EQ(event->total, index.size);
        EXPECT_GT(event->received, before);
        EXPECT_LE(event->received - before, 65536u);
        before = event->received;
    }
    EXPECT_TRUE(std::holds_alternative<RecordingProgress::Installing>(progress.events.back()));
}

TEST_F(Download, RefusesAnArchiveOverTheLimitWithoutARequest) {
    Index over = index;
    // One byte over 512 * 1024 * 1024 = 536870912. Only the size in the index changes, so the
    // refusal must come from the declared size and not from bytes received.
    over.size = 536870913;
    auto refused = download(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "release archive of 536870913 bytes exceeds 536870912");
    EXPECT_TRUE(server.requests().empty());

    // At the limit the archive is asked for; the answer here says it is not there, so nothing of
    // that size is ever received or held.
    std::filesystem::remove_all(scratch / "download");
    Index at_limit = index;
    at_limit.size = 536870912;
    auto asked = download(at_limit);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().to_string(), url() + " answered 404");
    // The log covers both calls, so a count of one also confirms that the refused call sent
    // nothing.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Download, WritesNothingUntilTheArchiveIsProven) {
    const std::string mismatch =
        url() + " does not match the size and digest in the signed update index";
    Index upper_case = index;
    for (char& c : upper_case.sha256) {
        // Shifts only a to f, for example 'c' to 'A' + 2 = 'C', and keeps digits. The digest keeps
        // its numeric value but differs as text, and the download is expected to refuse it.
        c = c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c;
    }
    Index other_digest = index;
    other_digest.sha256 = std::string(64, '0');
    struct Case {
        const char* name;
        test::ScriptedAnswer answer;
        Index index;
        std::string error;
    };
    auto redirect = test::ScriptedAnswer{302, {}, ""};
    redirect.headers = {{"Location", server.url("/elsewhere")}};
    // The 404 case carries the right archive, so the status alone must refuse it. Two cases miss
    // the indexed size by one byte on either side. The last two serve the right bytes under an
    // altered digest, which also changes the request path and so the address in the error.
    const Case cases[] = {
        {"not found", test::ScriptedAnswer{404, {}, release.archive}, index,
         url() + " answered 404"},
        {"redirect", redirect, index, url() + " answered 302"},
        {"one byte short",
         test::ScriptedAnswer{200, {}, release.archive.substr(0, release.archive.size() - 1)},
         index, mismatch},
        {"one byte long", test::ScriptedAnswer{200, {}, release.archive + "x"}, index, mismatch},
        {"upper-case digest", test::ScriptedAnswer{200, {}, release.archive}, upper_case,
         server.url("/v1/files/" + upper_case.sha256) +
             " does not match the size and digest in the signed update index"},
        {"another digest", test::ScriptedAnswer{200, {}, release.archive}, other_digest,
         server.url("/v1/files/" + other_digest.sha256) +
             " does not match the size and digest in the signed update index"},
    };
    for (const auto& c : cases) {
        // Each refused download leaves its empty folder behind, and the next one would fail on
        // creating it.
        std::filesystem::remove_all(scratch / "download");
        // Scripted under the case's own digest. serve_archive would use the fixture's, and the
        // altered digests would then never reach the comparison.
        server.answer("GET", "/v1/files/" + c.index.sha256, c.answer);
        auto refused = download(c.index);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().to_string(), c.error) << c.name;
        expect_nothing_written();
    }
    // One request for each case: following the redirect to /elsewhere would have added another.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(Download, FailsOnAConnectionThatFallsSilent) {
    using namespace std::chrono_literals;
    // Shortened for the test from the launcher's 60 seconds of silence and 30 to connect. Silence
    // counts from the request, so the limit leaves the test server time for the head even when
    // slowed down many times (under ThreadSanitizer on a busy machine it took over 300 ms).
    struct Restore {
        // Holds the limits read before they are changed. The destructor puts them back even when a
        // failed ASSERT leaves the test early, so later tests don't inherit the short ones.
        HeadTimeLimits limits;
        ~Restore() { detail::set_service_time_limits(limits); }
    } restore{detail::service_time_limits()};
    detail::set_service_time_limits({.connect = 30s, .head = 60s, .silence = 2s});

    // The head and 64 KiB of the archive, then nothing on a connection left open.
    test::ScriptedAnswer stalled{200, {}, release.archive};
    // 65536 bytes is well short of an archive with 300000 bytes of noise, so the download is still
    // waiting for data when the server stops.
    stalled.stall_after = 64 * 1024;
    serve_archive(stalled);
    auto done = download(index);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "read " + url() + ": nothing arrived for 2000 ms");
    expect_nothing_written();

    // A server that takes the connection and never begins the TLS handshake: the connect limit
    // ends it.
    auto listener = platform::TcpListener::listen_on_loopback();
    ASSERT_TRUE(listener);
    // Nothing here accepts the connection. The system completes the TCP connect from the listen
    // queue, so the client gets as far as waiting for a TLS reply.
    const auto mute = "https://127.0.0.1:" + std::to_string(*listener->local_port());
    std::filesystem::remove_all(scratch / "download");
    // The other two limits are far longer, so only the 300 ms connect limit can end this attempt
    // soon.
    detail::set_service_time_limits({.connect = 300ms, .head = 60s, .silence = 60s});
    auto unreached =
        download_release(install(), destination(), mute, SecretString("token"), index, progress);
    ASSERT_FALSE(unreached);
    EXPECT_EQ(unreached.error().kind(), ErrorKind::timed_out);
    EXPECT_TRUE(unreached.error().to_string().starts_with("reach " + mute + "/v1/files/" +
                                                          index.sha256 + ": "))
        << unreached.error().to_string();
    expect_nothing_written();
}

TEST_F(Download, LeavesNothingInPlaceWhenTheReleaseFailsItsCheck) {
    spec.files["unlisted.txt"] = "not in the manifest";
    // The file stays in the archive while its manifest entry is dropped. build_release is given
    // this hook through the spec, so it must be set before the rebuild.
    spec.edit_manifest = [](Manifest& m) {
        std::erase_if(m.files, [](const ManifestFile& f) { return f.path == "unlisted.txt"; });
    };
    release = test::build_release(spec);
    index = test::index_for(release);
    serve_archive(test::ScriptedAnswer{200, {}, release.archive});
    auto refused = download(index);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "downloaded release files do not match the signed manifest");
    EXPECT_FALSE(std::filesystem::exists(destination()));
    EXPECT_FALSE(std::filesystem::exists(scratch / "download.tar.gz"));
}

TEST_F(Download, ReportsAFailedUnpackAndAFailedCleanupTogether) {
    spec.edit_members = [](std::vector<test::ArchiveMember>& members) {
        members.push_back({.path = "tembry-developer/other/x/y", .content = "outside"});
    };
    release = test::build_release(spec);
    // Taken from the altered archive, so size and digest match and the failure comes from
    // unpacking rather than from the proof before it.
    index = test::index_for(release);
    serve_archive(test::ScriptedAnswer{200, {}, release.archive});
    const auto archive = scratch / "download.tar.gz";
    const std::string unpack_error =
        "release archive holds tembry-developer/other/x/y outside tembry-developer/versions/" +
        std::string(version);

    auto unpack_failed = download(index);
    ASSERT_FALSE(unpack_failed);
    EXPECT_EQ(unpack_failed.error().to_string(), unpack_error);
    EXPECT_FALSE(std::filesystem::exists(archive));

    // Deletes nothing and returns a system error, whose code shows up in the text as "(os error
    // 32)".
    const auto refuse_removal = [](const std::filesystem::path&) -> Status {
        return fail(Error::system(ErrorKind::in_use, 32, "the file is in use"));
    };
    // Goes through the detail overload, which takes the removal as an argument, and clears the
    // unpack folder so that runs can follow one another.
    const auto run = [&](const detail::RemoveFile& remove) {
        std::filesystem::remove_all(scratch / "download");
        return detail::download_release(install(), destination(), server.url(""),
                                        SecretString("token"), index, progress, remove);
    };
    auto both_failed = run(refuse_removal);
    ASSERT_FALSE(both_failed);
    // The unpack error comes first and the removal error is joined on after "; cleanup: ".
    EXPECT_EQ(both_failed.error().to_string(), unpack_error + "; cleanup: remove " +
                                                   archive.string() +
                                                   ": the file is in use (os error 32)");

    // An archive that unpacks, whose removal fails, reports the removal alone: whether its files
    // pass their check (which may run while the archive is still being written) or not.
    test::ReleaseSpec failing_check{.version = version, .files = test::release_files(version)};
    failing_check.files["unlisted.txt"] = "not in the manifest";
    failing_check.edit_manifest = [](Manifest& m) {
        std::erase_if(m.files, [](const ManifestFile& f) { return f.path == "unlisted.txt"; });
    };
    for (const auto& each :
         {test::ReleaseSpec{.version = version, .files = test::release_files(version)},
          failing_check}) {
        release = test::build_release(each);
        index = test::index_for(release);
        serve_archive(test::ScriptedAnswer{200, {}, release.archive});
        // The refused removal of the run before left its archive here, so it is deleted directly.
        std::filesystem::remove(archive);
        auto cleanup_failed = run(refuse_removal);
        ASSERT_FALSE(cleanup_failed);
        EXPECT_EQ(cleanup_failed.error().to_string(),
                  "remove " + archive.string() + ": the file is in use (os error 32)");
        // Holds for the sound release too: a failed removal keeps it from being moved into place.
        EXPECT_FALSE(std::filesystem::exists(destination()));
    }
}

TEST_F(Download, NeedsAFreshScratchFolder) {
    std::filesystem::create_directories(scratch / "download");
    auto refused = download(index);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "create " + (scratch / "download").string() + ": File exists (os error 17)");
    // No request was sent, so the folder is created before the server is contacted.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tembry

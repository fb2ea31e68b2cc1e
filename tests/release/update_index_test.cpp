/*
 * Runs `fetch_update_index` against a local HTTPS server and `check_update_index` on bare bytes,
 * pinning down both the results and the exact error texts. The fixture joins a scratch folder,
 * which acts as the installation, with the server; a test scripts an answer, fetches, then looks
 * at the outcome and at the `sequence` and `release-notes.json` files left on disk. The sequence
 * file is the state that carries over from one fetch to the next, so the table tests prepare it
 * before a case or check that a refusal left it alone. One test holds `sequence.lock` from outside
 * to show that the comparison happens under it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tembry/core/encoding.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release/update_index.hpp"
#include "tembry/test/https_server.hpp"
#include "tembry/test/release_builder.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

constexpr const char* version = "2025.03.01.120000";
constexpr const char* index_path = "/v1/developer/manifest";

// An index that passes the checks as it stands, so a test changes one field and knows which one
// caused a refusal. Its sequence of 5 leaves room for stored values below, at and above it.
Index sample_index() {
    Index index;
    index.version = version;
    index.platform = "windows-x86_64";
    index.sha256 = std::string(64, 'a');
    index.size = 1234;
    index.archive = "tembry-developer.tar.gz";
    index.channel = "developer";
    index.sequence = 5;
    index.minimum_version = version;
    index.notes = {{version, {"a new page"}, {"the theme"}, {}}};
    return index;
}

class UpdateIndex : public ::testing::Test {
  protected:
    // Passes the bare server address as the feed; the fetch itself appends
    // `/v1/developer/manifest`, which is where `serve` puts its answer.
    Result<UpdateIndexAnswer> fetch() {
        return fetch_update_index(install(), server.url(""), SecretString("access-token"));
    }
    // Signs the index afresh on each call, and a later call for the same path takes the place of
    // the earlier answer, which the table tests rely on.
    void serve(const Index& index) {
        server.answer("GET", index_path, test::ScriptedAnswer{200, {}, test::signed_index(index)});
    }
    // The scratch folder itself is the installation folder. googletest builds a new fixture for
    // each test, but the cases of one loop share the folder and see each other's files.
    std::filesystem::path install() const { return scratch.path(); }
    std::filesystem::path sequence_file() const { return scratch / "sequence"; }
    std::filesystem::path notes_file() const { return scratch / "release-notes.json"; }
    std::string url() const { return server.url(index_path); }

    test::ScratchFolder scratch;
    test::HttpsTestServer server;
};

TEST_F(UpdateIndex, AcceptsASignedIndexAndRecordsItsSequenceAndNotes) {
    const Index index = sample_index();
    serve(index);
    auto answer = fetch();
    // The ASSERT has to come first, because the lines after it dereference `answer` and would have
    // no value to read after a failure.
    ASSERT_TRUE(answer) << answer.error().to_string();
    ASSERT_TRUE(std::holds_alternative<Index>(answer->outcome));
    EXPECT_EQ(std::get<Index>(answer->outcome), index);
    // The number is stored as decimal text with a newline after it.
    EXPECT_EQ(test::read_file(sequence_file()), "5\n");
    EXPECT_EQ(test::read_file(notes_file()), write_release_notes(index.notes));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, index_path);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-token");
}

TEST_F(UpdateIndex, RefusesFeedsThatAreNotHttpsBeforeAnyRequest) {
    for (const std::string& feed : {"http://127.0.0.1:" + std::to_string(server.port()),
                                    "HTTPS://127.0.0.1:" + std::to_string(server.port())}) {
        auto answer = fetch_update_index(install(), feed, SecretString("t"));
        ASSERT_FALSE(answer) << feed;
        EXPECT_EQ(answer.error().to_string(), "release address \"" + feed + "\" is not https://");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateIndex, TellsTheRefusalsApartAndFailsOnOtherStatuses) {
    // The refusals carry a body too long to be read: reading it would fail.
    const std::string long_body(70000, 'x');
    struct Case {
        const char* name;
        int status;
        std::optional<std::size_t> outcome;  // the variant's index, or an error
    };
    // The numbers are positions in the outcome variant, so reordering its alternatives breaks this
    // table even if the behaviour stays the same. 201 is listed to show that a success status
    // other than 200 is an error as well.
    const Case cases[] = {
        {"unauthorized", 401, 2},       {"forbidden", 403, 3},
        {"not found", 404, 1},          {"server error", 500, std::nullopt},
        {"created", 201, std::nullopt},
    };
    for (const auto& c : cases) {
        server.answer("GET", index_path, test::ScriptedAnswer{c.status, {}, long_body});
        auto answer = fetch();
        if (c.outcome) {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error().to_string();
            EXPECT_EQ(answer->outcome.index(), *c.outcome) << c.name;
        } else {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error().to_string(), url() + " answered " + std::to_string(c.status))
                << c.name;
        }
    }
    // No case removes files, so one look after the loop covers all five answers.
    EXPECT_FALSE(std::filesystem::exists(sequence_file()));
    EXPECT_FALSE(std::filesystem::exists(notes_file()));
}

TEST_F(UpdateIndex, DoesNotFollowARedirectAndRecordsNothing) {
    // A valid index waits at the redirect's target. Were the redirect followed, the fetch would
    // succeed and write both files, so the checks below would notice.
    serve(sample_index());
    test::ScriptedAnswer redirect = test::ScriptedAnswer{302, {}, ""};
    redirect.headers = {{"Location", server.url(index_path)}};
    server.answer("GET", "/moved/v1/developer/manifest", redirect);
    auto answer = fetch_update_index(install(), server.url("/moved"), SecretString("t"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().to_string(),
              server.url("/moved/v1/developer/manifest") + " answered 302");
    // The single request is the one that was answered 302; a second would mean the target was
    // asked.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(sequence_file()));
    EXPECT_FALSE(std::filesystem::exists(notes_file()));
}

TEST_F(UpdateIndex, ReadsABodyOfAtMost65536Bytes) {
    const std::string document = test::signed_index(sample_index());
    // Guards the unsigned subtraction on the next line, which would wrap to a huge count if the
    // document were longer than the limit.
    ASSERT_LT(document.size(), 65536u);
    // Spaces after the JSON leave the document valid, so just its length changes: a document of
    // 1000 bytes gets 64536 spaces and arrives as exactly 65536.
    const std::string at_limit = document + std::string(65536 - document.size(), ' ');
    server.answer("GET", index_path, test::ScriptedAnswer{200, {}, at_limit});
    auto read = fetch();
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(std::holds_alternative<Index>(read->outcome));

    // One more space makes 65537 bytes, the smallest body that must be refused.
    server.answer("GET", index_path, test::ScriptedAnswer{200, {}, at_limit + " "});
    auto over = fetch();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), "read " + url() + ": the answer body exceeds 65536 bytes");
}

TEST_F(UpdateIndex, KeepsTheSequenceFromGoingBack) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // the sequence file before, if any
        std::uint64_t sequence;             // of the index
        std::string error;                  // after "read update index {url}: ", or none
        std::optional<std::string> after;   // the sequence file after, if any
    };
    // The file is rewritten just when the index's sequence is greater than the stored one, and a
    // missing file counts as 0. So index 0 with nothing stored passes without creating a file, and
    // an equal sequence leaves ` 7 ` with its spaces untouched, while 8 replaces it with a plain
    // `8` and a newline.
    const Case cases[] = {
        {"none stored, index 0", std::nullopt, 0, "", std::nullopt},
        {"none stored, index 5", std::nullopt, 5, "", "5\n"},
        {"older index", "7\n", 6, "index sequence 6 is older than sequence 7 seen before", "7\n"},
        {"same index, file kept as it is", " 7 \n", 7, "", " 7 \n"},
        {"newer index", "7\n", 8, "", "8\n"},
        {"white space around", "\r\n\t 7 \n\n", 8, "", "8\n"},
        {"plus sign", "+7", 7, "", "+7"},
    };
    for (const auto& c : cases) {
        // Clears what the case before left, or its sequence would count as already seen. `remove`
        // just returns false when there is no such file.
        std::filesystem::remove(sequence_file());
        std::filesystem::remove(notes_file());
        if (c.stored) {
            test::write_file(sequence_file(), *c.stored);
        }
        Index index = sample_index();
        index.sequence = c.sequence;
        serve(index);
        auto answer = fetch();
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error().to_string();
            // The notes are written on each accepted fetch, also when the sequence file needs no
            // change.
            EXPECT_TRUE(std::filesystem::exists(notes_file())) << c.name;
        } else {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error().to_string(), "read update index " + url() + ": " + c.error)
                << c.name;
            EXPECT_FALSE(std::filesystem::exists(notes_file())) << c.name;
        }
        if (c.after) {
            EXPECT_EQ(test::read_file(sequence_file()), *c.after) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(sequence_file())) << c.name;
        }
    }
}

// Another launcher that holds the sequence while this one fetches: this one compares with what
// the other wrote, never with what was there before.
TEST_F(UpdateIndex, ComparesAndWritesTheSequenceUnderALock) {
    Index index = sample_index();
    index.sequence = 7;
    serve(index);
    std::optional<Result<UpdateIndexAnswer>> answer;
    {
        // The same lock file that the fetch takes, opened through a separate handle to stand for
        // another process.
        auto other = platform::FileLock::open(install() / "sequence.lock");
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->lock());
        // Moved into an optional so that `reset` can destroy the lock, and thereby release it, in
        // the middle of the block.
        std::optional<platform::FileLock> held(std::move(*other));
        // No ASSERT may stand between here and the join: it would return from the test with the
        // thread still joinable, and destroying such a thread ends the process.
        std::thread fetching([&] { answer.emplace(fetch()); });
        // Gives the fetch time to get its index and reach the lock. A slower thread does no harm,
        // since it then reads the 9 anyway; the wait is what lets a comparison made before taking
        // the lock be caught, as no sequence is stored yet.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Written before the lock is released, so the fetch finds 9 when its turn comes and
        // refuses its own 7.
        test::write_file(sequence_file(), "9\n");
        held.reset();
        fetching.join();
    }
    ASSERT_FALSE(*answer);
    EXPECT_EQ(
        answer->error().to_string(),
        "read update index " + url() + ": index sequence 7 is older than sequence 9 seen before");
    EXPECT_EQ(test::read_file(sequence_file()), "9\n");
}

TEST_F(UpdateIndex, RefusesASequenceFileThatIsNotANumber) {
    struct Case {
        const char* stored;
        const char* cause;
    };
    // White space at the ends is trimmed before parsing, so a blank file reads as empty, while the
    // space inside `7 8` is an invalid digit. A lone plus sign has no digits left after it and is
    // reported as empty too. The last value is 2 to the power 64, one more than a 64-bit unsigned
    // number can hold.
    const Case cases[] = {
        {"-7", "invalid digit found in string"},
        {"7.5", "invalid digit found in string"},
        {"seven", "invalid digit found in string"},
        {"7 8", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
        {" \n\t", "cannot parse integer from empty string"},
        {"+", "cannot parse integer from empty string"},
        {"18446744073709551616", "number too large to fit in target type"},
    };
    serve(sample_index());
    for (const auto& c : cases) {
        test::write_file(sequence_file(), c.stored);
        auto answer = fetch();
        ASSERT_FALSE(answer) << c.stored;
        EXPECT_EQ(answer.error().to_string(), "parse " + sequence_file().string() + ": " + c.cause)
            << c.stored;
        // The unreadable file stays as it was, so later runs keep failing on it rather than
        // starting again from 0.
        EXPECT_EQ(test::read_file(sequence_file()), c.stored);
        EXPECT_FALSE(std::filesystem::exists(notes_file()));
    }
}

TEST_F(UpdateIndex, WritesAnEmptyNotesArrayForAnIndexWithoutNotes) {
    Index index = sample_index();
    index.notes.clear();
    serve(index);
    ASSERT_TRUE(fetch());
    // The file is still written, as an empty array with no newline after it, so old notes would be
    // replaced too.
    EXPECT_EQ(test::read_file(notes_file()), "[]");
}

TEST(CheckUpdateIndex, RefusesIndexesNotMeantForThisInstallation) {
    // Applies the change before signing, so the signature matches the altered index and the
    // refusal comes from the field itself.
    const auto changed = [](auto change) {
        Index index = sample_index();
        change(index);
        return test::signed_index(index);
    };
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"another platform", changed([](Index& i) { i.platform = "linux-x86_64"; }),
         "index is for linux-x86_64, not windows-x86_64"},
        {"platform in capitals", changed([](Index& i) { i.platform = "Windows-x86_64"; }),
         "index is for Windows-x86_64, not windows-x86_64"},
        {"another channel", changed([](Index& i) { i.channel = "stable"; }),
         "index is for channel stable, not one of developer"},
        {"channel in capitals", changed([](Index& i) { i.channel = "Developer"; }),
         "index is for channel Developer, not one of developer"},
        {"older sequence", changed([](Index& i) { i.sequence = 2; }),
         "index sequence 2 is older than sequence 3 seen before"},
        {"archive with a slash", changed([](Index& i) { i.archive = "a/b.tar.gz"; }),
         "index names version 2025.03.01.120000 and archive a/b.tar.gz, which are not plain names"},
        {"archive with a backslash", changed([](Index& i) { i.archive = "a\\b.tar.gz"; }),
         "index names version 2025.03.01.120000 and archive a\\b.tar.gz, which are not plain "
         "names"},
        {"archive ..", changed([](Index& i) { i.archive = ".."; }),
         "index names version 2025.03.01.120000 and archive .., which are not plain names"},
        {"version with a slash", changed([](Index& i) { i.version = "../2025"; }),
         "index names version ../2025 and archive tembry-developer.tar.gz, which are not plain "
         "names"},
        {"signed for the release domain", test::signed_index(sample_index(), "developer_release"),
         "verify update index: envelope is a \"developer_release\" schema 1 signed by \"online\", "
         "expected a developer_index signed by online or backup"},
    };
    for (const auto& c : cases) {
        // With 3 as the last sequence seen, the sample's 5 passes and just the case that sets 2
        // fails on its sequence.
        auto index = check_update_index(as_bytes(c.body), 3);
        ASSERT_FALSE(index) << c.name;
        EXPECT_EQ(index.error().to_string(), c.error) << c.name;
    }
    // The reader's own texts follow the contexts.
    for (const auto& [body, context] :
         {std::pair{std::string("not json"), "decode signed envelope: "},
          std::pair{test::signed_envelope_json("developer_index", "{\"version\": 1}"),
                    "decode signed payload: "}}) {
        auto index = check_update_index(as_bytes(body), 0);
        ASSERT_FALSE(index) << context;
        // Only the start of the text is compared, because what follows comes from the JSON reader.
        // The first body fails at the envelope; the second has a proper envelope around a payload
        // that is not a complete index.
        EXPECT_TRUE(index.error().to_string().starts_with(context)) << index.error().to_string();
    }
    // The comparison refuses smaller sequences only, so fetching an unchanged index again is no
    // error.
    auto equal = check_update_index(as_bytes(test::signed_index(sample_index())), 5);
    EXPECT_TRUE(equal) << "an equal sequence passes";
}

}  // namespace
}  // namespace tembry

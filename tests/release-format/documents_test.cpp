/*
 * Reads release indexes, manifests and signed envelopes from JSON text and compares each result,
 * or the complete error message, with what a table expects. Most cases take a valid document and
 * change one part of it, so that the message can be due to that change alone. The helper outcome
 * turns a read into text, "ok" or the error, which lets good and bad cases share a table. The last
 * test goes the other way: it writes release notes and feeds them back through the index reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tembry/core/encoding.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-format/signed_envelope.hpp"

namespace tembry {
namespace {

// A complete index; the cases below change one part of it.
const std::string index_head =
    R"({"version":"2025.06.30.142501","platform":"windows-x86_64","sha256":"ab12",)"
    R"("size":1234,"archive":"release.tar.gz","channel":"developer","sequence":7,)";
// The head ends in a comma, so head and tail joined make a whole document. The writer's test uses
// the head with its own notes in place of this tail.
const std::string index_tail =
    R"("minimum_version":"2025.01.01.000000",)"
    R"("notes":[{"version":"2025.06.30.142501","added":["new"],"changed":[],"fixed":["bug"]}]})";

// What the unchanged document reads as. Cases that alter a value start from this and change the
// same field.
Index expected_index() {
    return Index{
        .version = "2025.06.30.142501",
        .platform = "windows-x86_64",
        .sha256 = "ab12",
        .size = 1234,
        .archive = "release.tar.gz",
        .channel = "developer",
        .sequence = 7,
        .minimum_version = "2025.01.01.000000",
        .notes =
            {{.version = "2025.06.30.142501", .added = {"new"}, .changed = {}, .fixed = {"bug"}}},
    };
}

// Changes the first occurrence only, so the text to find has to be specific enough to hit the
// intended place. Text that is not there is reported, or else a case could test the unchanged
// document.
std::string replaced(std::string document, std::string_view from, std::string_view to) {
    const auto at = document.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return document.replace(at, from.size(), to);
}

// The record's outcome as one comparable text: "ok" or the error's message.
template <class Record>
std::string outcome(const Result<Record>& read, const Record& expected) {
    // A failed read must also be of the kind invalid_data, which is checked here for all the
    // tables. The expected record plays no part then, so failing cases can leave it at its
    // default.
    if (!read) {
        EXPECT_EQ(read.error().kind(), ErrorKind::invalid_data);
        return read.error().to_string();
    }
    // A record that was read but differs gets its own text, which matches no case and so fails the
    // comparison.
    return *read == expected ? "ok" : "read, but not as expected";
}

TEST(ReadIndex, FollowsTheReadingRules) {
    const std::string base = index_head + index_tail;
    Index without_notes = expected_index();
    // Absent notes and an empty array both read as this.
    without_notes.notes.clear();
    Index largest = expected_index();
    // 2^64 - 1, the largest unsigned 64-bit value; one more is refused in a case below.
    largest.size = 18446744073709551615ULL;

    struct Case {
        const char* name;
        std::string document;
        std::string outcome;
        // Rows that leave this out expect the unchanged index.
        Index expected = expected_index();
    };
    // For a number or string of the wrong kind the column is that of its last character: the size
    // begins at column 83, so -1 gives 84 and 1234.0 gives 88. For an array it is the opening
    // bracket. Unknown keys may repeat, but known ones may not, and a key in another case counts
    // as unknown. A size of -0 is refused for its sign, although it equals zero.
    const Case cases[] = {
        {"complete", base, "ok"},
        {"white space around", " \n\t" + base + " \r\n\t ", "ok"},
        {"unknown keys skipped whatever they hold",
         replaced(base, "\"size\"",
                  R"("future":{"a":[1,{"b":null,"b":true}],"c":-2.5e3},"next":"x","size")"),
         "ok"},
        {"an unknown key twice", replaced(base, "\"size\"", R"("x":1,"x":2,"size")"), "ok"},
        {"notes absent",
         replaced(
             base,
             R"(,"notes":[{"version":"2025.06.30.142501","added":["new"],"changed":[],"fixed":["bug"]}])",
             ""),
         "ok", without_notes},
        {"notes empty",
         replaced(
             base,
             R"([{"version":"2025.06.30.142501","added":["new"],"changed":[],"fixed":["bug"]}])",
             "[]"),
         "ok", without_notes},
        {"largest size", replaced(base, "1234", "18446744073709551615"), "ok", largest},
        {"duplicate field", replaced(base, "\"size\"", R"("sequence":8,"size")"),
         "duplicate field `sequence`"},
        {"duplicate inside the notes",
         replaced(base, R"("fixed":["bug"])", R"("fixed":["bug"],"added":[])"),
         "duplicate field `added`"},
        {"missing minimum_version", replaced(base, R"("minimum_version":"2025.01.01.000000",)", ""),
         "missing field `minimum_version`"},
        {"keys are case-sensitive",
         replaced(base, "\"version\":\"2025.06.30.142501\",\"platform\"",
                  "\"Version\":\"2025.06.30.142501\",\"platform\""),
         "missing field `version`"},
        {"missing field inside the notes", replaced(base, R"(,"fixed":["bug"])", ""),
         "missing field `fixed`"},
        {"negative size", replaced(base, "1234", "-1"),
         "invalid value: integer `-1`, expected an unsigned 64-bit integer at line 1, column 84"},
        {"negative zero", replaced(base, "1234", "-0"),
         "invalid value: integer `-0`, expected an unsigned 64-bit integer at line 1, column 84"},
        {"position on a later line", replaced(base, "\"size\":1234", "\n  \"size\":-1"),
         "invalid value: integer `-1`, expected an unsigned 64-bit integer at line 2, column 11"},
        {"fraction", replaced(base, "1234", "12.5"),
         "invalid type: number `12.5`, expected an unsigned 64-bit integer at line 1, column 86"},
        {"whole fraction", replaced(base, "1234", "1234.0"),
         "invalid type: number `1234.0`, expected an unsigned 64-bit integer at line 1, column "
         "88"},
        {"exponent", replaced(base, "1234", "1e3"),
         "invalid type: number `1e3`, expected an unsigned 64-bit integer at line 1, column 85"},
        {"beyond 64 bits", replaced(base, "1234", "18446744073709551616"),
         "invalid value: integer `18446744073709551616`, expected an unsigned 64-bit integer at "
         "line 1, column 102"},
        {"integer as a string", replaced(base, "1234", "\"1234\""),
         "invalid type: string \"1234\", expected an unsigned 64-bit integer at line 1, column "
         "88"},
        {"string as an integer", replaced(base, "\"windows-x86_64\"", "64"),
         "invalid type: integer `64`, expected a string at line 1, column 44"},
        {"notes null",
         replaced(
             base,
             R"([{"version":"2025.06.30.142501","added":["new"],"changed":[],"fixed":["bug"]}])",
             "null"),
         "invalid type: null, expected an array of release notes at line 1, column 199"},
        {"a note that is not an object",
         replaced(base, R"("added":["new"])", R"("added":[["new"]])"),
         "invalid type: an array, expected a string at line 1, column 237"},
        {"second value after the document", base + " {}",
         "parse error at line 1, column 276: syntax error while parsing value - unexpected '{'; "
         "expected end of input"},
        // The JSON scanner takes a NUL byte for the end of its input; whatever follows must not
        // go unread.
        {"NUL byte and a second value after the document", base + std::string("\0{}", 3),
         "unexpected NUL byte at line 1, column 275"},
        {"NUL byte after the document's white space", base + std::string(" \n\0", 3),
         "unexpected NUL byte at line 2, column 1"},
        {"NUL byte inside a string",
         replaced(base, "\"release.tar.gz\"", std::string("\"release\0.tar.gz\"", 17)),
         "unexpected NUL byte at line 1, column 106"},
        {"a document that is not an object", "[" + base + "]",
         "invalid type: an array, expected an index object at line 1, column 1"},
        {"byte order mark", "\xEF\xBB\xBF" + base,
         "unexpected byte order mark at line 1, column 1"},
        {"empty document", "",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal"},
        {"text that is not UTF-8", replaced(base, "\"release.tar.gz\"", "\"release\xFF\""),
         "parse error at line 1, column 106: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte; last read: '\"release\xEF\xBF\xBD'"},
    };
    for (const auto& c : cases) {
        // The complete message is compared, position included, so a change of wording in the
        // reader has to be made here as well.
        EXPECT_EQ(outcome(read_index(as_bytes(c.document)), c.expected), c.outcome) << c.name;
    }
}

TEST(ReadManifest, ReadsFilesUnderTheSameRules) {
    // The complete case gives its second file a size, which is not part of this record and has to
    // be skipped. The order of the files is kept.
    const Manifest expected{
        .version = "2025.06.30.142501",
        .files = {{.path = "tembry-gui.exe", .sha256 = "aa"},
                  {.path = "lib/x.dll", .sha256 = "bb"}},
    };
    struct Case {
        const char* name;
        std::string document;
        std::string outcome;
    };
    const Case cases[] = {
        {"complete",
         R"({"version":"2025.06.30.142501","files":[{"path":"tembry-gui.exe","sha256":"aa"},)"
         R"({"size":3,"path":"lib/x.dll","sha256":"bb"}]})",
         "ok"},
        {"files missing", R"({"version":"2025.06.30.142501"})", "missing field `files`"},
        {"duplicate path",
         R"({"version":"2025.06.30.142501","files":[{"path":"a","path":"b","sha256":"aa"}]})",
         "duplicate field `path`"},
        {"file without digest", R"({"version":"x","files":[{"path":"a"}]})",
         "missing field `sha256`"},
        {"files not an array", R"({"version":"x","files":{"path":"a"}})",
         "invalid type: an object, expected an array of manifest files at line 1, column 24"},
    };
    for (const auto& c : cases) {
        // Failing rows share the one expected manifest, since it is looked at only when the read
        // succeeds.
        EXPECT_EQ(outcome(read_manifest(as_bytes(c.document)), expected), c.outcome) << c.name;
    }
}

TEST(ReadSignedEnvelope, TakesBytesOnlyAsArraysOfSmallIntegers) {
    // The payload takes in both ends of a byte's range, 0 and 255.
    const SignedEnvelope expected{
        .domain = "developer_index",
        .schema_version = 1,
        .key_id = "online",
        .payload = {0, 97, 255},
        .signature = {1, 2},
    };
    // Ends in a comma, so each case can go on with its own payload. The first "1" in it is the
    // schema version, which the 16-bit case relies on when it replaces that digit.
    const std::string head = R"({"domain":"developer_index","schema_version":1,"key_id":"online",)";
    struct Case {
        const char* name;
        std::string document;
        std::string outcome;
    };
    // Narrowed to a byte without a check, 256 would become 0 and pass for valid data; likewise
    // 65536 would become schema version 0. The columns count through the document: the payload's
    // bracket is at 76, so the last digit of 256 in [0,97,256] is at 84.
    const Case cases[] = {
        {"arrays of bytes", head + R"("payload":[0,97,255],"signature":[1,2]})", "ok"},
        {"payload as a string", head + R"("payload":"abc","signature":[1,2]})",
         "invalid type: string \"abc\", expected an array of integers 0..255 at line 1, column 80"},
        {"element of 256", head + R"("payload":[0,97,256],"signature":[1,2]})",
         "invalid value: integer `256`, expected an integer 0..255 at line 1, column 84"},
        {"negative element", head + R"("payload":[0,-97,255],"signature":[1,2]})",
         "invalid value: integer `-97`, expected an integer 0..255 at line 1, column 81"},
        {"fraction element", head + R"("payload":[0,97.0,255],"signature":[1,2]})",
         "invalid type: number `97.0`, expected an integer 0..255 at line 1, column 82"},
        {"nested array", head + R"("payload":[0,[97],255],"signature":[1,2]})",
         "invalid type: an array, expected an integer 0..255 at line 1, column 79"},
        {"signature missing", head + R"("payload":[0,97,255]})", "missing field `signature`"},
        {"schema beyond 16 bits",
         replaced(head, "1", "65536") + R"("payload":[0,97,255],"signature":[1,2]})",
         "invalid value: integer `65536`, expected an integer 0..65535 at line 1, column 50"},
        {"NUL byte after the document",
         head + R"("payload":[0,97,255],"signature":[1,2]})" + std::string("\0\0", 2),
         "unexpected NUL byte at line 1, column 105"},
        {"trailing comma", head + R"("payload":[0,97,255],"signature":[1,2],})",
         "parse error at line 1, column 105: syntax error while parsing object key - unexpected "
         "'}'; expected string literal"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(read_signed_envelope(as_bytes(c.document)), expected), c.outcome)
            << c.name;
    }
}

TEST(ReadSignedEnvelope, LargestPayloadReadsWhole) {
    std::string document =
        R"({"domain":"developer_release","schema_version":1,"key_id":"online","payload":[)";
    // 262144 elements (256 * 1024) that run through the byte values 0 to 255 again and again, so
    // lost or shifted elements would show and not just a wrong count.
    for (int i = 0; i < 262144; ++i) {
        document += std::to_string(i % 256);
        // JSON allows no comma behind the last element, so the last turn adds none.
        document += i + 1 < 262144 ? "," : "";
    }
    // An empty signature array is accepted by the reader; it checks the form and not the
    // signature.
    document += R"(],"signature":[]})";
    auto read = read_signed_envelope(as_bytes(document));
    ASSERT_TRUE(read) << read.error().to_string();
    // Has to stop the test on failure, because the next line reads element 1000.
    ASSERT_EQ(read->payload.size(), 262144u);
    // 1000 - 3 * 256 = 232, which shows that the elements kept their order.
    EXPECT_EQ(read->payload[1000], 1000 % 256);
}

TEST(WriteReleaseNotes, WritesCompactJsonInDeclaredOrder) {
    EXPECT_EQ(write_release_notes({}), "[]");

    // Empty lists must be written as [] and not left out, since the reader refuses a note that
    // lacks one of them.
    const std::vector<ReleaseNotes> one{
        {.version = "2025.06.30.142501", .added = {}, .changed = {}, .fixed = {}}};
    EXPECT_EQ(write_release_notes(one),
              R"([{"version":"2025.06.30.142501","added":[],"changed":[],"fixed":[]}])");

    // The second note gathers the characters that need care: quote, backslash, line feed and tab,
    // a control character without a short escape, DEL, and UTF-8 sequences of two and four bytes.
    const std::vector<ReleaseNotes> two{
        {.version = "a", .added = {"x", "y"}, .changed = {}, .fixed = {"z"}},
        {.version = "b",
         .added = {},
         .changed = {"quote \" backslash \\ line\nfeed tab\t bell\x07 del\x7F caf\xC3\xA9 "
                     "\xF0\x9F\x98\x80"},
         .fixed = {}},
    };
    const std::string written = write_release_notes(two);
    EXPECT_EQ(
        written,
        R"([{"version":"a","added":["x","y"],"changed":[],"fixed":["z"]},)"
        R"({"version":"b","added":[],"changed":["quote \" backslash \\ line\nfeed tab\t bell\u0007 del)"
        "\x7F caf\xC3\xA9 \xF0\x9F\x98\x80"
        R"("],"fixed":[]}])");

    // What is written reads back as the same notes.
    Index index = expected_index();
    // The rest of the index is unchanged, so a difference can come only from the notes.
    index.notes = two;
    // The notes are put in as the last member, where the tail normally has its own, and the brace
    // closes the index.
    auto read = read_index(
        as_bytes(index_head + R"("minimum_version":"2025.01.01.000000","notes":)" + written + "}"));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, index);
}

}  // namespace
}  // namespace tembry

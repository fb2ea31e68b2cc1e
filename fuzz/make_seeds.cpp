// Writes the fuzzers' seed corpora: genuine documents, archives and requests as the release
// builder, the development signing keys and the service would make them, plus a few near misses.
//   make-seeds <folder>   (one sub-folder per fuzzer)
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tembry/core/encoding.hpp"
#include "tembry/signing/signing.hpp"
#include "tembry/test/archive.hpp"
#include "tembry/test/release_builder.hpp"

using namespace tembry;
using namespace tembry::test;
namespace fs = std::filesystem;

namespace {

// Writes each seed as a file named after its case, in a folder named after its fuzzer. The main
// function sets this output folder first, as every seed call builds its path from it, then makes
// one small release and its index and hands them to the groups that need them. Most groups pair
// well-formed input with variants that break one rule, made by editing parsed JSON or, where a
// JSON library could not write the result, as literal text.
fs::path out_folder;

void seed(std::string_view fuzzer, std::string_view name, std::string_view bytes) {
    const fs::path folder = out_folder / fuzzer;
    fs::create_directories(folder);
    // Binary mode keeps line feeds, carriage returns and zero bytes as given. A second run
    // replaces files of the same name but leaves others in the folder.
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc)
        << std::string_view(bytes.data(), bytes.size());
}

std::string gunzip(std::string_view compressed) {
    z_stream stream{};
    // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer.
    inflateInit2(&stream, 15 + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char chunk[16384];
    int rc = Z_OK;
    // Each round appends what inflate produced, at most 16 KiB. Z_STREAM_END ends the loop after
    // the last bytes are appended; so does any error code, which leaves the output made so far.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    return out;
}

// A release small enough for a seed: the client and launcher are a few bytes each.
ReleaseSpec small_release() {
    ReleaseSpec spec;
    spec.version = "2025.01.31.120000";
    spec.files = {{"tembry-gui.exe", "client"},
                  {"tembry.exe", "launcher"},
                  {"data/settings.json", "{\"release\": 1}\n"}};
    return spec;
}

// The key id both picks the development key and is written into the envelope. Both results are
// dereferenced directly, so the id must be one that development_release_key knows.
std::string envelope_signed_by(std::string_view key_id, std::string_view domain,
                               std::string_view payload) {
    auto key = signing::development_release_key(key_id);
    auto envelope = signing::sign_envelope(*key, key_id, domain, as_bytes(payload));
    return signing::envelope_json(*envelope);
}

void envelope_seeds(const Index& index, const ReleaseSpec& spec) {
    seed("signed_envelope", "index", signed_index(index));
    // The same index as above, but signed for the release domain.
    seed("signed_envelope", "index-for-release-domain", signed_index(index, "developer_release"));
    seed("signed_envelope", "release-json", release_json(spec));
    seed("signed_envelope", "backup-key",
         envelope_signed_by("backup", "developer_index", index_json(index)));
    seed("signed_envelope", "empty-payload", signed_envelope_json("developer_index", ""));
    auto short_signature = nlohmann::json::parse(signed_index(index));
    // Removes the first element of the signature array and leaves the rest of the envelope
    // unchanged.
    short_signature["signature"].erase(0);
    seed("signed_envelope", "short-signature", short_signature.dump());
}

// Takes the index by value, because the notes added below must not reach the caller's copy.
void document_seeds(Index index, const ReleaseSpec& spec) {
    seed("index", "index", index_json(index));
    // These notes hold what JSON has to escape (quote, backslash, tab, line feed, a control
    // character), along with non-ASCII letters and an empty list.
    index.notes.push_back({"2025.02.01.000000",
                           {"quotes \" and \\ and \u00e9\u4e2d"},
                           {"tab\tand\nline", "\x01"},
                           {}});
    seed("index", "escaped-notes", index_json(index));
    auto without_notes = nlohmann::json::parse(index_json(index));
    without_notes.erase("notes");
    // An unknown key whose value nests an array of mixed types; dump(2) also puts whitespace
    // between the tokens.
    without_notes["future_field"] = {{"nested", {1, 2.5, nullptr, true}}};
    seed("index", "no-notes-extra-key", without_notes.dump(2));

    const Manifest manifest = manifest_of(spec);
    // Starts as an explicit array, so that a manifest without files would be written as [] and not
    // null.
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : manifest.files) {
        files.push_back({{"path", file.path}, {"sha256", file.sha256}});
    }
    seed("manifest", "manifest",
         nlohmann::json{{"version", manifest.version}, {"files", files}}.dump());
    // Written as text because a JSON object in memory cannot hold the same key twice.
    seed("manifest", "duplicate-key", R"({"version":"a","version":"b","files":[]})");
}

void service_seeds() {
    seed(
        "problem_details", "session-ended",
        R"({"type":"about:blank","title":"The session has ended","status":401,"code":"session_ended"})");
    seed("problem_details", "missing-code", R"({"title":"x"})");
    const nlohmann::json account = {{"discord_id", "80351110224678912"},
                                    {"username", "nelly"},
                                    {"display_name", "Nelly"},
                                    {"avatar", nullptr},
                                    {"channel", "developer"},
                                    {"developer", true}};
    seed("token_grant", "grant",
         nlohmann::json{{"access_token", "access-token-value"},
                        {"refresh_token", "refresh-token-value"},
                        {"expires_in", 900},
                        {"account", account}}
             .dump());
    seed("token_grant", "no-account",
         R"({"access_token":"a","refresh_token":"r","expires_in":1,"account":null})");
    // The text stops before the closing brace, so it does not parse at all.
    seed("token_grant", "broken", R"({"access_token":"secret-token-value","expires_in":-1)");
}

void callback_seeds() {
    // State and issuer must equal the constants in the callback_request fuzzer; otherwise the
    // approved request would not count as an answer to its sign-in.
    const std::string state = "0123456789abcdefghijklmnopqrstuv";
    const std::string query = "code=the-code&state=" + state + "&iss=https%3A%2F%2Fdiscord.com";
    // The first byte chooses the size of the pieces the request arrives in.
    seed("callback_request", "approved",
         "\x07GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
    seed("callback_request", "denied",
         "\xffGET /callback?error=access_denied&state=" + state + " HTTP/1.1\r\n\r\n");
    seed("callback_request", "other-page", std::string("\x01GET /favicon.ico HTTP/1.1\r\n\r\n"));
    // Mixes a plus sign, an escaped plus, a three-byte UTF-8 character in lower-case escapes, a
    // repeated state and bare line feeds.
    seed("callback_request", "escapes",
         "\x02GET /callback?code=a+b%2B%e2%82%ac&state=" + state + "&state=x HTTP/1.1\n\n");
}

void archive_seeds(const ReleaseSpec& spec) {
    const std::string tar = gunzip(make_tar_gz(release_members(spec)));
    // The tar follows one leading byte. The zero byte needs this constructor, since a "\0" literal
    // would be taken as an empty string.
    seed("unpack", "release", std::string(1, '\0') + tar);
    seed("unpack", "release-over-planted-links", "\x01" + tar);
    const std::string prefix = "tembry-developer/versions/" + spec.version + "/";
    using Kind = ArchiveMember::Kind;
    // Each member breaks out of the version folder or is no plain file. From the folder that holds
    // data, the target ../../.. climbs past the version, versions and tembry-developer to the
    // folder above them.
    const std::vector<ArchiveMember> hostile = {
        {.path = prefix + "data", .kind = Kind::symlink, .link_target = "../../.."},
        {.path = prefix + "copy", .kind = Kind::hardlink, .link_target = prefix + "tembry.exe"},
        {.path = prefix + "../escape", .content = "x"},
        {.path = prefix + "a\\b", .content = "x"},
        {.path = "/" + prefix + "absolute", .content = "x"},
        {.path = prefix + "device", .kind = Kind::device},
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        // Seeds are named by position, so new members belong at the end. The launcher comes first
        // in each archive, which gives the hard link a target that already exists.
        seed("unpack", "hostile-" + std::to_string(i),
             std::string(1, '\0') +
                 gunzip(make_tar_gz(
                     {{.path = prefix + "tembry.exe", .content = "launcher"}, hostile[i]})));
    }
}

void crash_seeds() {
    // The crash_report fuzzer reads the first byte as the exit code, here 101, the code of a Rust
    // panic. The user name contains a space, so scrubbing has to go on to the next separator.
    seed("crash_report", "windows-path",
         "\x65thread 'main' panicked at C:\\Users\\Nelly Smith\\AppData\\Local\\x.rs:1:1\r\n"
         "note: run with `RUST_BACKTRACE=1`\r\n");
    seed("crash_report", "posix-path", "\x03/home/nelly/.local/share/tembry/log: failed\n");
    std::string many;
    // 30 lines exceed the 20 that the fuzzer allows in a crash text, so this seed exercises the
    // shortening.
    for (int i = 0; i < 30; ++i) {
        many += "line " + std::to_string(i) + " in /Users/someone/\"q'\n";
    }
    seed("crash_report", "many-lines", many);
    seed("crash_report", "invalid-utf8", std::string("\x65\xff\xfe C:\\users\\\xc3\x28\n", 14));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-seeds <folder>\n");
        return 2;
    }
    out_folder = argv[1];
    const ReleaseSpec spec = small_release();
    // The index is derived from the built release, so the two describe the same archive.
    const Index index = index_for(build_release(spec));
    envelope_seeds(index, spec);
    document_seeds(index, spec);
    service_seeds();
    callback_seeds();
    archive_seeds(spec);
    crash_seeds();
    return 0;
}

#include "tembry/release-tool/release_tool.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <map>
#include <stdexcept>

#include "scratch_folder.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/private_file.hpp"
#include "tembry/platform/text_locale.hpp"
#include "tembry/release-format/plain_name.hpp"
#include "tembry/release-format/version.hpp"
#include "tembry/release-format/write_atomically.hpp"
#include "tembry/release-packing/release_archive.hpp"
#include "tembry/release-packing/release_documents.hpp"
#include "tembry/release/release_check.hpp"
#include "tembry/release/unpack.hpp"
#include "tembry/release/update_index.hpp"
#include "tembry/signing/signing.hpp"

namespace tembry::release_tool {
namespace {

namespace fs = std::filesystem;

// The launcher's limits for a release; a release beyond them would be refused at every install.
constexpr std::size_t max_release_files = 256;
constexpr std::size_t max_release_path = 512;
constexpr std::size_t hash_chunk = 1 << 20;

Status check_version(std::string_view version) {
    auto parsed = parse_release_version(version);
    if (!parsed) {
        return fail(std::move(parsed.error()));
    }
    return {};
}

Result<signing::SigningKey> load_key(const fs::path& path, std::string_view key_id) {
    if (key_id != "online" && key_id != "backup") {
        return fail("key id " + quoted_text(key_id) + " is neither online nor backup",
                    ErrorKind::invalid_data);
    }
    return signing::SigningKey::load_pem(path);
}

Result<std::string> signed_json(const signing::SigningKey& key, std::string_view key_id,
                                std::string_view domain, std::string_view payload) {
    auto envelope = signing::sign_envelope(key, key_id, domain, as_bytes(payload));
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    return signing::envelope_json(*envelope);
}

Status write_output(const fs::path& path, std::string_view bytes) {
    return with_context(write_atomically(path, as_bytes(bytes)),
                        [&] { return "write " + path_text(path); });
}

// Every regular file below the folder (path with "/" → content). Links and other special entries
// are refused: the launcher unpacks files and folders only.
Status collect_files(const fs::path& folder, const std::string& relative,
                     std::map<std::string, std::string>& files) {
    // `relative` was made of names read from the folder, so it is UTF-8.
    const fs::path here = relative.empty() ? folder : folder / utf8_path(relative).value();
    auto names = platform::list_folder(here);
    if (!names) {
        return fail(std::move(names.error()).context("read folder " + path_text(here)));
    }
    for (const auto& name : *names) {
        const fs::path entry = here / name;
        const auto utf8 = path_utf8(name);
        if (!utf8 || utf8->find('\\') != std::string::npos) {
            return fail("release entry " + path_text(entry) +
                            " has a name that is not UTF-8 or holds a backslash",
                        ErrorKind::invalid_data);
        }
        const std::string& text = *utf8;
        const std::string path = relative.empty() ? text : relative + "/" + text;
        auto kind = platform::entry_kind(entry);
        if (!kind) {
            return fail(std::move(kind.error()).context("inspect " + path_text(entry)));
        }
        if (*kind == platform::EntryKind::folder) {
            if (auto collected = collect_files(folder, path, files); !collected) {
                return collected;
            }
            continue;
        }
        if (*kind != platform::EntryKind::file) {
            return fail("release entry " + path_text(entry) + " is not a regular file or folder",
                        ErrorKind::invalid_data);
        }
        if (path == names::release_manifest) {
            return fail(path_text(folder) + " holds " + std::string(names::release_manifest) +
                            ", which pack writes itself",
                        ErrorKind::invalid_data);
        }
        if (path.size() > max_release_path) {
            return fail("release file path " + path + " is longer than " +
                            std::to_string(max_release_path) + " bytes",
                        ErrorKind::invalid_data);
        }
        auto content = platform::read_file(entry);
        if (!content) {
            return fail(std::move(content.error()).context("read " + path_text(entry)));
        }
        files.emplace(path, std::move(*content));
        if (files.size() > max_release_files) {
            return fail(path_text(folder) + " holds more than " +
                            std::to_string(max_release_files) + " files",
                        ErrorKind::invalid_data);
        }
    }
    return {};
}

// The path as a message shows it: as it is, or quoted when it holds control characters.
std::string shown_path(std::string_view path) {
    const bool plain = std::ranges::none_of(
        path, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    return plain ? std::string(path) : quoted_text(path);
}

// Whether Windows reserves the name for a device: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to
// LPT9, in any case, with any extension, and with blanks before the extension.
bool is_reserved_on_windows(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    for (char& c : stem) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return true;
    }
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// The text with every character in upper case, as Windows compares names. The C library's case
// mapping is read as UTF-8 whatever the locale of the process.
std::string case_folded(std::string_view text) {
    const platform::Utf8TextLocale utf8;
    std::string out;
    std::mbstate_t state{};
    for (std::size_t i = 0; i < text.size();) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (n == 0 || n > text.size() - i) {
            return std::string(text);  // not UTF-8: left as it is (names were checked before)
        }
        const auto upper = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
        char bytes[MB_LEN_MAX];
        std::mbstate_t out_state{};
        const std::size_t m = std::wcrtomb(bytes, upper, &out_state);
        if (m == static_cast<std::size_t>(-1)) {
            out.append(text.substr(i, n));
        } else {
            out.append(bytes, m);
        }
        i += n;
    }
    return out;
}

// Every file name must be one that Windows can hold as it is: a release is unpacked there.
Status check_windows_names(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::pair<std::string, std::string>> folded;  // → (name, file)
    for (const auto& [path, content] : files) {
        const std::string shown = shown_path(path);
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string_view name = std::string_view(path).substr(start, end - start);
            const bool bad_character = std::ranges::any_of(name, [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u < 0x20 || u == 0x7F || std::string_view("<>:\"|?*").contains(c);
            });
            if (bad_character) {
                return fail("release file " + shown +
                                " holds a character that Windows does not allow in a name",
                            ErrorKind::invalid_data);
            }
            if (name.ends_with('.') || name.ends_with(' ')) {
                return fail("release file " + shown +
                                " ends a name with a dot or blank, which Windows drops",
                            ErrorKind::invalid_data);
            }
            if (is_reserved_on_windows(name)) {
                return fail("release file " + shown + " uses the name " + std::string(name) +
                                ", which Windows reserves",
                            ErrorKind::invalid_data);
            }
            // The path up to this name, compared without regard to case.
            const std::string up_to = path.substr(0, end);
            const auto [seen, added] = folded.emplace(case_folded(up_to), std::pair{up_to, path});
            if (!added && seen->second.first != up_to) {
                return fail("release files " + shown_path(seen->second.second) + " and " + shown +
                                " differ only in case, which Windows does not tell apart",
                            ErrorKind::invalid_data);
            }
            start = end + 1;
        }
    }
    return {};
}

// Unpacks the archive into a scratch folder and checks it as the launcher does after a download.
Status check_archive(const fs::path& archive, std::string_view version, const ReleaseKeys& keys) {
    auto scratch = ScratchFolder::create();
    if (!scratch) {
        return fail(std::move(scratch.error()));
    }
    const fs::path target = scratch->path() / "release";
    if (auto made = platform::create_folder(target); !made) {
        return fail(std::move(made.error()).context("create " + path_text(target)));
    }
    if (auto unpacked = unpack_release_archive(archive, target, version); !unpacked) {
        return unpacked;
    }
    return check_release(target, version, keys);
}

Result<Sha256Digest> file_digest(const fs::path& path, std::uint64_t& size) {
    auto file = platform::File::open_for_reading(path);
    if (!file) {
        return fail(std::move(file.error()).context("open " + path_text(path)));
    }
    Sha256 hash;
    std::vector<std::uint8_t> buffer(hash_chunk);
    size = 0;
    for (;;) {
        auto read = file->read_some(buffer);
        if (!read) {
            return fail(std::move(read.error()).context("read " + path_text(path)));
        }
        if (*read == 0) {
            return hash.finish();
        }
        size += *read;
        hash.update(std::span(buffer).first(*read));
    }
}

// The index inside an envelope, read without checking its signature (publish leaves that to
// verify and to the launcher).
Result<Index> read_index_file(const fs::path& path, std::string* bytes = nullptr) {
    auto content = platform::read_file(path);
    if (!content) {
        return fail(std::move(content.error()).context("read " + path_text(path)));
    }
    auto envelope = with_context(read_signed_envelope(as_bytes(*content)),
                                 [&] { return "decode signed envelope " + path_text(path); });
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    auto index = with_context(read_index(envelope->payload),
                              [&] { return "decode the index in " + path_text(path); });
    if (index && bytes != nullptr) {
        *bytes = std::move(*content);
    }
    return index;
}

}  // namespace

Result<std::string> keygen(const fs::path& private_key_file) {
    const auto key = signing::SigningKey::generate();
    auto pem = key.private_pem();
    if (!pem) {
        return fail(std::move(pem.error()));
    }
    if (auto written = platform::write_private_file(private_key_file, as_bytes(pem->reveal()));
        !written) {
        return fail(std::move(written.error()).context("create " + path_text(private_key_file)));
    }
    return hex_encode(key.public_key());
}

Result<PackSummary> pack(const PackOptions& options) {
    if (auto checked = check_version(options.version); !checked) {
        return fail(std::move(checked.error()));
    }
    auto key = load_key(options.key, options.key_id);
    if (!key) {
        return fail(std::move(key.error()));
    }
    std::map<std::string, std::string> files;
    if (auto collected = collect_files(options.folder, {}, files); !collected) {
        return fail(std::move(collected.error()));
    }
    if (auto checked = check_windows_names(files); !checked) {
        return fail(std::move(checked.error()));
    }
    for (const auto program : {names::client_program, names::launcher_program}) {
        if (!files.contains(std::string(program))) {
            return fail(path_text(options.folder) + " holds no " + std::string(program),
                        ErrorKind::invalid_data);
        }
    }
    const std::string manifest =
        packing::manifest_json(packing::manifest_of(options.version, files));
    auto release_json = signed_json(*key, options.key_id, edition.release_domain, manifest);
    if (!release_json) {
        return fail(std::move(release_json.error()));
    }
    std::string archive;
    try {
        archive = packing::make_tar_gz(
            packing::release_members(options.version, files, std::move(*release_json)));
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }

    // The launcher's own unpack and check, with this key under both ids, before anything is
    // written: a release it would refuse is never made.
    auto scratch = ScratchFolder::create();
    if (!scratch) {
        return fail(std::move(scratch.error()));
    }
    const fs::path trial = scratch->path() / "release.tar.gz";
    if (auto written = write_output(trial, archive); !written) {
        return fail(std::move(written.error()));
    }
    const ReleaseKeys own{{{"online", key->public_key()}, {"backup", key->public_key()}}};
    if (auto checked = check_archive(trial, options.version, own); !checked) {
        return fail(std::move(checked.error()).context("check the packed release"));
    }
    if (auto written = write_output(options.out, archive); !written) {
        return fail(std::move(written.error()));
    }
    return PackSummary{files.size(), archive.size(), hex_encode(sha256(archive))};
}

Result<Index> make_index(const IndexOptions& options) {
    if (auto checked = check_version(options.version); !checked) {
        return fail(std::move(checked.error()));
    }
    if (!is_plain_name(options.channel)) {
        return fail("channel " + quoted_text(options.channel) + " is not a plain name",
                    ErrorKind::invalid_data);
    }
    const std::string archive_name = options.archive_name.value_or(
        path_utf8(options.archive.filename()).value_or(path_text(options.archive.filename())));
    if (!is_plain_name(archive_name)) {
        return fail("archive name " + quoted_text(archive_name) + " is not a plain name",
                    ErrorKind::invalid_data);
    }
    auto key = load_key(options.key, options.key_id);
    if (!key) {
        return fail(std::move(key.error()));
    }
    Index index;
    index.version = options.version;
    index.platform = options.platform;
    auto digest = file_digest(options.archive, index.size);
    if (!digest) {
        return fail(std::move(digest.error()));
    }
    index.sha256 = hex_encode(*digest);
    index.archive = archive_name;
    index.channel = options.channel;
    index.sequence = options.sequence;
    index.minimum_version = options.minimum_version.value_or(options.version);

    if (options.notes) {
        // The notes are read by the launcher's own index reader, so a note it would refuse is
        // refused here.
        const auto& path = *options.notes;
        const auto context = [&] { return "read release notes " + path_text(path); };
        auto text = with_context(platform::read_file(path), context);
        if (!text) {
            return fail(std::move(text.error()));
        }
        nlohmann::json document = nlohmann::json::parse(packing::index_json(index));
        try {
            document["notes"] = nlohmann::json::parse(*text);
        } catch (const nlohmann::json::exception& e) {
            return fail(Error::message(e.what(), ErrorKind::invalid_data).context(context()));
        }
        if (!document["notes"].is_array()) {
            return fail(Error::message("the notes are not a JSON array", ErrorKind::invalid_data)
                            .context(context()));
        }
        auto read = with_context(read_index(as_bytes(document.dump())), context);
        if (!read) {
            return fail(std::move(read.error()));
        }
        index = std::move(*read);
    }

    auto envelope =
        signed_json(*key, options.key_id, edition.index_domain, packing::index_json(index));
    if (!envelope) {
        return fail(std::move(envelope.error()));
    }
    if (auto written = write_output(options.out, *envelope); !written) {
        return fail(std::move(written.error()));
    }
    return index;
}

Result<ReleaseKeys> parse_release_keys(std::string_view online_hex, std::string_view backup_hex) {
    ReleaseKeys keys{{{"online", {}}, {"backup", {}}}};
    for (auto& [id, hex] : {std::pair{0, online_hex}, std::pair{1, backup_hex}}) {
        auto bytes = hex_decode(hex);
        if (!bytes || bytes->size() != keys[id].key.size()) {
            return fail("the " + std::string(keys[id].id) + " public key " + quoted_text(hex) +
                            " is not 64 hex digits",
                        ErrorKind::invalid_data);
        }
        std::copy(bytes->begin(), bytes->end(), keys[id].key.begin());
    }
    return keys;
}

Result<std::string> verify(const VerifyOptions& options) {
    std::string report;
    std::optional<Index> index;
    if (options.index) {
        const auto& path = *options.index;
        const auto context = [&] { return "verify index " + path_text(path); };
        auto body = with_context(platform::read_file(path), context);
        if (!body) {
            return fail(std::move(body.error()));
        }
        auto checked = with_context(
            check_update_index(as_bytes(*body), options.last_seen_sequence, options.keys), context);
        if (!checked) {
            return fail(std::move(checked.error()));
        }
        index = std::move(*checked);
        const auto envelope = read_signed_envelope(as_bytes(*body));
        report += "index " + path_text(path) + ": release " + index->version + " for " +
                  index->platform + ", channel " + index->channel + ", sequence " +
                  std::to_string(index->sequence) + ", archive " + index->archive + " of " +
                  std::to_string(index->size) + " bytes, sha256 " + index->sha256 + ", signed by " +
                  (envelope ? envelope->key_id : std::string("?")) + "\n";
    }
    if (options.archive) {
        const auto& path = *options.archive;
        const auto context = [&] { return "verify archive " + path_text(path); };
        const std::string version = index ? index->version : options.version.value_or("");
        if (index) {
            std::uint64_t size = 0;
            auto digest = with_context(file_digest(path, size), context);
            if (!digest) {
                return fail(std::move(digest.error()));
            }
            if (size != index->size || hex_encode(*digest) != index->sha256) {
                return fail(Error::message("the archive does not match the size and digest in "
                                           "the signed update index",
                                           ErrorKind::invalid_data)
                                .context(context()));
            }
        }
        if (auto checked = with_context(check_archive(path, version, options.keys), context);
            !checked) {
            return fail(std::move(checked.error()));
        }
        report += "archive " + path_text(path) + ": release " + version +
                  ", every file matches its signed manifest\n";
    }
    return report;
}

Result<Index> publish(const PublishOptions& options) {
    std::string index_bytes;
    auto index = read_index_file(options.index, &index_bytes);
    if (!index) {
        return fail(std::move(index.error()));
    }
    if (!is_plain_name(index->channel)) {
        return fail("the index's channel " + quoted_text(index->channel) + " is not a plain name",
                    ErrorKind::invalid_data);
    }
    std::uint64_t size = 0;
    auto digest = file_digest(options.archive, size);
    if (!digest) {
        return fail(std::move(digest.error()));
    }
    if (size != index->size || hex_encode(*digest) != index->sha256) {
        return fail("archive " + path_text(options.archive) +
                        " does not match the size and digest in index " + path_text(options.index),
                    ErrorKind::invalid_data);
    }
    const fs::path channel_folder = options.state / "releases" / index->channel;
    const fs::path published = channel_folder / "index.json";
    if (platform::entry_kind(published)) {
        auto previous = read_index_file(published);
        if (previous && previous->sequence > index->sequence) {
            return fail("index sequence " + std::to_string(index->sequence) +
                            " is older than sequence " + std::to_string(previous->sequence) +
                            " published on channel " + index->channel,
                        ErrorKind::invalid_data);
        }
    }
    const fs::path files_folder = options.state / "files";
    for (const auto& folder : {files_folder, channel_folder}) {
        if (auto made = platform::create_folders(folder); !made) {
            return fail(std::move(made.error()).context("create " + path_text(folder)));
        }
    }
    // The archive goes first, so that the service never names an archive it cannot serve.
    auto archive = platform::read_file(options.archive);
    if (!archive) {
        return fail(std::move(archive.error()).context("read " + path_text(options.archive)));
    }
    if (auto written = write_output(files_folder / index->sha256, *archive); !written) {
        return fail(std::move(written.error()));
    }
    if (auto written = write_output(published, index_bytes); !written) {
        return fail(std::move(written.error()));
    }
    return index;
}

}  // namespace tembry::release_tool

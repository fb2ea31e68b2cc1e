// pack and release-message: a release folder into a signed archive, or the bytes to sign.
#include <chrono>
#include <map>
#include <stdexcept>

#include "document_signer.hpp"
#include "release_folder.hpp"
#include "scratch_folder.hpp"
#include "shared.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/release-format/documents.hpp"
#include "tembry/release-packing/release_archive.hpp"
#include "tembry/release-packing/release_documents.hpp"
#include "tembry/release/download.hpp"
#include "tembry/release/release_manifest.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

namespace {

// The release version's own moment, its text "%Y.%m.%d.%H%M%S" read as UTC, in seconds since 1970.
std::int64_t version_time(std::string_view version) {
    // Reads digits at a fixed place without checking that they are digits, so the version must
    // have passed check_version before. The size test only stops a short text from being read past
    // its end.
    const auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits && i < version.size(); ++i) {
            value = value * 10 + (version[i] - '0');
        }
        return value;
    };
    using namespace std::chrono;
    // The type is written as std::chrono::day because the variable `day` already hides that name
    // inside its own initializer.
    const year_month_day day{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                             std::chrono::day{static_cast<unsigned>(number(8, 2))}};
    // For "1970.01.02.010203" the day gives 86400 seconds and 01:02:03 gives 3723, together 90123.
    const auto moment =
        sys_days{day} + hours{number(11, 2)} + minutes{number(13, 2)} + seconds{number(15, 2)};
    return duration_cast<seconds>(moment.time_since_epoch()).count();
}

// pack, or (mode message) the bytes its manifest's signature covers into `out`.
Result<PackSummary> pack_release(const PackOptions& options, SigningMode mode) {
    // Comes first because version_time further down relies on the form of the version.
    if (auto checked = check_version(options.version); !checked) {
        return fail(std::move(checked.error()));
    }
    // The signer is made before the folder is read, so a key that cannot be used fails early.
    auto signer = signer_for(options, mode);
    if (!signer) {
        return fail(std::move(signer.error()));
    }
    // Relative path to content. The map keeps the paths sorted, so the order in which the file
    // system lists them does not reach the manifest or the archive.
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
    std::vector<std::string> file_names;
    for (const auto& [path, content] : files) {
        file_names.push_back(path);
    }
    if (auto inspected = inspect_release(options.folder, file_names, options.inspect); !inspected) {
        return fail(std::move(inspected.error()));
    }
    // Made from the collected files before release.json exists, so the manifest does not list the
    // document that carries it.
    const std::string manifest =
        packing::manifest_json(packing::manifest_of(options.version, files));
    std::string message;
    // Besides the envelope, this fills `message` with the bytes the signature covers. Message mode
    // writes those out instead of an archive.
    auto release_json = signer->envelope(edition.release_domain, manifest, &message);
    if (!release_json) {
        return fail(std::move(release_json.error()));
    }
    // Also tested in message mode, so an envelope over the limit is refused before anyone is asked
    // to sign.
    if (release_json->size() > largest_release_manifest) {
        return fail("the signed release.json of " + std::to_string(release_json->size()) +
                        " bytes is larger than the " + std::to_string(largest_release_manifest) +
                        " bytes a launcher reads: pack fewer files or shorter paths",
                    ErrorKind::invalid_data);
    }
    // Message mode ends here. The size and hash in its summary are those of the message, not of an
    // archive.
    if (signer->message_only()) {
        if (auto written = write_output(options.out, message, options.force); !written) {
            return fail(std::move(written.error()));
        }
        return PackSummary{files.size(), message.size(), hex_encode(sha256(message))};
    }
    std::string archive;
    // The packing calls report failure by throwing, while this function returns a Result, so the
    // exception is turned into one here. release_json is moved away in the call and must not be
    // used afterwards.
    try {
        archive = packing::make_tar_gz(
            packing::release_members(options.version, files, std::move(*release_json)),
            options.source_date_epoch.value_or(version_time(options.version)));
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }
    // Measured on the compressed bytes, which are what a launcher downloads.
    if (archive.size() > largest_release_archive) {
        return fail("the release archive of " + std::to_string(archive.size()) +
                        " bytes is larger than the " + std::to_string(largest_release_archive) +
                        " bytes a launcher downloads",
                    ErrorKind::invalid_data);
    }

    // The launcher's own unpack and check, with this key under both ids, before anything is
    // written: a release it would refuse is never made.
    auto scratch = ScratchFolder::create();
    if (!scratch) {
        return fail(std::move(scratch.error()));
    }
    // The trial copy lies in the scratch folder, so options.out is not touched until the checks
    // below have passed.
    const fs::path trial = scratch->path() / "release.tar.gz";
    if (auto written = write_output(trial, archive, true); !written) {
        return fail(std::move(written.error()));
    }
    // The same public key stands under both ids, so this check passes or fails regardless of which
    // key id was chosen. Whether launchers in the field know the key is asked separately, with the
    // generations given.
    const ReleaseKeys own{{{"online", signer->public_key()}, {"backup", signer->public_key()}}};
    if (auto checked = check_archive(trial, options.version, own); !checked) {
        return fail(std::move(checked.error()).context("check the packed release"));
    }
    // Every launcher generation given must take it too.
    if (auto checked = for_every_generation(
            options.launchers,
            [&](const ReleaseKeys& keys) { return check_archive(trial, options.version, keys); });
        !checked) {
        return fail(std::move(checked.error()).context("check the packed release"));
    }
    // Only now is the real output written, from the same bytes that were checked. Here the
    // caller's `force` decides about an existing file, unlike for the trial copy.
    if (auto written = write_output(options.out, archive, options.force); !written) {
        return fail(std::move(written.error()));
    }
    return PackSummary{files.size(), archive.size(), hex_encode(sha256(archive))};
}

}  // namespace

// Also serves attach: the mode is the same, and the signature made elsewhere arrives in the
// options.
Result<PackSummary> pack(const PackOptions& options) {
    return pack_release(options, SigningMode::sign);
}

Result<PackSummary> release_message(const PackOptions& options) {
    return pack_release(options, SigningMode::message);
}

}  // namespace tembry::release_tool

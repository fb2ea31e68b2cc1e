// publish: an index and its archive into the stand-in service's state folder.
#include "shared.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/lock.hpp"
#include "tembry/release/update_index.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

Result<Published> publish(const PublishOptions& options) {
    const LauncherGenerations launchers = given_or_built_in(options.launchers);
    const auto index_context = [&] { return "verify index " + path_text(options.index); };
    auto index_bytes = with_context(read_index_bytes(options.index), index_context);
    if (!index_bytes) {
        return fail(std::move(index_bytes.error()));
    }
    auto index =
        with_context(read_index_for_every_generation(*index_bytes, 0, launchers), index_context);
    if (!index) {
        return fail(std::move(index.error()));
    }

    // Two publishers at once must not both pass against the same published index: everything
    // from reading it to the last write happens under the state folder's lock.
    if (auto made = platform::create_folders(options.state); !made) {
        return fail(std::move(made.error()).context("create " + path_text(options.state)));
    }
    const fs::path lock_path = options.state / "publish.lock";
    auto lock = platform::FileLock::open(lock_path);
    if (!lock) {
        return fail(std::move(lock.error()).context("open " + path_text(lock_path)));
    }
    if (auto locked = lock->lock(); !locked) {
        return fail(std::move(locked.error()).context("lock " + path_text(lock_path)));
    }

    // What is published now decides whether this index may follow it; what cannot be read is
    // never replaced.
    const fs::path channel_folder = options.state / "releases" / index->channel;
    const fs::path published = channel_folder / "index.json";
    auto present = platform::entry_kind(published);
    if (!present && !is_not_found(present.error())) {
        return fail(std::move(present.error()).context("inspect " + path_text(published)));
    }
    if (present) {
        std::string previous_bytes;
        auto previous = with_context(read_index_file(published, &previous_bytes), [&] {
            return "read the published index, which is left as it is";
        });
        if (!previous) {
            return fail(std::move(previous.error()));
        }
        if (previous->sequence == index->sequence && previous_bytes == *index_bytes) {
            return Published{std::move(*index), true};
        }
        if (auto follows = check_follows(*index, index->sequence, *previous,
                                         "the index published on channel " + index->channel);
            !follows) {
            return fail(std::move(follows.error()));
        }
    }

    // The archive is read once: the bytes proven below are the bytes written.
    auto archive = platform::read_file(options.archive);
    if (!archive) {
        return fail(std::move(archive.error()).context("read " + path_text(options.archive)));
    }
    if (auto checked = for_every_generation(launchers,
                                            [&](const ReleaseKeys& keys) {
                                                return check_archive_bytes(
                                                    options.archive, as_bytes(*archive),
                                                    index->version, *index, keys);
                                            });
        !checked) {
        return fail(
            std::move(checked.error()).context("verify archive " + path_text(options.archive)));
    }

    const fs::path files_folder = options.state / "files";
    for (const auto& folder : {files_folder, channel_folder}) {
        if (auto made = platform::create_folders(folder); !made) {
            return fail(std::move(made.error()).context("create " + path_text(folder)));
        }
    }
    // The archive goes first, so that the service never names an archive it cannot serve.
    if (auto written = write_output(files_folder / index->sha256, *archive, true); !written) {
        return fail(std::move(written.error()));
    }
    if (auto written = write_output(published, *index_bytes, true); !written) {
        return fail(std::move(written.error()));
    }
    return Published{std::move(*index), false};
}

}  // namespace tembry::release_tool

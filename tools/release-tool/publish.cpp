// publish: an index and its archive into the stand-in service's state folder.
#include "shared.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/release/update_index.hpp"

namespace tembry::release_tool {

namespace fs = std::filesystem;

Result<Published> publish(const PublishOptions& options) {
    const auto index_context = [&] { return "verify index " + path_text(options.index); };
    auto index_bytes = with_context(read_index_bytes(options.index), index_context);
    if (!index_bytes) {
        return fail(std::move(index_bytes.error()));
    }
    auto index =
        with_context(check_update_index(as_bytes(*index_bytes), 0, options.keys), index_context);
    if (!index) {
        return fail(std::move(index.error()));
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

    if (auto checked =
            with_context(check_archive_file(options.archive, index->version, *index, options.keys),
                         [&] { return "verify archive " + path_text(options.archive); });
        !checked) {
        return fail(std::move(checked.error()));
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
    if (auto written = write_output(files_folder / index->sha256, *archive, true); !written) {
        return fail(std::move(written.error()));
    }
    if (auto written = write_output(published, *index_bytes, true); !written) {
        return fail(std::move(written.error()));
    }
    return Published{std::move(*index), false};
}

}  // namespace tembry::release_tool

#include "tembry/release/download.hpp"
#include "service_get.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "seams.hpp"
#include "second_thread.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/sha256.hpp"
#include "tembry/core/text.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/http/http_client.hpp"
#include "tembry/platform/file_tree.hpp"
#include "tembry/platform/file_write.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/large_buffer.hpp"
#include "tembry/release/release_check.hpp"
#include "tembry/release/unpack.hpp"
#include "trailing_digest.hpp"

namespace tembry {
namespace {

constexpr std::size_t read_chunk = 65536;

// The archive as it arrives. The announced size is reserved up front, so an archive of that size
// is received straight into place and never moved. Bytes beyond it are only counted: such a body
// fails the proof whatever they hold, and keeping them would let a long body claim memory without
// bound.
class ArchiveBuffer {
  public:
    static Result<ArchiveBuffer> reserve(std::uint64_t size) {
        auto memory = platform::LargeBuffer::allocate(static_cast<std::size_t>(size));
        if (!memory) {
            return fail(std::move(memory.error()));
        }
        return ArchiveBuffer(std::move(*memory));
    }

    // The reserved room after the bytes received, at most `limit` bytes of it.
    std::span<std::uint8_t> free_space(std::size_t limit) {
        return memory_.bytes().subspan(size_, std::min(limit, memory_.bytes().size() - size_));
    }
    // Counts bytes written into the free space.
    void commit(std::size_t count) { size_ += count; }
    // Counts bytes received beyond the reserved room, which are dropped.
    void count_surplus(std::size_t count) { surplus_ += count; }
    // Every byte received, the dropped ones included.
    std::uint64_t received() const { return size_ + surplus_; }

    std::span<const std::uint8_t> bytes() const { return memory_.bytes().first(size_); }
    std::uint64_t size() const { return size_; }
    std::size_t capacity() const { return memory_.bytes().size(); }
    // Backs part of the reserved room with memory; false where the system cannot.
    bool populate(std::size_t offset, std::size_t length) const {
        return memory_.populate(offset, length);
    }
    void release() {
        memory_ = platform::LargeBuffer();
        size_ = 0;
    }

  private:
    explicit ArchiveBuffer(platform::LargeBuffer memory) : memory_(std::move(memory)) {}
    platform::LargeBuffer memory_;
    std::size_t size_ = 0;
    std::uint64_t surplus_ = 0;
};

// Backs the archive's reserved room with memory ahead of the bytes arriving, on a second thread,
// so that the thread receiving them only copies: the system's first touch of a quarter of a
// gigabyte of fresh pages costs as much as receiving it, on a virtual machine more. Stops and
// joins when it goes.
class PopulateAhead {
  public:
    // Without a second thread the pages are backed as they are first written.
    explicit PopulateAhead(const ArchiveBuffer& archive)
        : thread_(detail::start_second_thread([this, &archive] { run(archive); })) {}
    PopulateAhead(const PopulateAhead&) = delete;
    PopulateAhead& operator=(const PopulateAhead&) = delete;
    ~PopulateAhead() { stop(); }

    // Ends the thread; the buffer may be moved once this returns.
    void stop() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_) {
            thread_->join();
            thread_.reset();
        }
    }

    // The receiver's position: the pages before it are backed already.
    void filled(std::size_t size) { filled_.store(size, std::memory_order_relaxed); }

  private:
    void run(const ArchiveBuffer& archive) {
        constexpr std::size_t step = 4 << 20;
        std::size_t at = 0;
        while (at < archive.capacity() && !stop_.load(std::memory_order_relaxed)) {
            at = std::max(at, filled_.load(std::memory_order_relaxed));
            if (!archive.populate(at, step)) {
                return;
            }
            at += step;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> filled_{0};
    std::optional<detail::SecondThread> thread_;
};

// The answer body as a stream of reads into the caller's buffer, refusing to deliver more than
// `limit` bytes in all.
class LimitedBody {
  public:
    LimitedBody(HttpAnswer& answer, std::uint64_t limit) : answer_(answer), limit_(limit) {}

    // Up to the buffer's size; 0 once the body has ended.
    Result<std::size_t> read(std::span<std::uint8_t> into) {
        if (pending_.empty() && !ended_) {
            auto piece = answer_.next_chunk();
            if (!piece) {
                return fail(std::move(piece.error()));
            }
            pending_ = *piece;
            ended_ = pending_.empty();
        }
        const std::size_t count = std::min(into.size(), pending_.size());
        if (count == 0) {
            return 0;
        }
        if (count > limit_ - delivered_) {
            return fail("the answer body exceeds " + std::to_string(limit_) + " bytes",
                        ErrorKind::invalid_data);
        }
        std::memcpy(into.data(), pending_.data(), count);
        pending_ = pending_.subspan(count);
        delivered_ += count;
        return count;
    }

  private:
    HttpAnswer& answer_;
    std::uint64_t limit_;
    std::uint64_t delivered_ = 0;
    std::span<const std::uint8_t> pending_;  // valid until the next call of next_chunk
    bool ended_ = false;
};

// The proven archive on disk, replacing any file of that name. Not flushed: it only lives until
// the unpack has read it, and a killed run's leftovers are removed by the next run.
Status write_archive(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (auto removed = platform::remove_file(path); !removed && !is_not_found(removed.error())) {
        return removed;
    }
    auto file = platform::NewFile::create(path);
    if (!file) {
        return fail(std::move(file.error()));
    }
    if (auto written = file->write_all(bytes); !written) {
        return written;
    }
    return file->close();
}

// Checks the unpacked files against the signed manifest and puts them on the disk: the files must
// be there before `current` may name them, since after a power cut a release folder of empty or
// zeroed files would pass for installed. Flushing mostly waits for the disk while checking reads
// the files back from memory and hashes them, so with a second core they run side by side; the
// outcome is reported as if the check had come first (a failed check wins over a failed flush).
Status check_and_flush(const std::filesystem::path& scratch, std::string_view version,
                       const detail::Flushes& flushes, const ReleaseKeys& keys) {
    Status flushed;
    const auto flush = [&] { flushed = detail::flush_release(scratch, flushes); };
    auto flusher = detail::start_second_thread(flush);  // or one after the other
    Status checked = check_release(scratch, version, keys);
    if (flusher) {
        flusher->join();
    } else if (checked) {
        flush();
    }
    if (!checked) {
        return checked;
    }
    return flushed;
}

struct WrittenAndUnpacked {
    Status written;
    Status unpacked;
    // The check of the unpacked files, when it could be done while the archive was still being
    // written.
    std::optional<Status> checked;
};

// Writes the proven archive to its file and unpacks it into the scratch folder, from memory
// rather than read back from the file. Both only read the bytes, so with a second core they run
// side by side (writing a quarter of a gigabyte costs as much as inflating it), and the unpacking
// thread, which ends first, goes on to check and flush the files it unpacked: the check reads only
// the scratch folder, which nothing else writes. The caller reports the outcomes as if each step
// had followed the other: a failed write first, then the unpack and the archive's removal, and
// the check last.
WrittenAndUnpacked write_and_unpack(const std::filesystem::path& archive_path,
                                    std::span<const std::uint8_t> bytes,
                                    const std::filesystem::path& scratch, std::string_view version,
                                    const detail::Flushes& flushes, const ReleaseKeys& keys) {
    WrittenAndUnpacked out;
    const auto write = [&] { out.written = write_archive(archive_path, bytes); };
    auto writer = detail::start_second_thread(write);  // or one after the other
    if (!writer) {
        write();
        if (!out.written) {
            return out;
        }
    }
    out.unpacked = unpack_release_archive(archive_path, bytes, scratch, version);
    if (writer) {
        if (out.unpacked) {
            out.checked = check_and_flush(scratch, version, flushes, keys);
        }
        writer->join();
    }
    return out;
}

// Requests the archive and receives it into memory in chunks, publishing the progress after each,
// then proves it against the index's size and digest.
Result<ArchiveBuffer> receive_archive(const std::string& url, const SecretString& access_token,
                                      const Index& index, const DownloadProgress& progress) {
    auto answer = get_from_service(url, access_token);
    if (!answer) {
        return fail(std::move(answer.error()));
    }
    if (answer->status() != 200) {
        return fail(url + " answered " + std::to_string(answer->status()));
    }

    // Chunks go straight into the reserved room; once it is full, into a chunk buffer of their
    // own, to be counted and dropped. The digest is taken as the chunks arrive and only counts when
    // the size matches.
    auto reserved = with_context(ArchiveBuffer::reserve(index.size), [&] {
        return "reserve " + std::to_string(index.size) + " bytes for " + url;
    });
    if (!reserved) {
        return fail(std::move(reserved.error()));
    }
    ArchiveBuffer& archive = *reserved;
    PopulateAhead populating(archive);
    std::vector<std::uint8_t> overflow(read_chunk);
    detail::TrailingDigest digest(archive.free_space(index.size));
    bool digest_valid = true;
    LimitedBody body(*answer, largest_release_archive);
    for (;;) {
        auto chunk = archive.free_space(read_chunk);
        const bool in_place = !chunk.empty();
        if (!in_place) {
            chunk = overflow;
        }
        auto read = with_context(body.read(chunk), [&] { return "read " + url; });
        if (!read) {
            return fail(std::move(read.error()));
        }
        if (*read == 0) {
            break;
        }
        const auto received = chunk.first(*read);
        if (in_place) {
            archive.commit(received.size());
            populating.filled(archive.size());
            digest.arrived(archive.size());
        } else {
            // More than the announced size: the proof fails on the size whatever they hold.
            if (digest_valid) {
                digest.abandon();
                digest_valid = false;
            }
            archive.count_surplus(received.size());
        }
        if (archive.received() < index.size) {
            progress.downloading(archive.received(), index.size);
        } else {
            progress.installing();
        }
    }
    populating.stop();
    if (!digest_valid || archive.received() != index.size ||
        hex_encode(digest.finish()) != index.sha256) {
        return fail(url + " does not match the size and digest in the signed update index",
                    ErrorKind::invalid_data);
    }
    return std::move(archive);
}

}  // namespace

namespace detail {

Status download_release(const std::filesystem::path& install_folder,
                        const std::filesystem::path& destination, std::string_view service_address,
                        const SecretString& access_token, const Index& index,
                        const DownloadProgress& progress, const RemoveFile& remove_archive,
                        const Flushes& flushes, const ReleaseKeys& keys) {
    const auto scratch = install_folder / names::download_folder;
    if (auto created = platform::create_folder(scratch); !created) {
        return fail(std::move(created.error()).context("create " + path_text(scratch)));
    }
    const std::string url = std::string(service_address) + "/v1/files/" + index.sha256;
    if (index.size > largest_release_archive) {
        return fail("release archive of " + std::to_string(index.size) + " bytes exceeds " +
                        std::to_string(largest_release_archive),
                    ErrorKind::invalid_data);
    }
    auto archive = receive_archive(url, access_token, index, progress);
    if (!archive) {
        return fail(std::move(archive.error()));
    }

    const auto archive_path = install_folder / names::download_archive;
    auto [written, unpacked, checked] =
        write_and_unpack(archive_path, archive->bytes(), scratch, index.version, flushes, keys);
    archive->release();
    if (!written) {
        return fail(std::move(written.error()).context("write " + path_text(archive_path)));
    }
    auto removed = with_context(remove_archive(archive_path),
                                [&] { return "remove " + path_text(archive_path); });
    if (!unpacked && !removed) {
        return fail(unpacked.error().with_cleanup(removed.error()));
    }
    if (!unpacked) {
        return unpacked;
    }
    if (!removed) {
        return removed;
    }

    if (!checked) {
        checked = check_and_flush(scratch, index.version, flushes, keys);
    }
    if (!*checked) {
        return std::move(*checked);
    }
    const auto versions = destination.parent_path();
    if (auto created = platform::create_folders(versions); !created) {
        return fail(std::move(created.error()).context("create " + path_text(versions)));
    }
    if (auto moved = platform::move_path(scratch, destination); !moved) {
        return fail(
            std::move(moved.error()).context("move " + path_text(destination) + " into place"));
    }
    if (auto flushed = flushes.folder(versions); !flushed) {
        return fail(std::move(flushed.error()).context("flush " + path_text(versions)));
    }
    return {};
}

}  // namespace detail

Status download_release(const std::filesystem::path& install_folder,
                        const std::filesystem::path& destination, std::string_view service_address,
                        const SecretString& access_token, const Index& index,
                        const DownloadProgress& progress) {
    return detail::download_release(
        install_folder, destination, service_address, access_token, index, progress,
        [](const std::filesystem::path& path) { return platform::remove_file(path); });
}

Status download_release(const std::filesystem::path& install_folder,
                        const std::filesystem::path& destination, std::string_view service_address,
                        const SecretString& access_token, const Index& index,
                        const DownloadProgress& progress, const ReleaseKeys& keys) {
    return detail::download_release(
        install_folder, destination, service_address, access_token, index, progress,
        [](const std::filesystem::path& path) { return platform::remove_file(path); },
        detail::platform_flushes(), keys);
}

}  // namespace tembry

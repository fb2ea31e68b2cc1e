#include "inflating_reader.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#include <string>

namespace tembry::detail {
namespace {

// Large enough that the tar reader hands whole runs of a member's bytes to the file writer (few
// writes), small enough to stay in the processor's cache between inflating and writing.
constexpr std::size_t output_chunk = 512 * 1024;
// ISA-L counts its input in 32 bits.
constexpr std::size_t largest_input_piece = std::size_t{1} << 30;

Error trailing_data() {
    return Error::message("the archive holds data after its gzip stream", ErrorKind::invalid_data);
}

Error inflate_error(int code, bool after_member) {
    switch (code) {
        case ISAL_INVALID_WRAPPER:
        case ISAL_UNSUPPORTED_METHOD:
            return after_member ? trailing_data()
                                : Error::message("the archive is not a gzip stream",
                                                 ErrorKind::invalid_data);
        case ISAL_INCORRECT_CHECKSUM:
            return Error::message(
                "the gzip trailer does not match the inflated data (CRC-32 or length)",
                ErrorKind::invalid_data);
        default:
            return Error::message(
                "the archive's gzip stream is corrupt (inflate error " + std::to_string(code) + ")",
                ErrorKind::invalid_data);
    }
}

}  // namespace

struct InflatingReader::State {
    CompressedSource source;
    std::span<const std::uint8_t> pending;  // compressed bytes not yet handed to ISA-L
    bool source_ended = false;
    bool ended = false;
    // Bytes follow a member that ended.
    bool after_member = false;

    // Whether the bytes after a member fail to make the header of another one.
    bool in_trailing_data() const { return after_member && inflater.wrapper_flag == 0; }
    inflate_state inflater{};
    std::unique_ptr<std::uint8_t[]> out =
        std::make_unique_for_overwrite<std::uint8_t[]>(output_chunk);

    // Hands ISA-L its next input once it has used up the last; false when there is none left.
    Result<bool> refill() {
        if (inflater.avail_in > 0) {
            return true;
        }
        while (pending.empty() && !source_ended) {
            auto piece = source();
            if (!piece) {
                return fail(std::move(piece.error()));
            }
            pending = *piece;
            source_ended = pending.empty();
        }
        if (pending.empty()) {
            return false;
        }
        const std::size_t count = std::min(pending.size(), largest_input_piece);
        // ISA-L never writes through next_in; its field is not const only for its own reasons.
        inflater.next_in = const_cast<std::uint8_t*>(pending.data());
        inflater.avail_in = static_cast<std::uint32_t>(count);
        pending = pending.subspan(count);
        return true;
    }
};

InflatingReader::InflatingReader(CompressedSource source) : state_(std::make_unique<State>()) {
    state_->source = std::move(source);
    isal_inflate_init(&state_->inflater);
    state_->inflater.crc_flag = ISAL_GZIP;
}

InflatingReader::~InflatingReader() = default;

Result<std::span<const std::uint8_t>> InflatingReader::read() {
    State& s = *state_;
    inflate_state& z = s.inflater;
    for (;;) {
        if (s.ended) {
            return std::span<const std::uint8_t>();
        }
        if (z.block_state == ISAL_BLOCK_FINISH) {
            // A member ended and its trailer matched: the stream ends here, or another member
            // follows.
            auto more = s.refill();
            if (!more) {
                return fail(std::move(more.error()));
            }
            if (!*more) {
                s.ended = true;
                continue;
            }
            isal_inflate_reset(&z);  // keeps the input and the gzip checking
            s.after_member = true;
        }
        auto more = s.refill();
        if (!more) {
            return fail(std::move(more.error()));
        }
        if (!*more) {
            return fail(s.in_trailing_data()
                            ? trailing_data()
                            : Error::message("the archive's gzip stream ends early",
                                             ErrorKind::invalid_data));
        }
        const auto* input_before = z.next_in;
        const auto state_before = z.block_state;
        z.next_out = s.out.get();
        z.avail_out = static_cast<std::uint32_t>(output_chunk);
        const int rc = isal_inflate(&z);
        if (rc < 0) {
            return fail(inflate_error(rc, s.in_trailing_data()));
        }
        const std::size_t produced = output_chunk - z.avail_out;
        if (produced > 0) {
            return std::span<const std::uint8_t>(s.out.get(), produced);
        }
        if (z.next_in == input_before && z.block_state == state_before && z.avail_in > 0) {
            // Neither input taken nor output made: ISA-L would only return the same again.
            return fail(inflate_error(ISAL_INVALID_BLOCK, false));
        }
    }
}

Status InflatingReader::read_to_end() {
    for (;;) {
        auto piece = read();
        if (!piece) {
            return fail(std::move(piece.error()));
        }
        if (piece->empty()) {
            return {};
        }
    }
}

CompressedSource compressed_bytes(std::span<const std::uint8_t> bytes) {
    return [bytes, given = false]() mutable -> Result<std::span<const std::uint8_t>> {
        if (given) {
            return std::span<const std::uint8_t>();
        }
        given = true;
        return bytes;
    };
}

}  // namespace tembry::detail

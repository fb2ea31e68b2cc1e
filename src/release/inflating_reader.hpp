// A gzip stream inflated piece by piece with ISA-L, for the unpack's tar reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "tembry/core/error.hpp"

namespace tembry::detail {

// The compressed bytes, one piece per call; an empty piece ends them. A piece stays valid until
// the next call.
using CompressedSource = std::function<Result<std::span<const std::uint8_t>>()>;

// Inflates a gzip stream of one or more members (members written one after the other read as one
// stream, as gzip itself reads them). Every member's header is checked, and its trailer (the
// CRC-32 and the length of its inflated bytes) must match what was inflated. A stream that ends
// inside a member, or holds anything but another member after one, fails.
class InflatingReader {
  public:
    explicit InflatingReader(CompressedSource source);
    ~InflatingReader();
    InflatingReader(const InflatingReader&) = delete;
    InflatingReader& operator=(const InflatingReader&) = delete;

    // The next inflated bytes, valid until the next call; empty once the stream has ended and
    // every trailer matched.
    Result<std::span<const std::uint8_t>> read();

    // Inflates whatever the reader's user leaves unread (a tar archive's padding after its end
    // marker) and checks the trailers up to the end of the stream.
    Status read_to_end();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A source over bytes already in memory.
CompressedSource compressed_bytes(std::span<const std::uint8_t> bytes);

}  // namespace tembry::detail

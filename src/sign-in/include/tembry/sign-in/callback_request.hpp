// The one request that the browser brings back from Discord to the loopback server: reading it
// through fixed limits and judging it against the sign-in. Nothing here touches a socket, so any
// bytes can be fed in (tests, fuzzers); the server writes the answer and acts on the verdict.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tembry/core/error.hpp"

namespace tembry {

// All reading of one connection goes through a buffer of this size...
inline constexpr std::size_t callback_read_buffer_size = 8192;
// ...and stops taking bytes from the connection after this many; past it the input reads as
// ended.
inline constexpr std::size_t callback_read_limit = 16384;

enum class CallbackAnswer { none, ok, bad_request, not_found };

// The exact bytes of an answer: the head, written in one piece, then the body. Both are empty
// for CallbackAnswer::none.
struct CallbackAnswerBytes {
    std::string_view head;
    std::string_view body;
};
CallbackAnswerBytes callback_answer_bytes(CallbackAnswer answer);

// What one request does: the answer the browser gets, and whether the wait ends (with the
// authorization code or an error) or goes on.
struct CallbackTurn {
    CallbackAnswer answer = CallbackAnswer::none;
    std::optional<Result<std::string>> end;  // nothing: the wait goes on
};

// Reads at most out.size() bytes, 0 at the end of input. A time limit that runs out is an error of
// the kind timed_out or would_block.
using ReadSome = std::function<Result<std::size_t>(std::span<char>)>;

// Reads one request (the request line, then header lines up to the empty line) and judges it
// against this sign-in's state and the issuer the callback must name.
CallbackTurn handle_callback_request(const ReadSome& read, std::string_view state,
                                     std::string_view issuer);

// The same for bytes in memory followed by the end of input.
CallbackTurn handle_callback_request(std::string_view input, std::string_view state,
                                     std::string_view issuer);

}  // namespace tembry

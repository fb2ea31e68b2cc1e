// The browser's request to the loopback callback from any bytes, delivered in pieces of a size the
// input chooses (so that lines break across reads). Bytes in, outcome and answer bytes out.
#include <algorithm>
#include <string>

#include "fuzz_check.hpp"
#include "tembry/core/text.hpp"
#include "tembry/sign-in/callback_request.hpp"

using namespace tembry;

namespace {
constexpr std::string_view state = "0123456789abcdefghijklmnopqrstuv";
constexpr std::string_view issuer = "https://discord.com";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = std::size_t{data[0]} * 37 + 1;
    std::string_view input = fuzz::text(data + 1, size - 1);
    const std::size_t total = input.size();
    std::size_t taken = 0;
    const ReadSome read = [&](std::span<char> out) -> Result<std::size_t> {
        FUZZ_CHECK(!out.empty() && out.size() <= callback_read_buffer_size);
        const std::size_t n = std::min({out.size(), input.size(), piece});
        std::copy_n(input.data(), n, out.data());
        input.remove_prefix(n);
        taken += n;
        return n;
    };
    const CallbackTurn turn = handle_callback_request(read, state, issuer);
    FUZZ_CHECK(taken <= callback_read_limit && taken <= total);

    const auto bytes = callback_answer_bytes(turn.answer);
    FUZZ_CHECK(bytes.head.empty() == (turn.answer == CallbackAnswer::none));
    if (turn.answer == CallbackAnswer::ok) {
        // Only a request that carried this sign-in's state and issuer ends it with a code.
        FUZZ_CHECK(turn.end.has_value() && turn.end->has_value());
        FUZZ_CHECK(!(*turn.end)->empty() && is_valid_utf8(**turn.end));
    } else if (turn.end.has_value()) {
        FUZZ_CHECK(!turn.end->has_value());
        FUZZ_CHECK(!turn.end->error().to_string().empty());
    }
    if (turn.answer == CallbackAnswer::not_found) {
        FUZZ_CHECK(!turn.end.has_value());  // another page's request leaves the wait going
    }

    // The whole input at once must be judged the same way.
    const CallbackTurn whole =
        handle_callback_request(fuzz::text(data + 1, size - 1), state, issuer);
    FUZZ_CHECK(whole.answer == turn.answer && whole.end.has_value() == turn.end.has_value());
    return 0;
}

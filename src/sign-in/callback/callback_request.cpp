/*
 * Reads one HTTP request from the browser and decides both how to answer it and what it means for
 * the sign-in. Input passes through a line reader with a byte limit; the request line is kept, the
 * headers are read and dropped, and the query is then decoded and checked. The CallbackTurn pairs
 * an answer with an optional result: without one the sign-in goes on waiting, while a code or an
 * error ends it. callback_answer_bytes supplies the bytes to send for the answer.
 */
#include "tembry/sign-in/callback_request.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tembry/core/crypto.hpp"
#include "tembry/core/encoding.hpp"
#include "tembry/core/text.hpp"

namespace tembry {
namespace {

// Content-Length is computed from the body, so the texts below can change freely. Connection:
// close fits the handling here, which takes a single request from a connection.
std::string answer_head(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

constexpr std::string_view ok_body =
    "Signed in to Discord. You can close this tab and return to Tembry.\n";
constexpr std::string_view bad_request_body =
    "Sign-in did not finish. Return to Tembry to see why.\n";
constexpr std::string_view not_found_body = "Not found.\n";

// Lines of one connection, read through a buffer and a limit on the bytes taken in total.
class LineReader {
  public:
    explicit LineReader(const ReadSome& read) : read_(read) {}

    // The bytes up to and including the next line feed, or up to the end of input; empty when
    // the input has ended.
    Result<std::string> read_line() {
        std::string line;
        for (;;) {
            // Refills only when the buffer is used up; bytes after an earlier line feed still wait
            // between start_ and end_.
            if (start_ == end_) {
                auto more = fill();
                if (!more) {
                    return fail(std::move(more.error()));
                }
                // Input that ends in mid-line gives the part gathered so far, without a line feed.
                if (!*more) {
                    return line;
                }
            }
            const std::string_view buffered(buffer_.data() + start_, end_ - start_);
            const auto feed = buffered.find('\n');
            // The line feed belongs to the line: with "ab\ncd" buffered, feed is 2, take is 3, and
            // "cd" is left for the next call.
            const std::size_t take = feed == std::string_view::npos ? buffered.size() : feed + 1;
            line.append(buffered.substr(0, take));
            start_ += take;
            if (feed != std::string_view::npos) {
                return line;
            }
        }
    }

  private:
    // False stands both for the end of input and for a spent byte limit, and read_line treats the
    // two alike. It overwrites the buffer from the front, so it may run only when start_ has
    // reached end_.
    Result<bool> fill() {
        if (taken_ >= callback_read_limit) {
            return false;
        }
        // Asks for no more than the limit leaves: with 100 bytes to go and a larger buffer, room
        // is 100.
        const std::size_t room = std::min(buffer_.size(), callback_read_limit - taken_);
        auto n = read_(std::span<char>(buffer_.data(), room));
        if (!n) {
            return fail(std::move(n.error()));
        }
        taken_ += *n;
        start_ = 0;
        end_ = *n;
        return *n > 0;
    }

    // Held by reference, so the function must outlive the reader.
    const ReadSome& read_;
    std::array<char, callback_read_buffer_size> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::size_t taken_ = 0;
};

// Covers the Unicode white space characters, not just ASCII, so a no-break space (0xA0) also
// separates the pieces of a request line.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point at the start of valid UTF-8 and the number of bytes it takes.
std::pair<char32_t, std::size_t> decode_code_point(std::string_view text) {
    // Checks nothing itself: the text must be non-empty valid UTF-8, or the reads could run past
    // its end. judge_request_line validates the line before it is split.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Masks off the length bits of the lead byte, leaving 5, 4 or 3 bits of value for lengths 2, 3
    // and 4. For E2 80 A8, 0xE2 & 0x0F is 2, the next byte makes it 0x80, and the last makes it
    // 0x2028.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return {c, length};
}

// The pieces of valid UTF-8 between runs of Unicode white space.
std::vector<std::string_view> split_at_white_space(std::string_view text) {
    // The pieces are views into text and last only as long as its bytes do.
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    bool in_piece = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_code_point(text.substr(i));
        if (is_white_space(c)) {
            if (in_piece) {
                pieces.push_back(text.substr(piece_start, i - piece_start));
                in_piece = false;
            }
        } else if (!in_piece) {
            piece_start = i;
            in_piece = true;
        }
        // Moves by whole code points, so a continuation byte such as 0x85 inside a character is
        // not taken for white space.
        i += length;
    }
    if (in_piece) {
        pieces.push_back(text.substr(piece_start));
    }
    return pieces;
}

// Gives -1 for anything but a hex digit, which stays distinct from the value 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A query name or value with "+" as a space and "%XX" escapes decoded; errors name the raw text.
Result<std::string> decode_field(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else if (raw.size() - i - 1 < 2) {
            // With "%4" one character follows the percent sign, too few for an escape. The
            // subtraction cannot wrap, as i is below raw.size().
            return fail("callback field " + quoted_excerpt(raw) + " ends inside an escape");
        } else {
            const int high = hex_value(raw[i + 1]);
            const int low = hex_value(raw[i + 2]);
            if (high < 0 || low < 0) {
                return fail("callback field " + quoted_excerpt(raw) + " has an invalid escape");
            }
            // For %2F this is 2 * 16 + 15 = 47, a slash. Adding 2 to i skips the digits, and the
            // loop's own step skips the percent sign.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    // Has to follow the decoding: %FF is plain ASCII when raw, but decodes to a byte that is never
    // valid UTF-8.
    if (!is_valid_utf8(out)) {
        return fail("callback field " + quoted_excerpt(raw) + " is not UTF-8");
    }
    return out;
}

// Owns its text, since the decoded bytes can differ from those in the query.
struct Field {
    std::string name;
    std::string value;
};

// Splits before decoding, so an escaped %26 or %3D stays inside its field. Order and duplicates
// are kept for find_field to judge, and one field that cannot be decoded fails the whole query,
// whatever its name.
Result<std::vector<Field>> parse_query(std::string_view query) {
    std::vector<Field> fields;
    while (!query.empty()) {
        const auto amp = query.find('&');
        // Without another ampersand, amp is npos: the piece takes all that is left and query
        // becomes empty, which ends the loop.
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        // Splits at the first equals sign only: a=b=c gives the name a and the value b=c, and a
        // piece without one gets an empty value.
        const auto eq = piece.find('=');
        auto name = decode_field(piece.substr(0, eq));
        if (!name) {
            return fail(std::move(name.error()));
        }
        auto value =
            decode_field(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        if (!value) {
            return fail(std::move(value.error()));
        }
        fields.push_back({std::move(*name), std::move(*value)});
    }
    return fields;
}

// The first field with the name, nothing when there is none; a second one is an error.
Result<const Field*> find_field(const std::vector<Field>& fields, std::string_view name) {
    // Points into fields, so the vector must outlive the result. The search goes on after a match,
    // because a repeated name would leave open which value counts.
    const Field* found = nullptr;
    for (const auto& field : fields) {
        if (field.name == name) {
            if (found != nullptr) {
                return fail("callback repeats " + std::string(name));
            }
            found = &field;
        }
    }
    return found;
}

// The checks of a GET of /callback, in their order; the code when all pass.
Result<std::string> check_callback(std::string_view query, std::string_view state,
                                   std::string_view issuer) {
    auto fields = parse_query(query);
    if (!fields) {
        return fail(std::move(fields.error()));
    }
    // Comes first so that error, iss and code are not looked at until the state shows that the
    // callback belongs to this sign-in.
    auto state_field = find_field(*fields, "state");
    if (!state_field) {
        return fail(std::move(state_field.error()));
    }
    if (*state_field == nullptr) {
        return fail("callback has no state");
    }
    // In constant time: the state is what keeps another page from planting its own code here.
    if (!constant_time_equal(as_bytes((*state_field)->value), as_bytes(state))) {
        return fail("callback state does not match this sign-in");
    }
    // Comes before iss and code so that a refusal is reported with Discord's own reason and not as
    // a missing field.
    auto error_field = find_field(*fields, "error");
    if (!error_field) {
        return fail(std::move(error_field.error()));
    }
    if (*error_field != nullptr) {
        return fail("sign-in on Discord ended with " + quoted_excerpt((*error_field)->value));
    }
    // Ties the answer to the expected authorization server; a missing or different issuer stops
    // the code from being handed on.
    auto issuer_field = find_field(*fields, "iss");
    if (!issuer_field) {
        return fail(std::move(issuer_field.error()));
    }
    if (*issuer_field == nullptr) {
        return fail("callback has no issuer");
    }
    if ((*issuer_field)->value != issuer) {
        return fail("callback issuer is " + quoted_excerpt((*issuer_field)->value) + ", expected " +
                    std::string(issuer));
    }
    auto code_field = find_field(*fields, "code");
    if (!code_field) {
        return fail(std::move(code_field.error()));
    }
    // A bare "code=" counts as no code.
    if (*code_field == nullptr || (*code_field)->value.empty()) {
        return fail("callback has no code");
    }
    return (*code_field)->value;
}

// Always sets a result, unlike the turns built with std::nullopt or {}, which leave the sign-in
// waiting.
CallbackTurn end_with(CallbackAnswer answer, Result<std::string> result) {
    return {answer, std::move(result)};
}

CallbackTurn judge_request_line(std::string_view line, std::string_view state,
                                std::string_view issuer) {
    // Must precede the split, which decodes without checks.
    if (!is_valid_utf8(line)) {
        return end_with(
            CallbackAnswer::none,
            fail(Error::message("the bytes are not valid UTF-8", ErrorKind::invalid_data)
                     .context("decode the browser's request line")));
    }
    const auto pieces = split_at_white_space(line);
    // The method and the target are enough; the HTTP version is not examined. The line ending is
    // white space and so never sticks to a piece.
    if (pieces.size() < 2) {
        return end_with(CallbackAnswer::bad_request,
                        fail("browser sent a malformed request line", ErrorKind::invalid_data));
    }
    const std::string_view target = pieces[1];
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (pieces[0] != "GET" || path != "/callback") {
        // Browsers also ask for such things as /favicon.ico unprompted, so a request for something
        // else gets a 404 and does not end the sign-in.
        return {CallbackAnswer::not_found, std::nullopt};
    }
    auto code = check_callback(query, state, issuer);
    return end_with(code ? CallbackAnswer::ok : CallbackAnswer::bad_request, std::move(code));
}

}  // namespace

CallbackAnswerBytes callback_answer_bytes(CallbackAnswer answer) {
    // Static, so what is returned can refer to these heads after the call. They are built once, on
    // the first call.
    static const std::string ok_head = answer_head("200 OK", ok_body);
    static const std::string bad_request_head = answer_head("400 Bad Request", bad_request_body);
    static const std::string not_found_head = answer_head("404 Not Found", not_found_body);
    switch (answer) {
        case CallbackAnswer::ok:
            return {ok_head, ok_body};
        case CallbackAnswer::bad_request:
            return {bad_request_head, bad_request_body};
        case CallbackAnswer::not_found:
            return {not_found_head, not_found_body};
        case CallbackAnswer::none:
            break;
    }
    return {};
}

CallbackTurn handle_callback_request(const ReadSome& read, std::string_view state,
                                     std::string_view issuer) {
    // One reader serves the whole request, as its buffer may already hold header bytes when the
    // request line is returned.
    LineReader reader(read);
    auto line = reader.read_line();
    if (!line) {
        // A browser may open a connection ahead of need and leave it idle: drop it and wait on.
        const ErrorKind kind = line.error().kind();
        if (kind == ErrorKind::timed_out || kind == ErrorKind::would_block) {
            return {};
        }
        return end_with(CallbackAnswer::none,
                        fail(std::move(line.error()).context("read the browser's request")));
    }
    // The browser closed the connection without sending a byte, so there is no request to judge
    // and the wait goes on.
    if (line->empty()) {
        return {};
    }
    // The headers are not used but are still read before the answer: closing a socket with unread
    // input can reset the connection and cost the browser the answer.
    for (;;) {
        auto header = reader.read_line();
        // A timeout is an error here, unlike on the first line, because a request has already
        // begun.
        if (!header) {
            return end_with(
                CallbackAnswer::none,
                fail(std::move(header.error()).context("read the browser's request headers")));
        }
        // An empty string means the input or the byte limit ran out; the request line already in
        // hand is judged all the same.
        if (header->empty() || *header == "\n" || *header == "\r\n") {
            break;
        }
    }
    return judge_request_line(*line, state, issuer);
}

CallbackTurn handle_callback_request(std::string_view input, std::string_view state,
                                     std::string_view issuer) {
    // Captures input by reference and shortens it on each call, so reads continue where the last
    // one stopped. Once it is empty, n is 0, which LineReader takes as the end of input.
    const ReadSome read = [&input](std::span<char> out) -> Result<std::size_t> {
        const std::size_t n = std::min(out.size(), input.size());
        std::copy_n(input.data(), n, out.data());
        input.remove_prefix(n);
        return n;
    };
    return handle_callback_request(read, state, issuer);
}

}  // namespace tembry

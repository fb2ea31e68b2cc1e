// Calling the Tembry service for a sign-in: the conventions every such call follows and the sorting
// of the service's answers into successes, problem descriptions and errors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tembry/core/encoding.hpp"
#include "tembry/core/error.hpp"
#include "tembry/core/secret_string.hpp"
#include "tembry/http/http_client.hpp"
#include "tembry/protocol/problem_details.hpp"

namespace tembry {

// One sign-in call may take this long, from the name lookup to the end of the answer body, a
// problem body included.
inline constexpr std::chrono::milliseconds sign_in_call_limit = std::chrono::seconds(15);
// JSON answers are read through this many bytes at most.
inline constexpr std::size_t json_answer_limit = 65536;

struct ServiceAnswer {
    // A status from 200 to 299; the body has not been read.
    struct Success {
        HttpAnswer answer;
    };
    // The service refused the request and described why.
    struct Problem {
        ProblemDetails details;
        std::uint16_t status = 0;
    };
    std::variant<Success, Problem> value;
};

// A POST to the URL as every sign-in call makes it: HTTPS only, no redirect followed, one limit
// for the whole call. Tests pass a shorter limit.
HttpRequest sign_in_request(std::string url,
                            std::chrono::milliseconds call_limit = sign_in_call_limit);

// Makes the request's body a JSON object of the string members in the given order, with
// "Content-Type: application/json; charset=utf-8". The body is built in secret text, as the values
// may be tokens.
void set_json_body(HttpRequest& request,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// Sends the request and sorts the answer. Errors, each naming the request's URL: "reach {url}"
// over the transport's error when no answer head arrives (time limit, refused connection, plain
// HTTP); "read the answer from {url}" when a problem body cannot be read or decoded; "{url}
// answered {status} without a problem description" for any other answer outside 200..299.
Result<ServiceAnswer> call_service(const HttpRequest& request);

// Whether an answer with this first Content-Type carries a problem description: visible ASCII
// and tabs only, at least 24 bytes, beginning with exactly "application/problem+json" (parameters
// such as a charset may follow; capitals are another media type).
bool is_problem_content_type(std::optional<std::string_view> content_type);

// A problem the caller does not act on, as an error: "{url} answered {status} {code}: {title}".
Error unhandled_problem(std::string_view url, const ServiceAnswer::Problem& problem);

// Reads a JSON answer body through the limit, as secret text, and decodes it with `decode`; any
// failure carries "read the answer from {url}".
template <class T>
Result<T> read_json_answer(HttpAnswer& answer, std::string_view url,
                           Result<T> (*decode)(std::span<const std::uint8_t>)) {
    const auto context = [&] { return "read the answer from " + std::string(url); };
    auto body = answer.read_secret_body(json_answer_limit);
    if (!body) {
        return fail(std::move(body.error()).context(context()));
    }
    return with_context(decode(as_bytes(body->reveal())), context);
}

}  // namespace tembry

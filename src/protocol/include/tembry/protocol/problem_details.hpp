// The service's description of a refused request (media type "application/problem+json"): of the
// problem details format only "title" is read, with the service's own "code".
#pragma once

#include <span>
#include <string>

#include "tembry/core/error.hpp"

namespace tembry {

struct ProblemDetails {
    std::string title;  // a summary for people
    std::string code;   // what callers act on: "session_ended", "not_a_member", ...

    bool operator==(const ProblemDetails&) const = default;
};

// Both members are required strings; other members are skipped; a repeated member is refused.
Result<ProblemDetails> read_problem_details(std::span<const std::uint8_t> document);

}  // namespace tembry

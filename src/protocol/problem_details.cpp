/*
 * Reads a problem details document into a local ProblemDetails through a table of two required
 * string rows.
 */
#include "tembry/protocol/problem_details.hpp"

#include "tembry/core/strict_json.hpp"

namespace tembry {

using namespace strict_json;

Result<ProblemDetails> read_problem_details(std::span<const std::uint8_t> document) {
    ProblemDetails problem;
    // The rows write into `problem` while the document is read; after a failure it may be half
    // filled, so only the error is returned.
    auto read = read_document(
        document, record_reader("a problem details object",
                                {
                                    {"title", true, [&] { return string_reader(problem.title); }},
                                    {"code", true, [&] { return string_reader(problem.code); }},
                                }));
    if (!read) {
        return fail(std::move(read.error()));
    }
    return problem;
}

}  // namespace tembry

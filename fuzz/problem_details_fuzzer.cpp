// A problem answer of the service from any bytes.
#include "fuzz_check.hpp"
#include "tembry/protocol/problem_details.hpp"

using namespace tembry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto problem = read_problem_details(fuzz::bytes(data, size));
    if (!problem) {
        FUZZ_CHECK(!problem.error().to_string().empty());
    }
    return 0;
}

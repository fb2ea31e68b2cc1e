// A token grant answer from any bytes. The document carries tokens, so no error text may quote its
// bytes: none of the reader's own messages holds any of the marker characters below, so finding
// one in an error text means a piece of the document was copied into it.
#include <string>

#include "fuzz_check.hpp"
#include "tembry/protocol/token_grant.hpp"

using namespace tembry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto grant = read_token_grant(fuzz::bytes(data, size));
    if (!grant) {
        const std::string text = grant.error().to_string();
        if (text.find_first_of("~#$^|") != std::string::npos) {
            std::fprintf(stderr, "error text: %s\n", text.c_str());
        }
        FUZZ_CHECK(text.find_first_of("~#$^|") == std::string::npos);
    }
    return 0;
}

// The release manifest document from any bytes.
#include "fuzz_check.hpp"
#include "tembry/release-format/documents.hpp"

using namespace tembry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = read_manifest(fuzz::bytes(data, size));
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().to_string().empty());
    }
    return 0;
}

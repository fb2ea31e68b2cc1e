// The update index from any bytes. An index that reads writes its release notes as an array that
// reads back as the same notes.
#include <string>

#include "fuzz_check.hpp"
#include "tembry/core/text.hpp"
#include "tembry/release-format/documents.hpp"

using namespace tembry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto index = read_index(fuzz::bytes(data, size));
    if (!index) {
        return 0;
    }
    const std::string notes = write_release_notes(index->notes);
    FUZZ_CHECK(is_valid_utf8(notes));
    const std::string again_text =
        R"({"version":"v","platform":"p","sha256":"s","size":0,"archive":"a","channel":"c",)"
        R"("sequence":0,"minimum_version":"m","notes":)" +
        notes + "}";
    auto again = read_index(
        fuzz::bytes(reinterpret_cast<const std::uint8_t*>(again_text.data()), again_text.size()));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->notes == index->notes);
    return 0;
}

// A signed envelope from any bytes: read, verified for both domains, and checked as an update
// index. Only an envelope that verifies may hand on a payload, and that payload is the envelope's.
#include "fuzz_check.hpp"
#include "tembry/release-format/signed_envelope.hpp"
#include "tembry/release/update_index.hpp"

using namespace tembry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)check_update_index(fuzz::bytes(data, size), 0);

    auto envelope = read_signed_envelope(fuzz::bytes(data, size));
    if (!envelope) {
        return 0;
    }
    auto message = signature_message(*envelope);
    if (message) {
        FUZZ_CHECK(message->size() == 54 + envelope->domain.size());
    } else {
        FUZZ_CHECK(envelope->domain.size() > 65535);
    }
    for (const std::string_view domain : {"developer_index", "developer_release"}) {
        auto payload = envelope->verify(domain);
        if (payload) {
            FUZZ_CHECK(envelope->domain == domain && envelope->schema_version == 1);
            FUZZ_CHECK(envelope->key_id == "online" || envelope->key_id == "backup");
            FUZZ_CHECK(payload->data() == envelope->payload.data() &&
                       payload->size() == envelope->payload.size());
        } else {
            FUZZ_CHECK(!payload.error().message().empty());
            FUZZ_CHECK(!payload.error().to_error().to_string().empty());
        }
    }
    return 0;
}

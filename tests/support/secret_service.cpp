/*
 * Decides whether a test without a reachable secret store fails or is skipped: it fails when the
 * environment variable is exactly "required", and is skipped when unset or different.
 */
#include "tembry/test/secret_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tembry::test {

bool secret_service_required() {
    const char* value = std::getenv("TEMBRY_TEST_SECRET_SERVICE");
    return value != nullptr && std::string_view(value) == "required";
}

void fail_or_skip_without_store(const std::string& why) {
    if (secret_service_required()) {
        // FAIL returns from this function, so the skip below is not reached.
        FAIL() << "the test run's Secret Service is not reachable: " << why;
    }
    GTEST_SKIP() << "no Secret Service: " << why;
}

}  // namespace tembry::test

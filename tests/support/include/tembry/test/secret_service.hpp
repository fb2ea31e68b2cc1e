// The tests that need the credential store. scripts/test runs the suite with a private Secret
// Service and says so; there a missing store is a failure. Elsewhere (an IDE, a machine without
// D-Bus) those tests are skipped.
#pragma once

#include <string>

namespace tembry::test {

// True when the test run promises a credential store.
bool secret_service_required();

// For a fixture's SetUp, after a first use of the store failed with `why`: fails the test when the
// run promises a store, and skips it otherwise. Either way its body does not run.
void fail_or_skip_without_store(const std::string& why);

}  // namespace tembry::test

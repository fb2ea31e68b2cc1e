// A second process for the stored sign-in tests. Results go to the error output, one line each.
//   lock DATA_FOLDER READY_FILE RELEASED_FILE HOLD_MS
//       takes the refresh lock, creates READY_FILE, waits HOLD_MS, creates RELEASED_FILE and ends
//       (which releases the lock)
//   store BASE_URL
//       reads, writes and removes the entry of BASE_URL, writing each outcome
//   prepared BASE_URL
//       as store, right after asking the store to get ready in the background
//   locked BASE_URL
//       writes the entry of BASE_URL, locks the default collection of the Secret Service, then
//       reads and removes the entry, writing each outcome
#ifndef _WIN32
#include <libsecret/secret.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tembry/platform/credential_store.hpp"
#include "tembry/sign-in/stored_sign_in.hpp"

namespace {

using namespace tembry;

void report(const char* operation, const Status& status) {
    std::fprintf(stderr, "%s: %s\n", operation,
                 status ? "ok" : ("error: " + status.error().to_string()).c_str());
}

void report(const char* operation, const Result<std::optional<SecretString>>& token) {
    std::fprintf(stderr, "%s: %s\n", operation,
                 !token   ? ("error: " + token.error().to_string()).c_str()
                 : *token ? "token"
                          : "none");
}

bool create_file(const char* path) {
    return static_cast<bool>(std::ofstream(path));
}

int hold_lock(const char* data_folder, const char* ready, const char* released, int hold_ms) {
    auto lock = lock_sign_in_refresh(data_folder);
    if (!lock) {
        std::fprintf(stderr, "lock: error: %s\n", lock.error().to_string().c_str());
        return 1;
    }
    if (!create_file(ready)) {
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    // Written while the lock is still held: whoever gets the lock next must find it.
    return create_file(released) ? 0 : 1;
}

#ifndef _WIN32
int lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection* collection =
        service == nullptr
            ? nullptr
            : secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                               SECRET_COLLECTION_NONE, nullptr, &error);
    GList objects = {collection, nullptr, nullptr};
    const bool locked = collection != nullptr &&
                        secret_service_lock_sync(service, &objects, nullptr, nullptr, &error) == 1;
    if (!locked) {
        std::fprintf(stderr, "lock collection: %s\n",
                     error != nullptr ? error->message : "not locked");
    }
    g_clear_error(&error);
    if (collection != nullptr) {
        g_object_unref(collection);
    }
    if (service != nullptr) {
        g_object_unref(service);
    }
    return locked ? 0 : 1;
}
#else
// The Credential Manager has no collection to lock.
int lock_default_collection() {
    std::fprintf(stderr, "lock collection: not on Windows\n");
    return 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lock" && argc == 6) {
        return hold_lock(argv[2], argv[3], argv[4], std::stoi(argv[5]));
    }
    if ((mode == "store" || mode == "prepared" || mode == "locked") && argc == 3) {
        if (mode == "prepared") {
            platform::prepare_credential_store();
        }
        const StoredSignIn entry(SignInService{argv[2], "1"});
        if (mode == "locked") {
            report("write", entry.write(SecretString("hidden-token")));
            if (lock_default_collection() != 0) {
                return 1;
            }
        }
        report("read", entry.read());
        if (mode != "locked") {
            report("write", entry.write(SecretString("token")));
        }
        report("remove", entry.remove());
        return 0;
    }
    std::fprintf(stderr, "usage: stored-sign-in-probe lock|store|prepared|locked ...\n");
    return 2;
}

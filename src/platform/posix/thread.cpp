/*
 * Runs a callable on a named, detached pthread, passing name and body in one heap object.
 */
#include <pthread.h>

#include <memory>

#include "system_error.hpp"
#include "tembry/platform/thread.hpp"

namespace tembry::platform {
namespace {

struct ThreadStart {
    std::string name;
    std::move_only_function<void()> body;
};

void* thread_main(void* argument) {
    // Taking ownership first frees the object when the body returns.
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    // Linux keeps at most 15 bytes of a thread name.
    ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

}  // namespace

Status start_detached_thread(std::string name, std::move_only_function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
    pthread_t thread;
    const int err = ::pthread_create(&thread, nullptr, &thread_main, start.get());
    if (err != 0) {
        return fail(posix::errno_error(err));
    }
    // Released only after creation succeeded; on failure the unique_ptr still frees the object.
    // The local pointer must not be followed afterwards, as the thread may already have deleted
    // it.
    start.release();  // the thread owns it now
    ::pthread_detach(thread);
    return {};
}

}  // namespace tembry::platform

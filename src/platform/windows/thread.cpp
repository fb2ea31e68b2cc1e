#include <memory>

#include "system_error.hpp"
#include "tembry/platform/thread.hpp"

namespace tembry::platform {
namespace {

struct ThreadStart {
    std::string name;
    std::move_only_function<void()> body;
};

// Windows 10 before version 1607 has no thread names; the thread runs the same without one.
void name_this_thread(const std::string& name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description != nullptr) {
        (void)set_description(::GetCurrentThread(), windows::to_wide(name).c_str());
    }
}

DWORD WINAPI thread_main(LPVOID argument) {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    name_this_thread(start->name);
    start->body();
    return 0;
}

}  // namespace

Status start_detached_thread(std::string name, std::move_only_function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
    HANDLE thread = ::CreateThread(nullptr, 0, &thread_main, start.get(), 0, nullptr);
    if (thread == nullptr) {
        return fail(windows::last_error());
    }
    start.release();  // the thread owns it now
    // Nobody waits for the thread: its handle is not needed.
    ::CloseHandle(thread);
    return {};
}

}  // namespace tembry::platform

#include "system_error.hpp"
// After windows.h:
#include <shellapi.h>

#include "tembry/platform/program.hpp"

namespace tembry::platform {

Result<std::filesystem::path> running_program_path() {
    // A truncated path fills the buffer exactly; long paths (up to 32767 characters) need a
    // larger one.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return fail(windows::last_error());
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            // A program started by its long form is given back in it; the program's paths are
            // kept in the plain form and made long again where they go to the system.
            return std::filesystem::path(windows::without_long_path_prefix(std::move(buffer)));
        }
        if (buffer.size() >= 65536) {
            return fail(windows::code_error(ERROR_INSUFFICIENT_BUFFER));
        }
        buffer.resize(buffer.size() * 2);
    }
}

NativeArguments program_arguments(int /*argc*/, char** /*argv*/) {
    // argv holds the arguments in the ANSI code page, which loses characters: the wide command
    // line is split the way the C runtime splits it.
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    NativeArguments arguments;
    if (argv == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.emplace_back(argv[i]);
    }
    ::LocalFree(argv);
    return arguments;
}

unsigned long current_process_id() {
    return ::GetCurrentProcessId();
}

}  // namespace tembry::platform

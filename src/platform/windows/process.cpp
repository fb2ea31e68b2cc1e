#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "system_error.hpp"
#include "tembry/platform/process.hpp"

namespace tembry::platform {
namespace {

// One argument as the C runtime of the started program will split it back out of the command
// line: quoted when it is empty or holds blanks or quotes, with the backslashes before a quote
// (and before the closing quote) doubled and the quote itself escaped.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const ProcessSpec& spec) {
    // The program name is taken up to the closing quote, without escapes; a path holds no quote.
    std::wstring line = L"\"" + spec.program.native() + L"\"";
    for (const auto& argument : spec.arguments) {
        line += L' ';
        append_argument(line, argument);
    }
    return line;
}

// Variable names compare without regard to case, the way the system looks them up.
struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
    }
};

// The caller's environment with the spec's changes, as a sorted block of "NAME=value\0" entries
// ending with an empty entry.
std::wstring environment_block(const ProcessSpec& spec) {
    std::vector<std::wstring> hidden;  // "=C:=C:\dir" entries: per-drive folders, kept first
    std::map<std::wstring, std::wstring, NameLess> vars;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = strings; *p != L'\0'; p += std::wcslen(p) + 1) {
            const std::wstring entry = p;
            const auto eq = entry.find(L'=', 1);
            if (entry.front() == L'=' || eq == std::wstring::npos) {
                hidden.push_back(entry);
            } else {
                vars.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
            }
        }
        ::FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : spec.environment) {
        const std::wstring wide_name = windows::to_wide(name);
        if (value) {
            vars.erase(wide_name);  // a new spelling of the name replaces the old one
            vars.emplace(wide_name, *value);
        } else {
            vars.erase(wide_name);
        }
    }
    std::wstring block;
    for (const auto& entry : hidden) {
        block.append(entry).push_back(L'\0');
    }
    for (const auto& [name, value] : vars) {
        block.append(name).append(L"=").append(value).push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Handles created inheritable exist only between the pipe's creation and the child's start; a
// second start on another thread in between would hand its child our pipe's write end, and our
// read would then never see the end of the output.
std::mutex inheritable_handles;

// The handles the child is to inherit: its standard handles, those of them that can be inherited,
// each once. Handed to CreateProcessW as the inheritance list, so that the child gets these and no
// other inheritable handle of this process (the HTTP library's sockets, which Winsock makes
// inheritable, among them).
std::vector<HANDLE> inherited_handles(const STARTUPINFOW& startup) {
    std::vector<HANDLE> handles;
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        DWORD flags = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
            !::GetHandleInformation(handle, &flags) || !(flags & HANDLE_FLAG_INHERIT) ||
            std::find(handles.begin(), handles.end(), handle) != handles.end()) {
            continue;
        }
        handles.push_back(handle);
    }
    return handles;
}

void close_handle(std::intptr_t& handle) {
    if (handle != -1) {
        ::CloseHandle(windows::as_handle(handle));
        handle = -1;
    }
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(other.process_), error_output_(other.error_output_) {
    other.process_ = -1;
    other.error_output_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        close_handle(process_);
        close_handle(error_output_);
        process_ = other.process_;
        error_output_ = other.error_output_;
        other.process_ = -1;
        other.error_output_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    close_handle(process_);
    close_handle(error_output_);
}

void ChildProcess::detach() {
    // Closing the handles lets the system free the ended program; it never waits for the parent.
    close_handle(error_output_);
    close_handle(process_);
}

Result<std::string> ChildProcess::read_error_output() {
    return read_error_output(std::string::npos);
}

Result<std::string> ChildProcess::read_error_output(std::size_t keep_last) {
    std::string out;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(windows::as_handle(error_output_), buffer, sizeof buffer, &n, nullptr)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_BROKEN_PIPE) {
                break;  // every writer closed its end: the program ended or closed its output
            }
            return fail(windows::code_error(err));
        }
        out.append(buffer, n);
        // Cut only once twice the tail has gathered, so that each byte is moved about once.
        if (out.size() / 2 > keep_last) {
            out.erase(0, out.size() - keep_last);
        }
    }
    if (out.size() > keep_last) {
        out.erase(0, out.size() - keep_last);
    }
    close_handle(error_output_);
    return out;
}

Result<int> ChildProcess::wait() {
    const HANDLE process = windows::as_handle(process_);
    if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
        return fail(windows::last_error());
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) {
        return fail(windows::last_error());
    }
    // Exit codes are 32-bit; an NTSTATUS of a crash (0xC0000005) comes out negative.
    return static_cast<int>(code);
}

Result<ChildProcess> start_process(const ProcessSpec& spec) {
    std::wstring line = command_line(spec);
    std::wstring environment;
    if (!spec.environment.empty()) {
        environment = environment_block(spec);
    }

    std::lock_guard guard(inheritable_handles);
    windows::UniqueHandle read_end;
    windows::UniqueHandle write_end;
    if (spec.pipe_error_output) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!::CreatePipe(&r, &w, &inheritable, 0)) {
            return fail(windows::last_error());
        }
        read_end.reset(r);
        write_end.reset(w);
        // Only the child's end is inherited: a read end in the child would keep the pipe open.
        if (!::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) {
            return fail(windows::last_error());
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = spec.pipe_error_output && spec.output_into_error_pipe
                             ? write_end.get()
                             : ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = spec.pipe_error_output ? write_end.get() : ::GetStdHandle(STD_ERROR_HANDLE);

    std::vector<HANDLE> handles = inherited_handles(startup);
    STARTUPINFOEXW startup_ex{};
    startup_ex.StartupInfo = startup;
    startup_ex.StartupInfo.cb = sizeof startup_ex;
    std::vector<unsigned char> attributes;
    if (!handles.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size);
        startup_ex.lpAttributeList =
            reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!::InitializeProcThreadAttributeList(startup_ex.lpAttributeList, 1, 0, &size)) {
            return fail(windows::last_error());
        }
    }
    struct AttributeListOwner {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListOwner() {
            if (list != nullptr) {
                ::DeleteProcThreadAttributeList(list);
            }
        }
    } attribute_owner{startup_ex.lpAttributeList};
    if (!handles.empty() &&
        !::UpdateProcThreadAttribute(startup_ex.lpAttributeList, 0,
                                     PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return fail(windows::last_error());
    }

    PROCESS_INFORMATION info{};
    const std::wstring program = windows::system_path(spec.program);
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                                          handles.empty() ? FALSE : TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                          environment.empty() ? nullptr : environment.data(),
                                          nullptr, &startup_ex.StartupInfo, &info);
    if (!started) {
        return fail(windows::last_error());
    }
    ::CloseHandle(info.hThread);
    // The parent's copy of the write end goes now, so that the read ends when the child's does.
    write_end.reset();
    return ChildProcess(windows::as_value(info.hProcess),
                        spec.pipe_error_output ? windows::as_value(read_end.release()) : -1);
}

void end_process(int exit_code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Not ExitProcess (nor exit, _exit or quick_exit, which end in it): it stops the other threads
    // where they are, possibly holding a lock inside a library, and then runs every DLL's detach
    // code, which may wait for that lock for ever or free what the stopped thread was using.
    // TerminateProcess on the process itself runs no code of this process or its DLLs at all and
    // does not return.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exit_code));
    std::_Exit(exit_code);  // not reached
}

}  // namespace tembry::platform

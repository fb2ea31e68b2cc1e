/*
 * Reads one line from the standard input as a SecretString, and tells whether that input is a
 * console. A console gets the prompt on stderr and has its echo switched off until the line ends;
 * a pipe or file is read byte by byte with no prompt. Both ways stop at a line feed and leave it
 * out of the result.
 */
#include "tembry/platform/terminal.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

#include "system_error.hpp"

namespace tembry::platform {
namespace {

// GetConsoleMode fails for a pipe or file, which is the test; on success the mode is what
// read_input_line later restores.
bool is_console(HANDLE input, DWORD* mode) {
    return input != INVALID_HANDLE_VALUE && input != nullptr && ::GetConsoleMode(input, mode) != 0;
}

}  // namespace

bool input_is_terminal() {
    DWORD mode = 0;
    return is_console(::GetStdHandle(STD_INPUT_HANDLE), &mode);
}

Result<SecretString> read_input_line(std::string_view prompt) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    SecretString line;
    if (is_console(input, &saved)) {
        std::fwrite(prompt.data(), 1, prompt.size(), stderr);
        std::fflush(stderr);
        if (::SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) == 0) {
            return fail(windows::last_error().context("turn off the console's echo"));
        }
        // The console gives UTF-16, one character at a time, each wiped once it is added.
        Status read_status;
        wchar_t c = 0;
        for (;;) {
            DWORD read = 0;
            if (::ReadConsoleW(input, &c, 1, &read, nullptr) == 0) {
                read_status = fail(windows::last_error().context("read the console"));
                break;
            }
            if (read == 0 || c == L'\n') {
                break;
            }
            if (c == L'\r') {
                continue;
            }
            std::wstring_view one(&c, 1);
            std::string utf8 = windows::to_utf8(one);
            line.append(utf8);
            ::SecureZeroMemory(utf8.data(), utf8.size());
        }
        c = 0;
        (void)::SetConsoleMode(input, saved);
        std::fputs("\n", stderr);
        // Checked only now, so that a failed read also gets the echo back.
        if (!read_status) {
            return fail(std::move(read_status.error()));
        }
        return line;
    }
    // Not a console: the bytes of one line, as they come.
    char c = 0;
    for (;;) {
        DWORD read = 0;
        if (::ReadFile(input, &c, 1, &read, nullptr) == 0) {
            const DWORD code = ::GetLastError();
            // The writer closed its end of the pipe: an end of input, so what came so far is the
            // line.
            if (code == ERROR_BROKEN_PIPE) {
                break;
            }
            return fail(windows::code_error(code).context("read the standard input"));
        }
        if (read == 0 || c == '\n') {
            break;
        }
        line.append(std::string_view(&c, 1));
    }
    c = 0;
    // Lines ending in CR LF leave the CR behind: "ab\r\n" is collected as "ab\r" and returned as
    // "ab".
    if (line.reveal().ends_with('\r')) {
        return SecretString(line.reveal().substr(0, line.reveal().size() - 1));
    }
    return line;
}

}  // namespace tembry::platform

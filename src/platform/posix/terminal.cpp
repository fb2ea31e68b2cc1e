#include "tembry/platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "system_error.hpp"

namespace tembry::platform {

bool input_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

Result<SecretString> read_input_line(std::string_view prompt) {
    const bool terminal = input_is_terminal();
    termios saved{};
    if (terminal) {
        if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
            return fail(posix::errno_error(errno).context("read the terminal's settings"));
        }
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
            return fail(posix::errno_error(errno).context("turn off the terminal's echo"));
        }
        // The prompt comes once echo is off: what is typed after it is never shown or flushed.
        std::fwrite(prompt.data(), 1, prompt.size(), stderr);
        std::fflush(stderr);
    }
    // One byte at a time, so that nothing after the line is taken from the input.
    SecretString line;
    Status read_status;
    char c = 0;
    for (;;) {
        const ssize_t read = ::read(STDIN_FILENO, &c, 1);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            read_status = fail(posix::errno_error(errno).context("read the standard input"));
            break;
        }
        if (read == 0 || c == '\n') {
            break;
        }
        line.append(std::string_view(&c, 1));
    }
    c = 0;
    if (terminal) {
        (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    if (!read_status) {
        return fail(std::move(read_status.error()));
    }
    if (line.reveal().ends_with('\r')) {
        return SecretString(line.reveal().substr(0, line.reveal().size() - 1));
    }
    return line;
}

}  // namespace tembry::platform

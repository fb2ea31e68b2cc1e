// The passphrase of a new key typed at a terminal: asked for twice, never shown. The terminal is a
// pseudo-terminal the test types into, as a publisher would.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tembry/core/secret_string.hpp"
#include "tembry/signing/signing.hpp"
#include "tembry/test/support.hpp"

namespace tembry {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// tembry-release run at a pseudo-terminal: each answer is typed once the terminal shows its prompt.
struct TerminalRun {
    // Emptied after each answer is typed, so at the end it holds only what came after the last
    // one, or all output when no prompt was met.
    std::string shown;  // everything the terminal showed
    // Stays -1 when the fork fails, and is -1 again when a signal ended the program.
    int exit_code = -1;
};

// Answers are given strictly in order, each prompt being looked for only after the one before it
// was answered. A prompt with no answer left would keep the program, and so this function,
// waiting.
TerminalRun run_at_terminal(const std::vector<std::string>& arguments,
                            const std::vector<std::pair<std::string, std::string>>& answers) {
    const std::string program = (test::programs_folder() / "tembry-release").string();
    int terminal = -1;
    // The child gets the pseudo-terminal as its standard input, output and error and as its
    // controlling terminal; the parent keeps the other end.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        // execv needs a null pointer at the end of the list. If it fails, _exit ends the child at
        // once with 127, so that it does not go on running the tests of the parent.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    TerminalRun run;
    if (child < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    std::size_t next = 0;
    char buffer[256];
    for (;;) {
        const ssize_t read = ::read(terminal, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            break;  // EIO once the program has ended and closed the terminal
        }
        run.shown.append(buffer, static_cast<std::size_t>(read));
        // The search covers all text gathered since the last answer, as a prompt may arrive split
        // over several reads.
        if (next < answers.size() && run.shown.find(answers[next].first) != std::string::npos) {
            const std::string line = answers[next].second + "\n";
            EXPECT_EQ(::write(terminal, line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
            run.shown.clear();  // the next prompt is looked for in what follows
            ++next;
        }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The upper bits of status hold the exit code only after a normal exit, hence the check first.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// These must match the program's prompts exactly, or no answer is typed and the run hangs.
constexpr const char* first_prompt = "passphrase for the new private key: ";
constexpr const char* second_prompt = "the same passphrase again: ";

// The first run must leave no file, which the second one relies on by using the same path.
TEST(PassphrasePromptTest, KeygenAsksTwiceWithoutEchoAndWritesNothingWhenTheyDiffer) {
    test::ScratchFolder dir;
    const auto key = dir / "sealed.pem";

    const auto differing =
        run_at_terminal({"keygen", "--out", key.string(), "--passphrase-file", "-"},
                        {{first_prompt, "first horse"}, {second_prompt, "other horse"}});
    EXPECT_EQ(differing.exit_code, 1);
    EXPECT_THAT(differing.shown, HasSubstr("the two passphrases typed differ: no key was written"));
    EXPECT_FALSE(fs::exists(key));

    const auto same =
        run_at_terminal({"keygen", "--out", key.string(), "--passphrase-file", "-"},
                        {{first_prompt, "correct horse"}, {second_prompt, "correct horse"}});
    EXPECT_EQ(same.exit_code, 0) << same.shown;
    // An echo of the last answer would be read after the text was cleared, and so would show up
    // here.
    EXPECT_THAT(same.shown, Not(HasSubstr("correct horse")));
    const SecretString passphrase("correct horse");
    // Loading the file with the typed passphrase proves that it is what the key was sealed with,
    // not just that a file was written.
    const auto opened = signing::SigningKey::load_pem(key, &passphrase);
    EXPECT_TRUE(opened) << opened.error().to_string();

    // Signing with it asks once, also without echo.
    test::write_file(dir / "release/tembry-gui.exe",
                     test::read_file(test::programs_folder() / "tembry-gui.exe"));
    test::write_file(dir / "release/tembry.exe", "launcher");
    const auto packed = run_at_terminal(
        {"pack", "--folder", (dir / "release").string(), "--version", "2025.07.01.120000", "--key",
         key.string(), "--passphrase-file", "-", "--out", (dir / "release.tar.gz").string()},
        {{"passphrase of the private key: ", "correct horse"}});
    // Only one answer is scripted, so success also shows that signing does not ask a second time.
    EXPECT_EQ(packed.exit_code, 0) << packed.shown;
    EXPECT_THAT(packed.shown, Not(HasSubstr("correct horse")));
    EXPECT_TRUE(fs::exists(dir / "release.tar.gz"));
}

}  // namespace
}  // namespace tembry

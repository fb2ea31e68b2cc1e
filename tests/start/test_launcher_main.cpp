// tembry.exe with a worker that signs nobody in and installs nothing: it reaches Done at once, so
// the tests of the entry point's own road (leftovers, state files, the client, the crash text,
// self-install) run without a service. In place of the uninstall window, the user presses
// "Uninstall" at once, and "Uninstall anyway" when the sign-out fails.
// With TEMBRY_TEST_BUSY_WORKER set to a file name prefix, the worker stays busy instead (see
// `busy_worker`), for the tests of closing the window while it works.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tembry/core/uninterrupted_steps.hpp"
#include "tembry/platform/program.hpp"
#include "tembry/start/entry.hpp"

namespace {

std::string busy_marker;

void write_marker(const char* suffix) {
    std::ofstream(busy_marker + suffix) << "x";
}

// Registers an exit handler that leaves a mark, holds an uninterrupted step until the test lets it
// finish (marks before and after), then waits for commands until the window is gone.
void busy_worker(tembry::SharedState& state, tembry::CommandReceiver& commands) {
    std::atexit([] { write_marker(".exit-handler-ran"); });
    {
        const auto step = tembry::uninterrupted_steps().begin();
        tembry::set_phase(state, tembry::phase::Checking{});
        write_marker(".step-begun");
        // The test lets the step finish once it has closed the window.
        for (int i = 0; i < 1000 && !std::filesystem::exists(busy_marker + ".finish"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        write_marker(".step-finished");
    }
    while (commands.receive()) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tembry;
    if (const char* marker = std::getenv("TEMBRY_TEST_BUSY_WORKER")) {
        busy_marker = marker;
    }
    return run_launcher(
        platform::program_arguments(argc, argv),
        [](LauncherConfig, std::shared_ptr<SharedState> state, CommandReceiver commands) {
            if (!busy_marker.empty()) {
                busy_worker(*state, commands);
                return;
            }
            set_phase(*state, phase::Done{});
        },
        [](const std::shared_ptr<UninstallSession>& session) -> Status {
            session->start(UninstallChoice{.sign_out = true, .delete_data = false});
            if (std::holds_alternative<uninstall_state::SignOutFailed>(
                    session->wait_while_working())) {
                session->start(UninstallChoice{.sign_out = false, .delete_data = false});
                session->wait_while_working();
            }
            return {};
        });
}

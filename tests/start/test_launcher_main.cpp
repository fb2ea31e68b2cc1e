// tembry.exe with a worker that signs nobody in and installs nothing: it reaches Done at once, so
// the tests of the entry point's own road (leftovers, state files, the client, the crash text,
// self-install) run without a service. In place of the uninstall window, the user presses
// "Uninstall" at once, and "Uninstall anyway" when the sign-out fails.
#include "tembry/platform/program.hpp"
#include "tembry/start/entry.hpp"

int main(int argc, char** argv) {
    using namespace tembry;
    return run_launcher(
        platform::program_arguments(argc, argv),
        [](LauncherConfig, std::shared_ptr<SharedState> state, CommandReceiver) {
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

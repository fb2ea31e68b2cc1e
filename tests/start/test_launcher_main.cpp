// tembry.exe with a worker that signs nobody in and installs nothing: it reaches Done at once, so
// the tests of the entry point's own road (leftovers, state files, the client, the crash text,
// self-install) run without a service.
#include "tembry/platform/program.hpp"
#include "tembry/start/entry.hpp"

int main(int argc, char** argv) {
    using namespace tembry;
    return run_launcher(platform::program_arguments(argc, argv),
                        [](LauncherConfig, std::shared_ptr<SharedState> state, CommandReceiver) {
                            set_phase(*state, phase::Done{});
                        });
}

#include "tembry/platform/process.hpp"
#include "tembry/platform/program.hpp"
#include "tembry/platform/start_mitigations.hpp"
#include "tembry/start/entry.hpp"

int main(int argc, char** argv) {
    // Without the DLL search limited to the system folder, the window or a message box would load
    // DLLs from the folder the program was started from (the user's Downloads folder): nothing more
    // is loaded, the exit code alone says it failed.
    if (!tembry::platform::start_mitigations()) {
        tembry::platform::end_process(1);
    }
    const int code = tembry::run_launcher(tembry::platform::program_arguments(argc, argv));
    // The detached worker may still be ending its thread (or, after a failure, be inside a
    // transfer) when the client has ended: an ordinary return would run the exit handlers, static
    // destructors and the libraries' detach code under it. Once the output is flushed, nothing is
    // left to do.
    tembry::platform::end_process(code);
}

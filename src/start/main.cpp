#include "tembry/platform/program.hpp"
#include "tembry/start/entry.hpp"

int main(int argc, char** argv) {
    return tembry::run_launcher(tembry::platform::program_arguments(argc, argv));
}

// Ends through `end_process` with the exit code given as its argument. Before that it writes a line
// into a fully buffered standard error and registers an exit handler and a static object that
// would each write one more line: only the first line may come out.
#include <cstdio>
#include <cstdlib>

#include "tembry/platform/process.hpp"

namespace {

struct WritesWhenDestroyed {
    ~WritesWhenDestroyed() { std::fputs("static destructor\n", stderr); }
};
WritesWhenDestroyed written_at_exit;

char buffer[4096];

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    std::atexit([] { std::fputs("exit handler\n", stderr); });
    std::fputs("before the end", stderr);  // no line end: Windows would write one as CR LF
    tembry::platform::end_process(argc > 1 ? std::atoi(argv[1]) : 0);
}

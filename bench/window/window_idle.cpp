// Runs the real launcher window on one static page for a while and reports what it costs: the
// time from the process's start to the first frame on screen (and the processor time used until
// then), and the processor time the whole process (every thread) used while the page stood still.
// bench/launcher-window runs it on a virtual display.
//   tembry_window_bench sign-in|failed|downloading|pacing SECONDS
// "downloading" publishes a download's progress through the launcher's progress sink for the
// whole time, at the pace of a fast install: a 255 MiB archive in 64 KiB pieces, 2000 pieces a
// second, as update_installation publishes them; "pacing" runs the same loop without publishing,
// for the loop's own cost.
// TEMBRY_BENCH_START_NS, when set, is the moment the process was started, in nanoseconds of the
// system clock (the script takes it just before it starts the program).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "since_start.hpp"
#include "tembry/start/window/launcher_window.hpp"

using namespace tembry;

namespace {

struct Measure {
    std::mutex mutex;
    std::condition_variable shown;
    bool page_shown = false;
    double first_frame_ms = -1;
    double first_frame_cpu_ms = -1;
    int frames = 0;
    double cpu_seconds = 0;
    double wall_seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s sign-in|failed SECONDS\n", argv[0]);
        return 2;
    }
    const std::string page = argv[1];
    const double seconds = std::atof(argv[2]);
    const bool downloading = page == "downloading";
    const bool pacing = page == "pacing";  // the same loop without the progress: its own cost
    const LauncherPhase target =
        page == "failed"
            ? LauncherPhase(phase::Failed{"read update index https://127.0.0.1:47613/v1/developer/"
                                          "manifest: connect: Connection refused (os error 111)"})
        : downloading ? LauncherPhase(phase::Checking{})
                      : LauncherPhase(phase::SignIn{});
    auto measure = std::make_shared<Measure>();

    const WorkerBody worker = [measure, target, seconds, downloading, pacing](
                                  LauncherConfig, std::shared_ptr<SharedState> state,
                                  CommandReceiver) {
        set_phase(*state, target);
        {
            std::unique_lock lock(measure->mutex);
            measure->shown.wait(lock, [&] { return measure->page_shown; });
        }
        const std::clock_t cpu_before = std::clock();
        const auto wall_before = std::chrono::steady_clock::now();
        if (downloading || pacing) {
            constexpr std::uint64_t total = 255ull << 20, piece = 64 << 10;
            constexpr auto every = std::chrono::microseconds(500);
            const ProgressSink progress(state, "2025.06.30.142501", wall_before);
            const auto end = wall_before + std::chrono::duration<double>(seconds);
            auto next = wall_before;
            for (std::uint64_t received = 0; std::chrono::steady_clock::now() < end;) {
                received = (received + piece) % total;
                if (downloading) {
                    progress.downloading(received, total);
                }
                next += every;
                std::this_thread::sleep_until(next);
            }
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
        const std::clock_t cpu_after = std::clock();
        const auto wall_after = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(measure->mutex);
            measure->cpu_seconds = static_cast<double>(cpu_after - cpu_before) / CLOCKS_PER_SEC;
            measure->wall_seconds = std::chrono::duration<double>(wall_after - wall_before).count();
        }
        set_phase(*state, phase::Done{});
    };
    const LauncherFrameHook hook = [measure, target](const LauncherPhase& drawn,
                                                     const page::AccessibleTree&,
                                                     const ReadPixels&) {
        std::lock_guard lock(measure->mutex);
        ++measure->frames;
        if (measure->first_frame_ms < 0) {
            measure->first_frame_ms = since_start_ms();
            measure->first_frame_cpu_ms =
                1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
        }
        if (drawn == target && !measure->page_shown) {
            measure->page_shown = true;
            measure->shown.notify_all();
        }
        return false;
    };

    // No crash-report choice file there: the check box starts unticked.
    const auto folder = std::filesystem::temp_directory_path() / "tembry-window-bench";
    auto launched =
        run_window(LauncherConfig{folder, folder, "https://127.0.0.1:47613", {}}, worker, hook);
    if (!launched) {
        std::fprintf(stderr, "%s\n", launched.error().to_string().c_str());
        return 1;
    }
    std::lock_guard lock(measure->mutex);
    std::printf("first_frame_ms %.1f\n", measure->first_frame_ms);
    std::printf("first_frame_cpu_ms %.1f\n", measure->first_frame_cpu_ms);
    std::printf("frames %d\n", measure->frames);
    if (seconds > 0) {
        std::printf("cpu_percent %.3f\n", 100.0 * measure->cpu_seconds / measure->wall_seconds);
    }
    return 0;
}

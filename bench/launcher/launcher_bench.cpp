// Timed harness for the launcher window on the current display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/launcher/bench_launcher_frames
// Opens the launcher at 1280x720 logical units (the work area is forced to
// 1920x1080 so the window is not shrunk), draws 600 frames of the dashboard
// and prints the median and 95th-percentile frame (routing, drawing,
// rendering and swap; the frame loop's wait for input is left out), then
// the time from the launcher's entry to its first swapped frame. With
// LIBGL_ALWAYS_SOFTWARE=1 (set here unless already set) this is Mesa's
// software OpenGL.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher/shell/entry.h"
#include "launcher/shell/frame_loop.h"

int main() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("JQZ_FORCE_USABLE_BOUNDS", "1920x1080", 1);
    setenv("JQZ_SMOKE_FRAMES", "600", 1);
    unsetenv("JQZ_SCRIPT");
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kx_launcher_bench";
    std::filesystem::create_directories(dir);
    const std::string bindings = (dir / "settings.toml").string();
    write_launcher_window_ini(launcher_window_ini_path(bindings.c_str()), 1280, 720);

    LauncherFrameTimes times;
    times.start = std::chrono::steady_clock::now();
    launcher_frame_times = &times;
    const int result = run_launcher_window("Launcher benchmark", nullptr, nullptr, bindings.c_str(), nullptr, nullptr, 0);
    launcher_frame_times = nullptr;
    std::filesystem::remove_all(dir);
    if (times.work_ms.empty()) {
        std::fprintf(stderr, "the launcher window did not open (result %d)\n", result);
        return 1;
    }
    std::vector<double> sorted = times.work_ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
    std::printf("launcher frames: %zu, median %.3f ms, p95 %.3f ms (1280x720, software GL: %s)\n", sorted.size(),
                median, p95, std::getenv("LIBGL_ALWAYS_SOFTWARE"));
    std::printf("launcher start-up to first frame: %.1f ms\n", times.first_swap_ms);
    return 0;
}

/*
 * Runs the launcher window once and turns its outcome into a return code, with helpers for
 * command-line flags, the saved window size, boot timing and a status file. run_launcher_window
 * reads the size, opens the platform, fills the model, hands both to backend_run, then saves the
 * size and commits the settings. It returns 0 to play, 1 for a plain close or a refused netplay
 * hand-off, 2 when no window opened, 3 to relaunch and 4 for a regional switch. After 3,
 * launcher_relaunch_path gives the target until the next run clears it.
 */
#include "launcher/shell/entry.h"
#include "config/shared/file_kind.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "config/settings/settings_file_io.h"
#include "launcher/model/host_config.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/binding_model.h"
#include "launcher/model/console_bindings.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/pickers/native_dialogs.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/shell/bindings.h"
#include "launcher/shell/platform.h"
#include "launcher/shell/theme.h"

namespace {

char relaunch_target[512];

enum class Timing { undecided, off, on };
Timing timing = Timing::undecided;
timespec timing_start, timing_last;

// The nanosecond part may be negative: from 1.9 s to 2.1 s the sum is 1000 - 800 = 200 ms.
double ms_between(const timespec& a, const timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) * 1000.0 + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6;
}

// A size value of the ini file: 200..16384 followed only by blanks and line
// ends, else 0.
int ini_number(const char* text) {
    // strtol sets errno on overflow but doesn't clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE) return 0;
    for (const char* p = end; *p != 0; p++)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
    return v >= 200 && v <= 16384 ? static_cast<int>(v) : 0;
}

constexpr size_t kRecordMax = 4194304;

// The hand-off of a match negotiated by an outside lobby front end: the
// launch record named by VESPER_NETPLAY_LAUNCH goes to the host's netplay
// operations; no window opens.
int netplay_handoff(const char* value, const LauncherHostConfig* host, LauncherSettings* settings,
                    const char* current_disc, char* out_path, size_t out_size) {
    // Copied first, because value points into the environment and unsetenv may invalidate it. With
    // the variable gone, a later run in this process opens the window as usual.
    char record[1024];
    std::snprintf(record, sizeof record, "%s", value);
    unsetenv("VESPER_NETPLAY_LAUNCH");
    (void)host;
    (void)settings;
    (void)current_disc;
    (void)out_path;
    (void)out_size;
    char reason[512];
    // This program's host record carries no netplay operations: the netplay
    // library is not part of it, so no outside match can be settled.
    std::snprintf(reason, sizeof reason, "%s",
                  "this build of the game cannot start a match it did not negotiate itself; update the game");
    std::fprintf(stderr, "netplay handoff: %s\n", reason);
    write_launch_status(record, false, reason);
    return 1;
}

}  // namespace

void launcher_boot_mark(const char* label) {
    if (timing == Timing::undecided) {
        // The second variable is looked at when the first is unset or empty. A value starting with
        // 0 means off, so a 0 in the first settles it.
        const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
        if (v == nullptr || *v == 0) v = std::getenv("JQZ_BOOT_TIMING");
        timing = v != nullptr && *v != 0 && *v != '0' ? Timing::on : Timing::off;
        if (timing == Timing::on) {
            if (clock_gettime(CLOCK_MONOTONIC, &timing_start) != 0) timing = Timing::off;
            timing_last = timing_start;
        }
    }
    if (timing != Timing::on) return;
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", ms_between(timing_last, now),
                 ms_between(timing_start, now), label != nullptr && *label != 0 ? label : "?");
    timing_last = now;
    std::fflush(stderr);
}

bool launcher_relaunch_path(char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0 || relaunch_target[0] == 0) return false;
    std::snprintf(buffer, capacity, "%s", relaunch_target);
    return true;
}

void write_launch_status(const char* record_path, bool ok, const char* reason) {
    if (record_path == nullptr || *record_path == 0) return;
    // Holds any record netplay_handoff can pass, at most 1023 characters, plus the suffix. A
    // longer path writes nothing rather than a file under a cut name.
    char path[1100];
    if (std::snprintf(path, sizeof path, "%s.status", record_path) >= static_cast<int>(sizeof path)) return;
    std::string line;
    if (ok) {
        line = "{\"ok\":true}\n";
    } else {
        line = "{\"ok\":false,\"why\":\"";
        for (const char* p = reason != nullptr ? reason : ""; *p != 0; p++) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\\' || c == '"') {
                line += '\\';
                line += static_cast<char>(c);
            } else {
                // Control characters become spaces and the branch above escapes quotes and
                // backslashes, so reason can't end the string or the line early.
                line += c < 0x21 ? ' ' : static_cast<char>(c);
            }
        }
        line += "\"}\n";
    }
    settings_file_io::replace_file(path, line);
}

// Returns 1 for --launcher, 2 for either skip flag and 0 for neither; the last one given wins.
// Recognised flags are taken out of argv. From game --launcher -- --launcher the result is 1, and
// game -- --launcher remains.
int32_t parse_launcher_flags(int* argc, char** argv) {
    if (argc == nullptr || argv == nullptr || *argc < 1) return 0;
    // Checked before anything moves, so an argv with a hole is left as it was.
    for (int i = 1; i < *argc; i++)
        if (argv[i] == nullptr) return 0;
    int32_t result = 0;
    int kept = 1;
    bool scanning = true;
    for (int i = 1; i < *argc; i++) {
        char* a = argv[i];
        if (scanning && std::strcmp(a, "--") == 0) scanning = false;
        if (scanning && (std::strcmp(a, "--no-launcher") == 0 || std::strcmp(a, "--skip-launcher") == 0)) {
            result = 2;
        } else if (scanning && std::strcmp(a, "--launcher") == 0) {
            result = 1;
        } else {
            argv[kept++] = a;
        }
    }
    *argc = kept;
    // argv needs a slot past its last argument, as main's has, for when nothing was removed.
    argv[kept] = nullptr;
    return result;
}

std::string launcher_window_ini_path(const char* bindings_path) {
    if (bindings_path == nullptr || *bindings_path == 0) return {};
    const char* slash = std::strrchr(bindings_path, '/');
    const char* back = std::strrchr(bindings_path, '\\');
    // Whichever separator comes last ends the directory, and dir includes it: cfg/pad.ini has dir
    // 4 and gives cfg/launcher-window.ini. Without a separator the bare file name comes back.
    if (back != nullptr && (slash == nullptr || back > slash)) slash = back;
    const size_t dir = slash != nullptr ? static_cast<size_t>(slash - bindings_path) + 1 : 0;
    if (dir > 1004) return {};
    return std::string(bindings_path, dir) + "launcher-window.ini";
}

// Both numbers must be present and in range, or width and height keep what the caller put there.
// For a repeated key the last line counts, even when its number is bad.
bool read_launcher_window_ini(const std::string& path, int* width, int* height) {
    FILE* f = path.empty() ? nullptr : fopen_input_file(path.c_str(), "r");
    if (f == nullptr) return false;
    int w = 0, h = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "logical_width=", 14) == 0) w = ini_number(line + 14);
        else if (std::strncmp(line, "logical_height=", 15) == 0) h = ini_number(line + 15);
    }
    std::fclose(f);
    if (w == 0 || h == 0) return false;
    *width = w;
    *height = h;
    return true;
}

bool write_launcher_window_ini(const std::string& path, int width, int height) {
    // The same bounds as in ini_number, so the sizes written here can be read back.
    if (path.empty() || width < 200 || width > 16384 || height < 200 || height > 16384) return false;
    char text[160];
    std::snprintf(text, sizeof text, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                  width, height);
    return settings_file_io::replace_file(path, text);
}

int run_launcher_window(const char* title, LauncherSettings* settings, const LauncherHostConfig* host,
                        const char* bindings_path, const char* current_disc, char* out_path, size_t out_size) {
    relaunch_target[0] = 0;
    const char* record = std::getenv("VESPER_NETPLAY_LAUNCH");
    if (record != nullptr && *record != 0)
        return netplay_handoff(record, host, settings, current_disc, out_path, out_size);
    launcher_boot_mark("kvq:run_window:enter");

    int width = 1100, height = 880;
    const std::string ini = launcher_window_ini_path(bindings_path);
    read_launcher_window_ini(ini, &width, &height);

    // The picker self-test answers on standard output without a window.
    if (picker_selftest()) return 2;
    LauncherPlatform platform;
    if (!platform_open(&platform, title != nullptr ? title : "Launcher", width, height)) return 2;

    // The model is large; it lives for this run only.
    std::vector<LauncherModel> model_store(1);
    LauncherModel* model = model_store.data();
    // The SNES runner's own settings come in first (nothing for other
    // consoles or over a running game).
    read_snes_config(settings, host);
    launcher_model_init(model, settings, host, current_disc);
    if (title != nullptr) std::snprintf(model->title, sizeof model->title, "%s", title);
    load_bindings_for_system(model, host != nullptr ? host->bindings_path : nullptr,
                             host != nullptr ? host->input_path : nullptr);
    launcher_boot_mark("kvq:model+binds_ready");
    // A copy from before the window can change anything; write_snes_config gets it along with the
    // final settings.
    const LauncherSettings opening = model->settings;

    LauncherTheme theme;
    launcher_theme_for_system(&theme, model->profile != nullptr ? model->profile->id : nullptr);
    const int result = backend_run(&platform, model, &theme);

    // An out-of-range size is not saved, which leaves the earlier file in place.
    if (platform.logical_width >= 200 && platform.logical_width <= 16384 && platform.logical_height >= 200 &&
        platform.logical_height <= 16384 && !ini.empty())
        write_launcher_window_ini(ini, platform.logical_width, platform.logical_height);
    platform_close(&platform);
    launcher_boot_mark("kvq:platform_closed");

    // Returns before the commit, so this run's edits are not committed to settings and out_path
    // isn't filled.
    if (model->regional_switch) return 4;
    // The commit comes ahead of the check on result, so changes are kept even if the player closes
    // the window without starting a game.
    launcher_model_commit(model, settings);
    write_snes_config(&model->settings, &opening, host);
    if (result != 1 && result != 3) return 1;
    if (out_path != nullptr && out_size > 0) {
        const char* play = launcher_play_path(model);
        if (play == nullptr || *play == 0) play = current_disc != nullptr ? current_disc : "";
        std::snprintf(out_path, out_size, "%s", play);
    }
    if (result == 1) return 0;
    // Without a path the target stays empty, and launcher_relaunch_path returns false although 3
    // is returned.
    if (model->relaunch_exe_path[0] != 0)
        std::snprintf(relaunch_target, sizeof relaunch_target, "%s", model->relaunch_exe_path);
    return 3;
}

/*
 * Collects independent helpers around the run: game-mode detection, restarting the process,
 * building command lines, the direct gamepad shortcut, guest memory reads and fixed Vulkan
 * answers. The command-line helpers build on one another, with join_command_line calling
 * quote_shell_argument twice per argument. The shortcut setting is kept in one static object that
 * set_direct_shortcut updates.
 */
#include "host/glue/host_glue.h"

#include <SDL.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/neighbours.h"

// The first source with an answer wins: command line, PSX_GAME_MODE, gamescope, then Steam. A
// command_line of 0 therefore turns the mode off even inside gamescope, and a value other than 0
// or 1 defers to the environment. The reason is a string literal, so the caller must not free it.
int game_mode_detect(const GameModeEnvironment* env, const char** reason) {
    const char* why = "desktop";
    int on = 0;
    if (env == nullptr) {
        why = "no environment";
    } else if (env->command_line == 0 || env->command_line == 1) {
        on = env->command_line;
        why = on ? "--game-mode" : "--no-game-mode";
    } else if (env->psx_game_mode != nullptr && env->psx_game_mode[0] != 0) {
        // Any non-empty text except exactly "0" switches the mode on, so "false" does too.
        on = std::strcmp(env->psx_game_mode, "0") == 0 ? 0 : 1;
        why = "PSX_GAME_MODE";
    } else if ((env->xdg_current_desktop != nullptr && std::strstr(env->xdg_current_desktop, "gamescope") != nullptr) ||
               (env->gamescope_wayland_display != nullptr && env->gamescope_wayland_display[0] != 0)) {
        on = 1;
        why = "gamescope session";
    } else if (env->steam_gamepad_ui != nullptr && std::strcmp(env->steam_gamepad_ui, "1") == 0) {
        on = 1;
        why = "Steam gamepad session";
    }
    if (reason != nullptr) *reason = why;
    return on;
}

// Returns only when argv is unusable or execv fails; on success the new program replaces this one.
void self_reexec(char** argv) {
    if (argv == nullptr || argv[0] == nullptr) return;
    char path[4096];
    // readlink adds no terminator, so one byte is kept back for it. If the link can't be read,
    // argv[0] is used, and execv does not search PATH for it.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const char* program = argv[0];
    if (n > 0) {
        path[n] = 0;
        program = path;
    }
    // Interval timers and the signal mask survive execv, so both are cleared here; otherwise the
    // new program could get a stray timer signal or start with signals blocked.
    const itimerval zero{};
    ::setitimer(ITIMER_REAL, &zero, nullptr);
    ::setitimer(ITIMER_VIRTUAL, &zero, nullptr);
    ::setitimer(ITIMER_PROF, &zero, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Buffered stdio output would be lost when execv replaces the process image.
    std::fflush(nullptr);
    ::execv(program, argv);
}

// Adds the flag at the end unless it is already there, then the null that execv expects. The
// pointers are borrowed from argv, and the added one points to static storage, so it outlives the
// call.
std::vector<char*> launcher_first_arguments(char** argv) {
    static char launcher[] = "--launcher";
    std::vector<char*> out;
    bool present = false;
    for (int i = 0; argv != nullptr && argv[i] != nullptr; ++i) {
        present = present || std::strcmp(argv[i], launcher) == 0;
        out.push_back(argv[i]);
    }
    if (!present && !out.empty()) out.push_back(launcher);
    out.push_back(nullptr);
    return out;
}

// Returns the full quoted length without the terminator, even when the buffer is too small or
// null, so a first call can measure. An empty or null argument becomes a pair of quotes, length 2.
size_t quote_shell_argument(const char* argument, char* buffer, size_t size) {
    const char* a = argument != nullptr ? argument : "";
    std::string out;
    if (*a != 0 && std::strpbrk(a, " \t\n\v\"") == nullptr) {
        out = a;
    } else {
        out += '"';
        for (const char* p = a;; p++) {
            size_t backslashes = 0;
            while (*p == '\\') {
                backslashes++;
                p++;
            }
            if (*p == 0) {
                // Backslashes before the closing quote are doubled so that they don't escape it:
                // two become four.
                out.append(backslashes * 2, '\\');
                break;
            }
            if (*p == '"') {
                // One backslash before a quote becomes three: two stand for the original and the
                // third escapes the quote.
                out.append(backslashes * 2 + 1, '\\');
                out += '"';
            } else {
                out.append(backslashes, '\\');
                out += *p;
            }
        }
        out += '"';
    }
    if (buffer != nullptr && size > 0) {
        const size_t n = out.size() < size - 1 ? out.size() : size - 1;
        std::memcpy(buffer, out.data(), n);
        buffer[n] = 0;
    }
    return out.size();
}

// The result comes from malloc, so the caller releases it with free; null means the allocation
// failed. A count of 0 gives an empty string.
char* join_command_line(int count, char** argv) {
    std::string line;
    for (int i = 0; i < count; i++) {
        const char* arg = argv != nullptr ? argv[i] : nullptr;
        const size_t n = quote_shell_argument(arg, nullptr, 0);
        std::string quoted(n + 1, '\0');
        quote_shell_argument(arg, quoted.data(), quoted.size());
        quoted.resize(n);
        if (i > 0) line += ' ';
        line += quoted;
    }
    char* out = static_cast<char*>(std::malloc(line.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, line.c_str(), line.size() + 1);
    return out;
}

DirectShortcutState& direct_shortcut_state() {
    static DirectShortcutState state;
    return state;
}

void set_direct_shortcut(const char* shortcut, const char* button) {
    static const char* const kKinds[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    int kind = -1;
    for (int k = 0; k < 4 && shortcut != nullptr; k++)
        if (std::strcmp(shortcut, kKinds[k]) == 0) kind = k;
    const int b = button != nullptr ? static_cast<int>(SDL_GameControllerGetButtonFromString(button)) : -1;
    if (kind < 0 || b < 0 || b > 25) {
        std::fprintf(stderr, "kestrelix: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     shortcut ? shortcut : "", button ? button : "");
        return;
    }
    DirectShortcutState& s = direct_shortcut_state();
    s.kind = kind;
    s.button = b;
    // Button 3 is stored as 1000 + 8 = 1008. Codes set earlier for other kinds stay, while kind
    // and button hold the latest call.
    s.codes[kind] = 1000 + (1 << b);
}

// Assembles bytes lowest first, so 78 56 34 12 in hexadecimal reads as 0x12345678. The mask needs
// ram_size to be a power of two, and applying it per byte makes a read at the end of RAM wrap to
// the start.
uint32_t guest_ram_read_le(uint32_t address, uint32_t size) {
    if (guest_ram_ptr == nullptr || ram_size == 0 || size == 0) return 0;
    if (size > 4) size = 4;
    const uint32_t base = address & (ram_size - 1);
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; i++) v |= static_cast<uint32_t>(guest_ram_ptr[(base + i) & (ram_size - 1)]) << (8 * i);
    return v;
}

int vulkan_present_init() { return 0; }
int vulkan_present_frame() { return 0; }
int vulkan_present_gpu_frame() { return 0; }
void vulkan_present_shutdown() {}
void vulkan_present_pixels() {}
void vulkan_present_blank() {}
void host_vram_readback_sync() {}
void host_after_state_restage() {}
void vulkan_set_swap_interval(int) {}
void renderer_aspect_changed(int) {}
int vulkan_perf_json(char* buffer, size_t size, int) {
    if (buffer == nullptr || size < 3) return 0;
    // Copies the terminator as well, hence 3 bytes for a reported length of 2.
    std::memcpy(buffer, "[]", 3);
    return 2;
}

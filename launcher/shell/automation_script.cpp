/*
 * Holds a parsed list of text commands and plays it back one step per call, turning commands into
 * queued SDL events, model changes, window resizes or PNG shots. script_load_text fills the list
 * and rewinds it. script_step and script_finished both go through run_script_command, the first
 * with a model and the second without. A drag or a wait in progress uses up calls before the next
 * command is read. The position, the wait counter and the drag are file-wide state, so one script
 * runs at a time.
 */
#include "launcher/shell/automation_script.h"

#include <SDL.h>
#include <GL/gl.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/shell/bindings.h"
#include "launcher/shell/platform.h"

namespace {

std::vector<std::string> commands;
bool script_active = false;
size_t script_next = 0;
int script_wait = 0;

// Text that is not a number gives 0, so a malformed argument acts as index or count 0.
int number(const char* s) { return std::atoi(s); }

// A drag in progress: the button went down at the start; each frame moves
// the pointer a step towards the end, and the frame after the last step
// releases the button. The UI backend reads a held button from the
// window system's pointer state, which synthetic events do not change, so
// the frame loop asks script_mouse_held while a drag holds it.
struct ScriptDrag {
    int steps_left = 0;
    bool held = false;
    float x = 0, y = 0, x1 = 0, y1 = 0;
} drag;
constexpr int kDragSteps = 6;

void push_mouse(LauncherPlatform* p, Uint32 type, float x, float y);

// Tells whether a command can run with no model. Everything else, unknown commands included, stays
// at the head of the list until a call brings a model, which is why the handlers that use the
// model need no null check.
bool model_free(const std::string& c) {
    static const char* const prefixes[] = {"size:", "click:", "key:", "text:", "wait:", "shot:"};
    if (c == "quit") return true;
    for (const char* p : prefixes)
        if (c.rfind(p, 0) == 0) return true;
    return false;
}

// Events carry window id 0 when there is no window; SDL gives real windows ids from 1.
uint32_t window_id(LauncherPlatform* p) { return p != nullptr && p->window != nullptr ? SDL_GetWindowID(p->window) : 0; }

// The position in the list is the view number passed to launcher_set_view, so the order must
// follow the launcher's view constants and the loop bound must follow the list's length. An
// unknown name gives -1.
int view_by_name(const char* name) {
    static const char* const names[] = {"dashboard", "settings",     "controller", "netplay", "mods",
                                        "assist_tools", "credits", "lobby",      "netplay_mode", "sign_in"};
    for (int i = 0; i < 10; i++)
        if (std::strcmp(name, names[i]) == 0) return i;
    return -1;
}

}  // namespace

std::vector<std::string> script_parse(const char* text) {
    std::vector<std::string> out;
    if (text == nullptr) return out;
    const std::string s(text, strnlen(text, 2047));
    size_t start = 0;
    // The bound includes the end of the text so the piece after the last ';' is read too; end + 1
    // then passes it and stops the loop. "view:mods; wait:2;" gives "view:mods" and "wait:2", the
    // empty tail being dropped. Trailing spaces are kept.
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        std::string c = s.substr(start, end - start);
        const size_t first = c.find_first_not_of(' ');
        c = first == std::string::npos ? "" : c.substr(first);
        if (!c.empty() && out.size() < 64) out.push_back(c);
        start = end + 1;
    }
    return out;
}

// Replaces any earlier script and starts from its first command. Null or blank text leaves the
// script inactive.
void script_load_text(const char* text) {
    commands = script_parse(text);
    script_active = !commands.empty();
    script_next = 0;
    script_wait = 0;
    if (script_active) std::fprintf(stderr, "[dbg] script: %d commands\n", static_cast<int>(commands.size()));
}

void script_load() { script_load_text(std::getenv("JQZ_SCRIPT")); }

// Returns true only once the script has ended; an inactive script or a model already asked to exit
// gives false. Work is taken in a fixed order: release a finished drag, move a running one, count
// down a wait, then run one command.
bool run_script_command(LauncherPlatform* platform, LauncherModel* m) {
    if (!script_active || (m != nullptr && m->exit_request != 0)) return false;
    if (drag.held && drag.steps_left == 0) {
        drag.held = false;
        push_mouse(platform, SDL_MOUSEBUTTONUP, drag.x1, drag.y1);
        return false;
    }
    if (drag.steps_left > 0) {
        drag.steps_left--;
        // With 6 steps the fractions run 1/6, 2/6 and so on. The last step leaves 0 steps, so f is
        // exactly 1 and the pointer lands on the end point before the release on the next call.
        const float f = 1.0f - static_cast<float>(drag.steps_left) / kDragSteps;
        const float x = drag.x + (drag.x1 - drag.x) * f, y = drag.y + (drag.y1 - drag.y) * f;
        push_mouse(platform, SDL_MOUSEMOTION, x, y);
        return false;
    }
    // After "wait:3" the next three calls only count down, and the fourth runs the following
    // command.
    if (script_wait > 0) {
        script_wait--;
        return false;
    }
    if (script_next >= commands.size()) return true;
    const std::string& c = commands[script_next];
    if (m == nullptr && !model_free(c)) return false;
    // Advanced before the command runs, so a command that must be repeated steps back by one.
    script_next++;
    const char* a = c.c_str();
    // Gives the text after the prefix, or null when the command does not start with it. Matching
    // at the start keeps "click:" from catching "rclick:".
    auto arg = [&](const char* prefix) -> const char* {
        const size_t n = std::strlen(prefix);
        return std::strncmp(a, prefix, n) == 0 ? a + n : nullptr;
    };
    if (const char* v = arg("view:")) {
        const int view = view_by_name(v);
        // An unknown view name gives -1 and leaves the current view as it is.
        if (view == kViewNetplay) m->lobby_connect_started = 0;
        if (view >= 0) launcher_set_view(m, view);
    } else if (const char* v = arg("mod-select:")) {
        m->script_mod_index = number(v);
    } else if (const char* v = arg("resource-import:")) {
        // "resource-import:<resource>:<path>": the chosen feature's resource
        // imported from the path.
        const std::string rest = v;
        // Split at the first colon only, so the path may hold colons itself: "bios:C:/x.bin" gives
        // "bios" and "C:/x.bin". A missing colon or a resource name over 95 characters skips the
        // import.
        const size_t colon = rest.find(':');
        const VesperLauncherCModProvider* p = m->mod_provider;
        if (colon != std::string::npos && colon <= 95 && p != nullptr && p->feature_detail != nullptr) {
            VesperLauncherCModFeature f{};
            // The feature is the one at script_mod_index, so "mod-select:" belongs before this
            // command. A zero result means no import.
            if (p->feature_detail(p->user, m->script_mod_index, &f) != 0)
                start_content_import(m, f.package_id, f.id, rest.substr(0, colon).c_str(),
                                     rest.substr(colon + 1).c_str());
        }
    } else if (c == "wait-ready") {
        // Stepping back makes the next call run this command again, which holds the script here
        // until the job ends.
        if (m->job_running) script_next--;
    } else if (const char* v = arg("player:")) {
        // Clamped to 0..7, so "player:9" selects 7.
        m->selected_player = std::max(0, std::min(7, number(v)));
    } else if (const char* v = arg("capbtn:")) {
        binding_capture_begin_key(m, number(v));
    } else if (const char* v = arg("cappad:")) {
        binding_capture_begin_pad(m, number(v));
    } else if (const char* v = arg("padbutton:")) {
        inject_pad_button(number(v));
    } else if (const char* v = arg("padaxis:")) {
        int axis = 0, value = 0;
        if (std::sscanf(v, "%d,%d", &axis, &value) == 2) inject_pad_axis(axis, value);
    } else if (const char* v = arg("caphk:")) {
        binding_capture_begin_hotkey(m, number(v));
    } else if (const char* v = arg("capassist:")) {
        int index = 0, pad = 0;
        if (std::sscanf(v, "%d,%d", &index, &pad) == 2) binding_capture_begin(m, index, pad != 0);
    } else if (const char* v = arg("size:")) {
        int w = 0, h = 0;
        if (std::sscanf(v, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && platform != nullptr && platform->window) {
            SDL_SetWindowSize(platform->window, w, h);
            platform_refresh_scale(platform);
        }
    } else if (const char* v = arg("click:")) {
        float x = 0, y = 0;
        if (std::sscanf(v, "%f,%f", &x, &y) == 2) inject_click(platform, x, y);
    } else if (const char* v = arg("rclick:")) {
        float x = 0, y = 0;
        if (std::sscanf(v, "%f,%f", &x, &y) == 2) inject_click(platform, x, y, SDL_BUTTON_RIGHT);
    } else if (const char* v = arg("drag:")) {
        if (std::sscanf(v, "%f,%f,%f,%f", &drag.x, &drag.y, &drag.x1, &drag.y1) == 4) {
            // The pointer is moved to the start before the press, so the press lands there. The
            // held flag is set only after both events, so this first motion carries no button.
            push_mouse(platform, SDL_MOUSEMOTION, drag.x, drag.y);
            push_mouse(platform, SDL_MOUSEBUTTONDOWN, drag.x, drag.y);
            drag.steps_left = kDragSteps;
            drag.held = true;
        }
    } else if (const char* v = arg("key:")) {
        // Other names are SDL's own, such as "Return". An unknown one is reported and skipped, and
        // the script goes on.
        const SDL_Keycode key = std::strcmp(v, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(v);
        if (key == SDLK_UNKNOWN) std::fprintf(stderr, "[dbg] unknown key: %s\n", v);
        else inject_key(platform, key);
    } else if (const char* v = arg("text:")) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_id(platform);
        std::snprintf(e.text.text, sizeof e.text.text, "%s", v);  // SDL carries 31 bytes of text per event
        SDL_PushEvent(&e);
    } else if (const char* v = arg("wait:")) {
        script_wait = number(v);
    } else if (const char* v = arg("shot:")) {
        // Uses the pixel size, not the window size, because glReadPixels counts framebuffer
        // pixels.
        if (platform != nullptr) script_screenshot(v, platform->pixel_width, platform->pixel_height);
    } else if (c == "quit") {
        // Moving to the end makes later calls report the end as well.
        script_next = commands.size();
        return true;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", a);
    }
    return false;
}

void script_step(LauncherPlatform* platform, LauncherModel* m) {
    if (run_script_command(platform, m)) m->exit_request = 2;
}

bool script_finished(LauncherPlatform* platform) { return run_script_command(platform, nullptr); }

bool script_running() { return script_active; }

bool script_screenshot(const char* path, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Rows are read with no padding between them, as the copy below expects.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; y++) {
        // OpenGL's first row is the bottom of the image and PNG's is the top, so rows are flipped:
        // at height 3, output row 0 comes from source row 2.
        const unsigned char* src = rgba.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 4;
        unsigned char* dst = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        // Copies red, green and blue and drops alpha, so the PNG is opaque.
        for (int x = 0; x < width; x++) std::memcpy(dst + 3 * x, src + 4 * x, 3);
    }
    if (stbi_write_png(path, width, height, 3, rgb.data(), width * 3) != 0) {
        std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
        return true;
    }
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return false;
}

// Queues the press and the release together, under the synthetic pad's id. Buttons outside 0 to 31
// are ignored.
void inject_pad_button(int button) {
    if (button < 0 || button >= 32) return;
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = kScriptPadId;
    e.cbutton.button = static_cast<Uint8>(button);
    e.cbutton.state = SDL_PRESSED;
    SDL_PushEvent(&e);
    e.type = SDL_CONTROLLERBUTTONUP;
    e.cbutton.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

void inject_pad_axis(int axis, int value) {
    // Six axes, 0 to 5, and the full signed 16-bit range, so the casts below lose nothing. No
    // return to centre is sent; a script does that with a second "padaxis:" of value 0.
    if (axis < 0 || axis >= 6 || value < -32768 || value > 32767) return;
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = kScriptPadId;
    e.caxis.axis = static_cast<Uint8>(axis);
    e.caxis.value = static_cast<Sint16>(value);
    SDL_PushEvent(&e);
}

namespace {

void push_mouse(LauncherPlatform* p, Uint32 type, float x, float y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = window_id(p);
        e.motion.x = static_cast<Sint32>(x);
        e.motion.y = static_cast<Sint32>(y);
        // Moves during a drag carry the left button, so they read as dragging and not hovering.
        e.motion.state = drag.held ? SDL_BUTTON_LMASK : 0;
    } else {
        e.button.windowID = window_id(p);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = static_cast<Sint32>(x);
        e.button.y = static_cast<Sint32>(y);
    }
    SDL_PushEvent(&e);
}

}  // namespace

// Warps the real pointer as well as queuing events, so the window system's position agrees with
// the click. Motion, press and release are all queued in one call.
void inject_click(LauncherPlatform* platform, float x, float y, int button) {
    if (platform != nullptr && platform->window != nullptr)
        SDL_WarpMouseInWindow(platform->window, static_cast<int>(x), static_cast<int>(y));
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id(platform);
    e.motion.x = static_cast<Sint32>(x);
    e.motion.y = static_cast<Sint32>(y);
    SDL_PushEvent(&e);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = window_id(platform);
    b.button.button = static_cast<Uint8>(button);
    b.button.state = SDL_PRESSED;
    b.button.clicks = 1;
    b.button.x = static_cast<Sint32>(x);
    b.button.y = static_cast<Sint32>(y);
    SDL_PushEvent(&b);
    b.type = SDL_MOUSEBUTTONUP;
    b.button.state = SDL_RELEASED;
    SDL_PushEvent(&b);
}

// The scancode comes from the current keyboard layout. No modifiers and no text are sent; typed
// characters need "text:".
void inject_key(LauncherPlatform* platform, int32_t key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window_id(platform);
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

bool script_mouse_held() { return drag.held; }

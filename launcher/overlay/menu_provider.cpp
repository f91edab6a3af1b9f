/*
 * Runs a settings menu inside a game through a table of host callbacks. Init builds a settings
 * tree whose get, set, enabled, action and open-changed callbacks are functions here. Input events
 * become tree navigation; edits land in the cached values struct and go to the host from there.
 * Drawing uses a private ImGui context, created on the first frame that needs it. The provider
 * entry points take menu_mutex, and the callbacks and helpers rely on it being held and must not
 * take it again. Init has to come first, and shutdown drops both tree and host.
 */
#include "launcher/overlay/menu_provider.h"
#include "config/shared/file_kind.h"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/controls/menu_bridge.h"
#include "launcher/model/host_config.h"
#include "launcher/overlay/runtime_overlay.h"
#include "launcher/shell/settings_schema.h"
#include "launcher/shell/settings_tree.h"
#include "modhost/catalog/catalog_api.h"

namespace {

// The nine values the host reads and applies; the menu shows five of them.
using UiMenuHostSettings = PresentSettings;
static_assert(sizeof(UiMenuHostSettings) == 9 * sizeof(int32_t), "nine 32-bit values");

const char* const kDefaultRendererNames[] = {"Software", "OpenGL", "Vulkan"};
const char* const kVsyncNames[] = {"Off", "On", "Adaptive", "VRR"};
// Setting value for each entry of kVsyncNames, index by index: a stored -1 is entry 2, "Adaptive",
// and a stored 2 is entry 3, "VRR". Keep both arrays in the same order and of the same length.
const int32_t kVsyncValues[] = {0, 1, -1, 2};

// ui_menu_init patches entries 0, 3 and 4 by index and passes only the first four when there are
// fewer than two discs, so the order is fixed and the disc rows must stay last. The ids have to
// match the strings compared in the callbacks below.
SettingsItem extra_items[] = {
    {"graphics.renderer", "Graphics", "Renderer", "Applies with a restart when the menu closes.", kSettingsChoice, 0,
     1, 1, kDefaultRendererNames, 2, nullptr},
    {"graphics.render_thread", "Graphics", "Render thread",
     "Use a second CPU thread for OpenGL; restarts when this menu closes.", kSettingsToggle, 0, 1, 1, nullptr, 0,
     nullptr},
    {"graphics.present_thread", "Graphics", "Present thread",
     "Present OpenGL frames on another thread. Requires Render thread; restarts when this menu closes.",
     kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
    {"graphics.vsync", "Graphics", "VSync", "Driver synchronization and variable-refresh presentation.",
     kSettingsChoice, 0, 2, 1, kVsyncNames, 3, kVsyncValues},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", kSettingsInteger, 1, 1, 1,
     nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
     kSettingsAction, 0, 0, 1, nullptr, 0, nullptr},
};

std::mutex menu_mutex;
SettingsTree* tree = nullptr;
const HostMenuApi* host = nullptr;
// Working copy of the host's settings: refilled on each open when the host can supply them, edited
// by ui_menu_set_value and sent back whole by apply_values.
UiMenuHostSettings values{};
bool pause_in_menu = true;
int selected_disc = 1;
int renderer_count = 2;
int disc_max = 1;
// True only while the host has granted a pause that this menu asked for, so that closing never
// releases a pause the menu did not get.
bool paused_by_menu = false;
// Low three bits of the host's last accepted answer in apply_values; when nonzero, closing the
// menu requests system action 2.
int pending_restart = 0;
bool vsync_locked = false;
char status_line[96];
char message[160];
// Held pad buttons, one bit per SDL button number. It is kept up to date while the menu is closed
// too, or the opening combo could not be recognised.
uint32_t pad_buttons = 0;
ImGuiContext* overlay_context = nullptr;
bool gl_backend_ready = false;
// Performance counter at the last drawn frame; 0 means no frame yet and selects a step of 1/60 s.
uint64_t last_counter = 0;

const char* const kRestartNote = "Applies with a quick restart when you close the menu";

bool is(const SettingsItem* item, const char* id) { return item != nullptr && std::strcmp(item->id, id) == 0; }

// The copy in message, cut to 159 characters, lets ui_menu_message return the text independently
// of how long the tree shows it.
void toast(const char* text) {
    std::snprintf(message, sizeof message, "%s", text);
    settings_tree_set_toast(tree, message);
}

int host_disc_count() { return host != nullptr && host->disc_count != nullptr ? host->disc_count() : 0; }

// Sends the whole struct and not just the changed value. A negative answer returns before
// pending_restart is touched, so a restart noted earlier stays pending. Otherwise only the low
// three bits count: 5 stays 5 and announces a restart, while 8 becomes 0 and clears the notice.
void apply_values() {
    if (host == nullptr || host->set_present_settings == nullptr) return;
    const int32_t result = static_cast<int32_t>(host->set_present_settings(&values));
    if (result < 0) {
        toast("Applies after the match");
        return;
    }
    pending_restart = result & 7;
    // The tree's "Saved" replaces this toast at once, and its toast line
    // holds 47 characters: the whole note also stays in the tree's notice
    // window for as long as the restart is pending.
    if (pending_restart != 0) {
        toast(kRestartNote);
        settings_tree_set_notice(tree, "", kRestartNote);
    } else {
        settings_tree_set_notice(tree, "", "");
    }
}

// The host may refuse a pause by answering 0; paused_by_menu then stays false and no release is
// owed later.
void set_pause(int on) {
    if (host == nullptr || host->request_pause == nullptr) return;
    if (on != 0) {
        paused_by_menu = host->request_pause(1) != 0;
    } else {
        host->request_pause(0);
        paused_by_menu = false;
    }
}

// Answers from the cached state without asking the host. A result of 0 means the id has no value
// here, which the overlay's rows show as "Unavailable"; value may be null when only that answer
// matters.
int ui_menu_get_value(void*, const SettingsItem* item, int* value) {
    int v;
    if (is(item, "display.fullscreen")) v = values.fullscreen;
    else if (is(item, "graphics.renderer")) v = values.renderer;
    else if (is(item, "graphics.render_thread")) v = values.render_thread;
    else if (is(item, "graphics.present_thread")) v = values.present_thread;
    else if (is(item, "graphics.vsync")) v = values.vsync;
    else if (is(item, "system.pause_in_menu")) v = pause_in_menu ? 1 : 0;
    else if (is(item, "media.disc")) v = selected_disc;
    else return 0;
    if (value != nullptr) *value = v;
    return 1;
}

// Edits one cached value. Ids that reach the end go to the host through apply_values; the pause
// switch and the disc choice return earlier because they are not part of the host's settings
// struct. A refused value or unknown id returns 0 and changes nothing.
int ui_menu_set_value(void*, const SettingsItem* item, int value, int) {
    if (is(item, "display.fullscreen")) {
        values.fullscreen = value;
    } else if (is(item, "graphics.renderer")) {
        if (value < 0 || value >= renderer_count) return 0;
        values.renderer = value;
    } else if (is(item, "graphics.render_thread")) {
        values.render_thread = value != 0 ? 1 : 0;
    } else if (is(item, "graphics.present_thread")) {
        values.present_thread = value != 0 ? 1 : 0;
    } else if (is(item, "graphics.vsync")) {
        values.vsync = value;
    } else if (is(item, "system.pause_in_menu")) {
        pause_in_menu = value != 0;
        // The switch acts at once: turning it on in an open menu asks for a pause unless one is
        // already held, and turning it off gives back a pause the menu holds.
        const bool open = settings_tree_is_open(tree);
        if (host != nullptr && host->request_pause != nullptr) {
            if (pause_in_menu && open && !paused_by_menu) set_pause(1);
            else if ((!pause_in_menu || !open) && paused_by_menu) set_pause(0);
        }
        return 1;
    } else if (is(item, "media.disc")) {
        // Only remembers the choice, limited to 1..disc_count; the disc itself changes with the
        // media.insert action.
        if (value < 1 || host == nullptr || host->disc_count == nullptr || value > host->disc_count()) return 0;
        selected_disc = value;
        return 1;
    } else {
        return 0;
    }
    apply_values();
    return 1;
}

int ui_menu_item_enabled(void*, const SettingsItem* item) {
    // Index 1 is OpenGL in kDefaultRendererNames. The rows depend on each other: the present
    // thread needs the render thread, and both need this renderer.
    if (is(item, "graphics.render_thread")) return values.renderer == 1;
    if (is(item, "graphics.present_thread")) return values.renderer == 1 && values.render_thread != 0;
    if (is(item, "graphics.vsync")) return vsync_locked ? 0 : 1;
    // The prefix covers both disc rows. They need at least two discs and no active netplay; a host
    // without a netplay_active callback counts as offline.
    if (item != nullptr && std::strncmp(item->id, "media.", 6) == 0)
        return host != nullptr && host->disc_count != nullptr && host->disc_count() >= 2 &&
               (host->netplay_active == nullptr || host->netplay_active() == 0);
    return 1;
}

// Before leaving, the tree is closed first and the host is asked second, with action 1 for the
// launcher and 0 for quitting. Action 2 is kept for the restart in ui_menu_open_changed.
int ui_menu_action(void*, const SettingsItem* item) {
    if (host == nullptr) return 0;
    const auto leave = [](unsigned mode) {
        if (host->request_system_action != nullptr) host->request_system_action(mode);
    };
    if (is(item, "system.resume")) {
        settings_tree_close(tree);
    } else if (is(item, "system.return_to_launcher")) {
        settings_tree_close(tree);
        leave(1);
    } else if (is(item, "system.quit")) {
        settings_tree_close(tree);
        leave(0);
    } else if (is(item, "media.insert")) {
        // A missing callback counts as -1, a failure. Only 0 closes the menu; after any other
        // answer it stays open with a toast, so the player can pick again.
        const int r = host->request_disc != nullptr ? host->request_disc(selected_disc) : -1;
        if (r == 0) settings_tree_close(tree);
        else if (r == 3) toast("Disc changes are unavailable in this game mode.");
        else toast("That disc could not be inserted.");
    }
    return 0;
}

// Opening resets the view and reloads everything shown from the host; closing gives back the pause
// first and then asks for a restart if an accepted change needs one.
void ui_menu_open_changed(void*, int open) {
    if (host == nullptr) return;
    if (open != 0) {
        settings_tree_select_section(tree, 0);
        settings_tree_reset_view(tree);
        // Since apply_values sends all nine values, working from an old copy would undo whatever
        // changed elsewhere since the last time the menu was open.
        if (host->get_present_settings != nullptr) host->get_present_settings(&values);
        pending_restart = 0;
        settings_tree_set_notice(tree, "", "");
        if (host->current_disc != nullptr) {
            const int current = host->current_disc();
            selected_disc = current < 1 ? 1 : current;
        } else {
            selected_disc = 1;
        }
        // ui_menu_init passed a pointer to status_line as the tree's subtitle, so the text is
        // rewritten in place. With fewer than two discs it is empty and the overlay draws no
        // subtitle.
        if (host_disc_count() > 1)
            std::snprintf(status_line, sizeof status_line, "Mounted: Disc %d",
                          host->current_disc != nullptr ? host->current_disc() : 0);
        else
            status_line[0] = 0;
        paused_by_menu = false;
        if (pause_in_menu && host->request_pause != nullptr) {
            // An answer of 0 means that the game was not paused; the menu still opens and the
            // toast tells the player.
            paused_by_menu = host->request_pause(1) != 0;
            if (!paused_by_menu) toast("Online: the game keeps running");
        }
        return;
    }
    if (paused_by_menu && host->request_pause != nullptr) host->request_pause(0);
    paused_by_menu = false;
    settings_tree_set_notice(tree, "", "");
    if (pending_restart != 0) {
        // Cleared before the request, so that one pending change leads to one restart request.
        pending_restart = 0;
        if (host->request_system_action != nullptr) host->request_system_action(2);
    }
}

// Does nothing before the first drawn frame. The overlay's context has to be current for the
// backend shutdown, because ImGui calls act on the current context, and it may be destroyed only
// after that.
void release_gl() {
    if (overlay_context == nullptr) return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(overlay_context);
    if (gl_backend_ready) ImGui_ImplOpenGL3_Shutdown();
    gl_backend_ready = false;
    ImGui::DestroyContext(overlay_context);
    // If the overlay's context was the current one it no longer exists, so null is set instead of
    // a dangling pointer.
    ImGui::SetCurrentContext(previous != overlay_context ? previous : nullptr);
    overlay_context = nullptr;
    last_counter = 0;
}

// Returns 1 when the menu takes the event and 0 when it does not. While the menu is open it also
// takes input that has no meaning for it, such as unmapped keys and releases; while closed it
// takes only what toggles it.
int event_locked(const SDL_Event* e) {
    if (tree == nullptr || e == nullptr) return 0;
    const bool open = settings_tree_is_open(tree);
    switch (e->type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        // Masking with 31 keeps the shift within the 32 bits of pad_buttons.
        const uint32_t bit = 1u << (e->cbutton.button & 31);
        const uint32_t combo = (1u << SDL_CONTROLLER_BUTTON_BACK) | (1u << SDL_CONTROLLER_BUTTON_LEFTSTICK);
        const bool before = (pad_buttons & combo) == combo;
        const bool press = e->type == SDL_CONTROLLERBUTTONDOWN;
        if (press) pad_buttons |= bit;
        else pad_buttons &= ~bit;
        // Toggles only on the press that completes Back + left stick, in either order. With both
        // held, a further button finds before already true and does not toggle again.
        if (press && (pad_buttons & combo) == combo && !before) {
            // The mutex is already held here and std::mutex is not recursive, so
            // ui_menu_toggle_locked would lock it twice on one thread.
            ui_menu_toggle(0);
            return 1;
        }
        if (!open || !press) return open ? 1 : 0;
        int code = -1;
        switch (e->cbutton.button) {
        case SDL_CONTROLLER_BUTTON_A: code = kSettingsNavAccept; break;
        case SDL_CONTROLLER_BUTTON_B: code = kSettingsNavBack; break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: code = kSettingsNavUp; break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: code = kSettingsNavDown; break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: code = kSettingsNavLeft; break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: code = kSettingsNavRight; break;
        default: break;
        }
        if (code >= 0) settings_tree_navigate(tree, code, 1, 0);
        return 1;
    }
    case SDL_KEYDOWN: {
        const SDL_Keycode key = e->key.keysym.sym;
        // Key repeats are left out, or holding F10 would open and close the menu again and again.
        if (e->key.repeat == 0 &&
            (key == SDLK_F10 || (key == SDLK_l && (e->key.keysym.mod & (KMOD_LCTRL | KMOD_RCTRL)) != 0))) {
            ui_menu_toggle(0);
            return 1;
        }
        if (!open) return 0;
        int code = -1;
        switch (key) {
        case SDLK_BACKSPACE:
        case SDLK_ESCAPE: code = kSettingsNavBack; break;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER: code = kSettingsNavAccept; break;
        case SDLK_UP: code = kSettingsNavUp; break;
        case SDLK_DOWN: code = kSettingsNavDown; break;
        case SDLK_LEFT: code = kSettingsNavLeft; break;
        case SDLK_RIGHT: code = kSettingsNavRight; break;
        default: break;
        }
        // The last argument marks a held key's repeat; pad presses pass 0 because each one is
        // fresh. A code of -1 means no mapping and is not sent to the tree.
        if (code >= 0) settings_tree_navigate(tree, code, 1, e->key.repeat != 0 ? 1 : 0);
        return 1;
    }
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_CONTROLLERAXISMOTION: return open ? 1 : 0;
    default: return 0;
    }
}

// Draws one frame when the menu is open or a notice is showing, and otherwise returns before
// creating anything. The ImGui context that was current on entry is put back, so other ImGui users
// on this thread are not disturbed.
void draw_frame_locked(int width, int height) {
    if (tree == nullptr || (!settings_tree_is_open(tree) && !settings_tree_has_notice(tree))) return;
    if (width <= 0 || height <= 0) return;
    // OpenGL calls need the window's context current on this thread.
    if (SDL_GL_GetCurrentContext() == nullptr) return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (overlay_context == nullptr) {
        overlay_context = ImGui::CreateContext();
        ImGui::SetCurrentContext(overlay_context);
        // Without this ImGui would write its window state to imgui.ini in the working directory.
        ImGui::GetIO().IniFilename = nullptr;
        if (host != nullptr && host->assets_dir != nullptr) {
            const std::string font = std::string(host->assets_dir) + "/fonts/LatoLatin-Regular.ttf";
            // Opened once just to see that it exists, because ImGui asserts on a font file it
            // cannot load. Without the file ImGui falls back to its built-in font.
            if (FILE* f = fopen_input_file(font.c_str())) {
                std::fclose(f);
                ImGui::GetIO().Fonts->AddFontFromFileTTF(font.c_str(), 18.0f);
            }
        }
    }
    ImGui::SetCurrentContext(overlay_context);
    if (!gl_backend_ready) {
        // On failure the context is kept and gl_backend_ready stays false, so the next frame tries
        // again.
        if (!ImGui_ImplOpenGL3_Init()) {
            ImGui::SetCurrentContext(previous);
            return;
        }
        gl_backend_ready = true;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    // This position is ImGui's sign for "no mouse", so nothing in this overlay is hovered.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // ImGui needs a positive time step. The first frame, or a counter that has not advanced, uses
    // 1/60 s instead of the measured time.
    io.DeltaTime = last_counter != 0 && now > last_counter && freq != 0
                       ? static_cast<float>(static_cast<double>(now - last_counter) / static_cast<double>(freq))
                       : 1.0f / 60.0f;
    if (io.DeltaTime <= 0) io.DeltaTime = 1.0f / 60.0f;
    last_counter = now;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    draw_runtime_ui(tree);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(previous);
}

const UiMenuProvider kProvider{2,           "vesper-ui",          nullptr,         ui_menu_init,
                               ui_menu_handle_event, ui_menu_is_open, ui_menu_set_open, ui_menu_draw,
                               ui_menu_shutdown};

}  // namespace

const UiMenuProvider* get_ui_menu_provider() { return &kProvider; }

// Rebuilds the menu for one host; calling it again replaces the tree. The api pointer is stored
// and not copied, so the table must stay valid until ui_menu_shutdown. Returns 1 when the tree is
// ready and 0 otherwise.
int ui_menu_init(void*, void*, void*, const HostMenuApi* api) {
    std::lock_guard<std::mutex> lock(menu_mutex);
    // The menu serves every game, of one disc or several: Pause in menu,
    // Return to launcher and Quit are a player's way out of any of them.
    if (api == nullptr || api->version != 2) return 0;
    // Set before host_disc_count below, which reads this global and would report 0 discs without
    // it.
    host = api;
    if (tree != nullptr) {
        settings_tree_destroy(tree);
        tree = nullptr;
    }
    const int discs = host_disc_count();
    disc_max = discs < 2 ? 1 : discs;
    extra_items[4].max = disc_max;

    LauncherHostConfig described{};
    int n = 2;
    const char* const* names = kDefaultRendererNames;
    bool vrr = false;
    if (api->fill_host_config != nullptr) {
        api->fill_host_config(&described);
        // A count outside 1..3 is ignored and the default of two stays. Names supplied by the host
        // replace the default array, so they need at least n entries.
        if (described.renderer_count >= 1 && described.renderer_count <= 3) n = described.renderer_count;
        if (described.renderer_names != nullptr) names = described.renderer_names;
        vrr = described.vrr_available != 0;
    }
    renderer_count = n;
    extra_items[0].max = n - 1;
    extra_items[0].choice_count = static_cast<size_t>(n);
    extra_items[0].choices = names;
    // The top index and the entry count move together: without VRR the choices end at index 2,
    // "Adaptive".
    extra_items[3].max = vrr ? 3 : 2;
    extra_items[3].choice_count = vrr ? 4 : 3;
    // A mod feature that is on and forces VSync off locks the VSync row.
    vsync_locked = false;
    const auto* mods = static_cast<const VesperLauncherCModProvider*>(described.mod_provider);
    if (mods != nullptr && mods->feature_count != nullptr && mods->feature_detail != nullptr) {
        const int features = mods->feature_count(mods->user);
        // Stops at the first enabled feature with vsync_off set; one is enough to lock the row,
        // which ui_menu_item_enabled then reports as disabled.
        for (int i = 0; i < features && !vsync_locked; ++i) {
            VesperLauncherCModFeature f{};
            vsync_locked = mods->feature_detail(mods->user, i, &f) != 0 && f.enabled != 0 && f.vsync_off != 0;
        }
    }

    SettingsSchemaRequest request{};
    request.tree.title = "Game menu";
    request.tree.subtitle = status_line;
    request.tree.get = ui_menu_get_value;
    request.tree.set = ui_menu_set_value;
    request.tree.action = ui_menu_action;
    request.tree.enabled = ui_menu_item_enabled;
    request.tree.open_changed = ui_menu_open_changed;
    request.tree.system_id = "psx";
    request.tree.confirm_hint = "Enter / Cross";
    request.tree.back_hint = "Esc / Circle";
    request.flags = kSchemaFullscreen | kSchemaResume | kSchemaReturnToLauncher | kSchemaQuit | kSchemaPauseInMenu;
    request.extra_items = extra_items;
    // Four leaves out the two disc rows at the end of extra_items.
    request.extra_count = discs < 2 ? 4 : 6;
    tree = build_ingame_settings_schema(&request);
    // With both pointers null, the other entry points do nothing until a later init succeeds.
    if (tree == nullptr) {
        host = nullptr;
        return 0;
    }
    return 1;
}

int ui_menu_handle_event(void*, const void* event) {
    std::lock_guard<std::mutex> lock(menu_mutex);
    return event_locked(static_cast<const SDL_Event*>(event));
}

int ui_menu_is_open(void*) {
    std::lock_guard<std::mutex> lock(menu_mutex);
    return tree != nullptr && settings_tree_is_open(tree) ? 1 : 0;
}

void ui_menu_set_open(void*, int open) {
    std::lock_guard<std::mutex> lock(menu_mutex);
    if (tree == nullptr) return;
    if (open != 0) settings_tree_open(tree);
    else settings_tree_close(tree);
}

void ui_menu_draw(void*, int width, int height) {
    std::lock_guard<std::mutex> lock(menu_mutex);
    draw_frame_locked(width, height);
}

int ui_menu_text_image(uint32_t* pixels, int width, int height, int stride_bytes) {
    std::lock_guard<std::mutex> lock(menu_mutex);
    if (tree == nullptr || pixels == nullptr || !settings_tree_is_open(tree) || width <= 0 || height <= 0) return 0;
    settings_tree_draw_text(tree, pixels, width, height, stride_bytes);
    return 1;
}

// The tree is closed while host is still set, because ui_menu_open_changed returns at once without
// a host and could not give back a pause.
void ui_menu_shutdown(void*, int) {
    std::lock_guard<std::mutex> lock(menu_mutex);
    release_gl();
    if (tree != nullptr) {
        settings_tree_close(tree);
        settings_tree_destroy(tree);
    }
    tree = nullptr;
    host = nullptr;
}

void ui_menu_toggle(int code) {
    if (tree == nullptr) return;
    if (code == 0) {
        if (settings_tree_is_open(tree)) settings_tree_close(tree);
        else settings_tree_open(tree);
        return;
    }
    settings_tree_navigate(tree, code, 1, 0);
}

void ui_menu_toggle_locked(int code) {
    std::lock_guard<std::mutex> lock(menu_mutex);
    ui_menu_toggle(code);
}

SettingsTree* ui_menu_tree() { return tree; }
const char* ui_menu_message() { return message; }
int ui_menu_pending_restart() { return pending_restart; }

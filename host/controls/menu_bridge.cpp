/*
 * Carries traffic between the attached menu provider and the host frame. Callbacks in the services
 * table read published settings and record requests; the host frame publishes fresh settings
 * through menu_status_publish and later collects the requests with the menu_take calls and
 * menu_status_take. Settings and queued changes share one mutex-guarded block, while pause,
 * reload, exit and disc requests are single atomics. setup_ingame_menu fills the table,
 * initialises the provider and installs the hooks, and ingame_menu_detach undoes this in an order
 * that stops new calls first. The launcher's ini paths and profile filter are kept here too,
 * separate from the menu's own.
 */
#include "host/controls/menu_bridge.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "config/settings/settings.h"
#include "host/session/disc_switch.h"
#include "host/controls/game_menu.h"
#include "host/glue/host_hooks.h"
#include "host/session/host_state.h"
#include "host/neighbours.h"
#include "host/display/osd.h"
#include "host/session/paths.h"
#include "launcher/model/host_config.h"
#include "modhost/catalog/catalog_api.h"

namespace {

// The status block. The provider files requests from its callbacks (main
// thread) while the present and render threads read the published settings:
// every access takes the mutex; one-word requests are atomic exchanges.
struct MenuStatus {
    // Not recursive: a function holding it must not call netplay_flag or menu_relaunch_mask, which
    // lock it themselves.
    std::mutex lock;
    PresentSettings current{};
    // The baseline for relaunch decisions, taken in setup_ingame_menu; menu_status_publish leaves
    // it alone.
    PresentSettings launch{};
    bool netplay = false;
    bool has_present = false;
    // Meaningful only while has_present is set. A second request before the frame takes the first
    // replaces it, whereas feature changes queue up in order.
    PresentSettings pending_present{};
    bool has_launcher = false;
    std::vector<MenuFeatureChange> features;
};
MenuStatus status;
std::atomic<int> pause_request{0};
std::atomic<int> reload_bindings{0};
std::atomic<int> system_action{0};
std::atomic<int> disc_request{0};

const UiMenuProvider* registered = nullptr;
// Separate from the registered table: registering or clearing a provider later does not disturb
// the one in use.
const UiMenuProvider* attached = nullptr;
bool attached_flag = false;
bool default_selection = false;
std::string keybinds_path, config_path, assets_path, argv0_copy, title_copy;
std::string launcher_keybinds, launcher_config;
int profile_filter = 0;
// Static because the provider is handed its address, not a copy, at init.
HostMenuApi api{};

bool netplay_flag() {
    std::lock_guard<std::mutex> guard(status.lock);
    return status.netplay;
}

// During netplay both pausing and lifting a pause are refused with 0. Otherwise 1 means recorded
// only; menu_results_apply also wants the menu open before it holds the game.
int api_request_pause(int on) {
    if (netplay_flag()) return 0;
    pause_request.exchange(on != 0 ? 1 : 0);
    return 1;
}

int api_netplay_active() { return netplay_flag() ? 1 : 0; }

void api_get_present_settings(PresentSettings* out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> guard(status.lock);
    *out = status.current;
}

uint32_t api_set_present_settings(const PresentSettings* requested) {
    if (requested == nullptr) return 0;
    {
        std::lock_guard<std::mutex> guard(status.lock);
        status.pending_present = *requested;
        status.has_present = true;
    }
    // The guard's scope has ended by here, since menu_relaunch_mask takes the same mutex and would
    // deadlock under it. The answer tells the provider at once which changes need a relaunch,
    // before anything is applied.
    return menu_relaunch_mask(*requested);
}

// No mod feature is registered in this build: every feature is unknown,
// none applies live, and netplay admits only what a feature says it does.
int api_set_feature_option(const char* package, const char* feature, const char* option, const char* value) {
    if (package == nullptr || feature == nullptr || value == nullptr) return 0;
    // A null option addresses the feature itself, and that switch is refused outright during
    // netplay.
    if (netplay_flag() && (option == nullptr || !mod_feature_netplay_allowed(package, feature))) return 0;
    {
        std::lock_guard<std::mutex> guard(status.lock);
        status.features.push_back({package, feature, option != nullptr ? option : "", value});
    }
    // 1 means queued and able to apply live. 0 covers both a refusal and a change that was queued
    // but does not apply live, so it does not prove that nothing was recorded.
    return option != nullptr ? (mod_feature_applies_live(package, feature) ? 1 : 0) : 0;
}

void api_request_reload_bindings() { reload_bindings.exchange(1); }

void api_request_system_action(unsigned action) {
    // Shifts the provider's numbering by one so that 0 can mean no request: 0 becomes quit, 1
    // frontend, 2 relaunch. Anything larger, such as 7, also becomes quit.
    system_action.exchange(action <= 2 ? static_cast<int>(action) + 1 : kMenuActionQuit);
}

int api_request_disc(int n) {
    // Disc numbers start at 1. The range test comes before the netplay test, so a bad number gives
    // -1 even during netplay, where a valid one gives 3.
    if (n < 1 || n > disc_count_multi()) return -1;
    if (netplay_flag()) return 3;
    disc_request.exchange(n);
    return 0;
}

// The running game as the provider's host description: a PlayStation
// with the software and OpenGL renderers and variable refresh.
void api_fill_host_config(LauncherHostConfig* out) {
    if (out == nullptr) return;
    // Static so the array outlives this call: the record keeps a pointer to it.
    static const char* const renderers[] = {"Software", "OpenGL"};
    out->system_id = "psx";
    out->system_name = "PLAYSTATION";
    out->content_noun = "Disc";
    out->renderer_names = renderers;
    out->renderer_count = 2;
    out->vrr_available = 1;
    // The mod catalog: the menu locks its VSync row while a mod forces it off.
    out->mod_provider = mod_catalog_api();
}

bool overlay_switch_off() {
    const char* v = std::getenv("PSX_OVERLAY");
    // Only the first character counts: "0" and "0x" both switch the menu off, while an unset or
    // empty variable leaves it on.
    return v != nullptr && v[0] == '0';
}

int event_hook(const void* event, void*) { return provider_handle_event(event); }
void draw_hook(int width, int height, void*) { provider_draw(width, height); }

}  // namespace

int set_menu_provider(const UiMenuProvider* provider) {
    // The version is checked before anything is stored, so a refused table leaves the earlier
    // registration in place.
    if (provider != nullptr && provider->version != 2) return 0;
    registered = provider;
    return 1;
}

const UiMenuProvider* menu_provider() { return registered; }

void setup_ingame_menu(const char* argv0) {
    const UiMenuProvider* provider = menu_provider();
    bool chosen_default = false;
    if (provider == nullptr) {
        provider = get_ui_menu_provider();
        chosen_default = true;
    }
    // Each of these cases leaves quietly with nothing attached and the game menu untouched. The
    // attached test makes a repeated call harmless to a running provider.
    if (provider == nullptr || attached != nullptr || !present_path.gl_present_active || headless ||
        overlay_switch_off())
        return;
    title_copy = host_window_title;
    argv0_copy = argv0 != nullptr ? argv0 : "";
    const std::string dir = executable_dir(argv0_copy.c_str());
    keybinds_path = dir + "/keybinds.ini";
    config_path = dir + "/config.ini";
    assets_path = dir + "/assets";

    PresentSettings now{};
    // Settings are published before init runs, so a provider that asks for them inside init gets
    // real values instead of defaults.
    present_settings_publish(&now);
    {
        std::lock_guard<std::mutex> guard(status.lock);
        status.current = now;
        status.launch = now;
        status.netplay = netplay_active();
    }
    // Starting from an empty table leaves every slot not assigned below null; a provider has to
    // test a slot before calling it.
    api = HostMenuApi{};
    api.version = 2;
    api.request_pause = api_request_pause;
    api.netplay_active = api_netplay_active;
    api.get_present_settings = api_get_present_settings;
    api.set_present_settings = api_set_present_settings;
    api.set_feature_option = api_set_feature_option;
    api.request_reload_bindings = api_request_reload_bindings;
    api.request_system_action = api_request_system_action;
    api.disc_count = disc_count_multi;
    api.current_disc = disc_current_multi;
    api.disc_path = disc_path_multi;
    api.request_disc = api_request_disc;
    api.fill_host_config = api_fill_host_config;
    // The live launcher settings records (operations 13 and 14) are not
    // offered: those slots stay empty.
    api.assets_dir = assets_path.c_str();
    api.fallback = chosen_default ? 1 : 0;
    // A missing init counts as a refusal, like one that returns 0. The hooks and the attached
    // pointer are set only after success, so a refused provider gets no events or draws.
    if (provider->init == nullptr ||
        provider->init(provider->user, present_path.window, SDL_GL_GetCurrentContext(), &api) == 0)
        return;
    attached = provider;
    default_selection = chosen_default;
    set_menu_event_hook(event_hook, nullptr);
    set_menu_draw_hook(draw_hook, nullptr);
    attached_flag = true;
    // The two menus exclude each other; ingame_menu_detach switches this one back on.
    game_menu_set_enabled(0);
    std::printf("kestrelix: in-game menu ready (%s)\n", provider->name != nullptr ? provider->name : "provider");
}

void ingame_menu_detach() {
    if (attached == nullptr) return;
    set_menu_event_hook(nullptr, nullptr);
    set_menu_draw_hook(nullptr, nullptr);
    host_set_menu_input_capture(0);
    // Only a pause named "overlay" on top is lifted, so a pause held by something else, such as
    // the hotkey, survives the detach.
    if (host_pause_top() != nullptr && std::string(host_pause_top()) == "overlay") host_pause_pop();
    pause_request.exchange(0);
    // The pointer is copied and cleared before shutdown runs, so an event or draw arriving during
    // shutdown finds no provider.
    const UiMenuProvider* p = attached;
    attached = nullptr;
    attached_flag = false;
    if (p->shutdown != nullptr) p->shutdown(p->user, 0);
    game_menu_set_enabled(1);
}

bool ingame_menu_attached() { return attached_flag; }
const UiMenuProvider* ingame_menu_provider() { return attached; }
const HostMenuApi* host_menu_api() { return attached != nullptr ? &api : nullptr; }

int provider_handle_event(const void* event) {
    const UiMenuProvider* p = attached;
    if (p == nullptr || p->handle_event == nullptr) return 0;
    return p->handle_event(p->user, event);
}

void provider_draw(int width, int height) {
    const UiMenuProvider* p = attached;
    if (p != nullptr && p->draw != nullptr) p->draw(p->user, width, height);
}

bool ingame_menu_open() {
    const UiMenuProvider* p = attached;
    return p != nullptr && p->is_open != nullptr && p->is_open(p->user) != 0;
}

// These bits have their own meaning: 0x1 is fullscreen here but the renderer in
// present_diff_restart. Changing fullscreen and vsync together gives 0x101.
uint32_t present_diff_main(const PresentSettings& a, const PresentSettings& b) {
    uint32_t m = 0;
    if (a.fullscreen != b.fullscreen) m |= 0x1;
    if (a.frame_generation != b.frame_generation) m |= 0x40;
    if (a.internal_resolution != b.internal_resolution || a.supersample != b.supersample) m |= 0x80;
    if (a.vsync != b.vsync) m |= 0x100;
    return m;
}

uint32_t present_diff_restart(const PresentSettings& a, const PresentSettings& b) {
    uint32_t m = 0;
    if (a.renderer != b.renderer) m |= 0x1;
    if (a.internal_scale != b.internal_scale) m |= 0x2;
    if (a.render_thread != b.render_thread || a.present_thread != b.present_thread) m |= 0x4;
    return m;
}

// Resolution shares bit 0x2 with the internal scale; `skip` leaves the resolution out, but a scale
// change still sets the bit.
uint32_t present_diff_restart_res(const PresentSettings& a, const PresentSettings& b, bool skip) {
    uint32_t m = present_diff_restart(a, b);
    if (!skip && (a.internal_resolution != b.internal_resolution || a.supersample != b.supersample)) m |= 0x2;
    return m;
}

uint32_t menu_relaunch_mask(const PresentSettings& requested) {
    std::lock_guard<std::mutex> guard(status.lock);
    // The launch record with the resolution that is live now: a resolution
    // already changed live needs no relaunch to stay.
    PresentSettings live_launch = status.launch;
    live_launch.internal_resolution = status.current.internal_resolution;
    live_launch.supersample = status.current.supersample;
    const uint32_t launch_diff = present_diff_restart_res(live_launch, requested, false);
    // A bit survives only if the request differs from both the launch and the current value. With
    // renderer 0 at launch and now, asking for 1 gives 0x1; if 1 is already current, going back to
    // 0 gives nothing.
    uint32_t mask = launch_diff & present_diff_restart(status.current, requested);
    if (requested.internal_resolution != status.current.internal_resolution ||
        requested.supersample != status.current.supersample)
        mask |= launch_diff & 0x2;
    // Fullscreen alone yields 1 and passes; any other difference sets a higher bit, making the
    // value at least 2.
    if (status.netplay && present_diff_main(status.current, requested) >= 2) mask |= 0x80000000u;
    return mask;
}

int format_menu_provider_status(char* buffer, size_t size) {
    const UiMenuProvider* named = attached != nullptr ? attached : registered;
    const char* name = named != nullptr && named->name != nullptr ? named->name : "";
    PresentSettings s;
    bool net;
    {
        // Copied out under the lock and released before formatting, because ingame_menu_open below
        // calls into the provider, whose callbacks may take this mutex.
        std::lock_guard<std::mutex> guard(status.lock);
        s = status.current;
        net = status.netplay;
    }
    return std::snprintf(buffer, size,
                         "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
                         "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,"
                         "\"fullscreen\":%d,\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,"
                         "\"disc_mounted\":%d",
                         name, attached_flag ? 1 : 0, default_selection ? 1 : 0, ingame_menu_open() ? 1 : 0,
                         host_pause_depth() > 0 ? 1 : 0, host_pause_depth(), host_menu_input_capture(), net ? 1 : 0,
                         s.internal_resolution, s.fullscreen, s.render_thread, s.frame_generation, disc_count_multi(),
                         disc_current_multi());
}

void menu_status_publish(const PresentSettings& current, bool netplay) {
    std::lock_guard<std::mutex> guard(status.lock);
    status.current = current;
    status.netplay = netplay;
}

void menu_status_take(MenuPendingResults* out) {
    std::lock_guard<std::mutex> guard(status.lock);
    out->has_present = status.has_present;
    out->present = status.pending_present;
    out->has_launcher = status.has_launcher;
    // The swap hands over the queue without copying strings. Whatever the caller's vector held
    // lands in the status block, hence the clear that follows.
    out->features.swap(status.features);
    status.features.clear();
    status.has_present = false;
    status.has_launcher = false;
}

// Exchanging with 0 reads and clears in one step, so a request is acted on once and one filed in
// between is not lost.
int menu_take_disc_request() { return disc_request.exchange(0); }
int menu_take_system_action() { return system_action.exchange(0); }
bool menu_take_reload_bindings() { return reload_bindings.exchange(0) != 0; }
// Pause is a standing state, not a one-time request: reading leaves it set until the provider
// withdraws it or it is cleared.
bool menu_pause_requested() { return pause_request.load() != 0; }
void menu_clear_pause_request() { pause_request.exchange(0); }
const std::string& menu_config_path() { return config_path; }

const char* current_disc_path() { return disc_path_multi(disc_current_multi()); }
int current_disc_number() { return disc_current_multi(); }

// Each target pointer in the context is optional, and a null path is recorded as empty text.
void menu_insert_disc(void* context, int n, const char* path) {
    if (context == nullptr) return;
    auto* c = static_cast<MenuDiscContext*>(context);
    const std::string text = path != nullptr ? path : "";
    if (c->disc_number != nullptr) *c->disc_number = n;
    if (c->disc_path_a != nullptr) *c->disc_path_a = text;
    if (c->disc_path_b != nullptr) *c->disc_path_b = text;
    // A broken settings.toml is left as the player wrote it.
    if (!c->settings_path.empty())
        update_user_settings(c->settings_path, [&](UserSettings& u) {
            u.has_disc_selected = true;
            u.disc_selected = n;
            u.has_disc_path = true;
            u.disc_path = text;
        });
    char toast[32];
    // The longest int takes 11 characters, giving 25 plus the terminator, which fits in 32.
    std::snprintf(toast, sizeof toast, "Disc %d inserted", n);
    osd_show_message(toast, 2500);
}

// Needs no provider or window, so the launcher can have its paths without setup_ingame_menu. Until
// this runs, both getters return empty strings.
void set_launcher_ini_paths(const char* argv0) {
    const std::string a = argv0 != nullptr ? argv0 : "";
    const std::string dir = executable_dir(a.c_str());
    launcher_keybinds = dir + "/keybinds.ini";
    launcher_config = dir + "/config.ini";
}
const std::string& launcher_keybinds_ini() { return launcher_keybinds; }
const std::string& launcher_config_ini() { return launcher_config; }
void launcher_set_profile_filter(int on) { profile_filter = on != 0 ? 1 : 0; }
int launcher_profile_filter() { return profile_filter; }

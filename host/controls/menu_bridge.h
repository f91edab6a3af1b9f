// The host side of the in-game menu provider: the provider table title code
// registers (or the launcher's built-in one), the host services table handed
// to it, and the status block through which it reads presentation state and
// files requests. Requests are only recorded here; the host frame acts on
// them (menu_results_apply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render_gl/present/present.h"

struct HostMenuApi;
struct LauncherSettings;
struct LauncherHostConfig;

// The provider's table (version 2). Every callback gets `user` first.
struct UiMenuProvider {
    int32_t version;
    const char* name;
    void* user;
    int (*init)(void* user, void* window, void* gl_context, const HostMenuApi* api);
    int (*handle_event)(void* user, const void* event);
    int (*is_open)(void* user);
    void (*set_open)(void* user, int on);
    void (*draw)(void* user, int width, int height);
    void (*shutdown)(void* user, int reason);
};

// The host's services for the provider: a pointer-sized version (2), fourteen
// operations, the assets folder, then whether the provider was taken as the
// default because no title code registered one.
struct HostMenuApi {
    uintptr_t version;
    int (*request_pause)(int on);
    int (*netplay_active)();
    void (*get_present_settings)(PresentSettings* out);
    uint32_t (*set_present_settings)(const PresentSettings* requested);
    int (*set_feature_option)(const char* package, const char* feature, const char* option, const char* value);
    void (*request_reload_bindings)();
    void (*request_system_action)(unsigned action);
    int (*disc_count)();
    int (*current_disc)();
    const char* (*disc_path)(int n);
    int (*request_disc)(int n);
    void (*fill_host_config)(LauncherHostConfig* out);
    void (*get_launcher_settings)(LauncherSettings* out);
    uint32_t (*apply_launcher_settings)(const LauncherSettings* settings);
    const char* assets_dir;
    int32_t fallback;
};

// Exit requests of the provider.
enum MenuSystemAction : int {
    kMenuActionNone = 0,
    kMenuActionQuit = 1,
    kMenuActionFrontend = 2,
    kMenuActionRelaunch = 3,
};

// One queued feature-option change: option "" stands for the feature itself.
struct MenuFeatureChange {
    std::string package, feature, option, value;
};

// Title code registers its provider during static construction. Null clears
// it; a table whose version is not 2 is refused (0).
int set_menu_provider(const UiMenuProvider* provider);
const UiMenuProvider* menu_provider();
// The launcher's built-in provider (null until the launcher shell is built),
// and its menu drawn by the text-mode renderer (1 when drawn).
const UiMenuProvider* get_ui_menu_provider();
int ui_menu_text_image(uint32_t* pixels, int width, int height, int stride_bytes);

// Once, after the window, the GL context and the presentation settings exist.
void setup_ingame_menu(const char* argv0);
// Session teardown: hooks removed, capture and menu pause cleared, the
// provider shut down and detached, the game menu enabled again.
void ingame_menu_detach();
bool ingame_menu_attached();
const UiMenuProvider* ingame_menu_provider();
// The services table the attached provider got.
const HostMenuApi* host_menu_api();

int provider_handle_event(const void* event);
void provider_draw(int width, int height);

// Bits 0x1 renderer, 0x2 resolution or scale, 0x4 thread layout only change
// after a relaunch; 0x80000000: netplay runs and more than fullscreen changes.
uint32_t menu_relaunch_mask(const PresentSettings& requested);
uint32_t present_diff_main(const PresentSettings& a, const PresentSettings& b);
uint32_t present_diff_restart(const PresentSettings& a, const PresentSettings& b);
uint32_t present_diff_restart_res(const PresentSettings& a, const PresentSettings& b, bool skip);

// The debug server's menu status (JSON members without braces), snprintf rules.
int format_menu_provider_status(char* buffer, size_t size);

// The requests the host frame takes (each cleared as it is taken).
struct MenuPendingResults {
    bool has_present = false;
    PresentSettings present{};
    bool has_launcher = false;
    std::vector<MenuFeatureChange> features;
};
void menu_status_publish(const PresentSettings& current, bool netplay);
void menu_status_take(MenuPendingResults* out);
int menu_take_disc_request();
int menu_take_system_action();
bool menu_take_reload_bindings();
bool menu_pause_requested();
void menu_clear_pause_request();
// Whether the attached provider's menu is open.
bool ingame_menu_open();
// Opens the attached provider's menu, or closes it when open (the
// OpenLauncher hotkey as config.ini binds it).
void ingame_menu_toggle();
// The attached built-in menu as an ARGB picture for a present without
// OpenGL: 1 when drawn (the menu is open), else 0.
int ingame_menu_text_image(uint32_t* pixels, int width, int height, int stride_bytes);
// config.ini beside the executable, as the menu knows it.
const std::string& menu_config_path();

// Multi-disc callbacks for the mod services and the disc switch.
const char* current_disc_path();
int current_disc_number();
struct MenuDiscContext {
    int* disc_number;
    std::string* disc_path_a;
    std::string* disc_path_b;
    std::string settings_path;
};
void menu_insert_disc(void* context, int n, const char* path);

// The launcher's view of a memory-card file (its host's inspect_card): a
// 32-bit formatted flag, the 32-bit count of used blocks and one in-use
// byte per block (15) at bytes 8..22. 0 for a missing path or record; a
// file that does not exist gives zeros (an empty card) and 1.
int launcher_card_summary(const char* path, uint8_t* record);

// The launcher's keybinds.ini and config.ini beside the executable.
void set_launcher_ini_paths(const char* argv0);
const std::string& launcher_keybinds_ini();
const std::string& launcher_config_ini();
void launcher_set_profile_filter(int on);
int launcher_profile_filter();

// What the netplay frame tick needs of the host session: SDL's clock and
// events, the controllers, the in-game menu, the run loop's stop and the
// host's shutdown, and player 1's pad as a netplay record.
#include "host/glue/netplay_host.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/run/run_loop.h"
#include "host/controls/game_menu.h"
#include "host/neighbours.h"
#include "host/session/shutdown.h"
#include "input/host/controller.h"
#include "input/host/host_input.h"
#include "launcher/model/launcher_settings.h"
#include "modhost/presentation.h"
#include "state/plugins/title_profile.h"

namespace {

NetplayHostEvent next_event() {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        switch (e.type) {
        case SDL_QUIT: return NetplayHostEvent::quit;
        case SDL_KEYDOWN:
            if (e.key.keysym.sym == SDLK_ESCAPE) return NetplayHostEvent::escape;
            break;
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED: return NetplayHostEvent::gamepad_changed;
        default: break;
        }
    }
    return NetplayHostEvent::none;
}

bool sample_local(NetplayPadRecord* r, bool* keyboard, bool* raw_start) {
    const HostController& c = host_controller;
    *keyboard = c.kind == 1;
    if (c.kind == 0) return false;
    PadReport report{};
    if (!input_poll_player(0, &report, false, false)) return false;
    r->buttons = report.buttons;
    for (int i = 0; i < 4; i++) r->axes[i] = report.axes[i];
    r->type = static_cast<uint8_t>(report.type == 2 ? 2 : report.type == 1 ? 1 : 0);
    r->valid = 1;
    *raw_start = (report.buttons & 0x0008) == 0;
    return true;
}

int override_pad_type() {
    const HostController& c = host_controller;
    if (c.is_wheel) return 2;
    return (c.kind == 0 && input_dev_mode()) ? 1 : c.mode == 1 ? 1 : 0;
}

}  // namespace

void netplay_host_attach() {
    static NetplayHost h = netplay_host();
    h.sdl_ms = [] { return static_cast<uint32_t>(SDL_GetTicks()); };
    h.pump_events = [] {
        SDL_PumpEvents();
        SDL_FlushEvent(SDL_QUIT);
    };
    h.next_event = next_event;
    h.reopen_controllers = open_controllers;
    h.refresh_gamepads = [] { SDL_GameControllerUpdate(); };
    h.menu_open = game_menu_is_open;
    h.stop_requested = cpu_exit_requested;
    h.request_stop = cpu_request_exit;
    h.record_exit_origin = exc_set_exit_origin;
    h.exit_session = [](int status) {
        shutdown_host();
        std::exit(status);
    };
    h.sample_local = sample_local;
    h.override_pad_type = override_pad_type;
    netplay_host_install(&h);
}

// ---- Session content and the launcher's hand-off ---------------------------------

uint32_t netplay_profile_variant_for(int64_t num, int64_t den) {
    if (num < 1 || den < 1) return 0;
    if (num * 9 == den * 21) return 2;
    if (num * 9 == den * 16) return 1;
    return 0;
}

bool start_session_content(const std::string& disc_path, std::string& error) {
    if (title_profile() != nullptr) {
        // The host's offer decides the variant when it came; else this
        // machine's own display aspect.
        const uint8_t* offer = static_cast<const uint8_t*>(netplay_mod_plan_offer());
        int32_t present = 0, offer_den = 0;
        uint32_t offer_num = 0;
        if (offer != nullptr) {
            std::memcpy(&present, offer, 4);
            std::memcpy(&offer_num, offer + 4, 4);
            std::memcpy(&offer_den, offer + 8, 4);
        }
        int64_t num = offer_num, den = offer_den;
        if (present == 0) {
            uint32_t n = 4, d = 3;
            display_aspect_selected(&n, &d);
            num = n;
            den = d;
        }
        if (!title_profile_select_variant(netplay_profile_variant_for(num, den))) title_profile_select_variant(0);
        return check_title_netplay_plan(disc_path, error);
    }
    if (!netplay_content_plan_requested()) return session_plan_apply(disc_path, error);
    const uint8_t* offer = static_cast<const uint8_t*>(netplay_mod_plan_offer());
    int32_t present = 0;
    if (offer != nullptr) std::memcpy(&present, offer, 4);
    return present != 0 ? check_netplay_mod_plan(disc_path, error) : lan_mods_fingerprint(disc_path, error);
}

bool launcher_netplay_handoff_ready(const LauncherSettings& settings) {
    int32_t handed_over = 0;
    std::memcpy(&handed_over, settings.netplay_handoff, 4);
    return handed_over != 0 && netplay_launch_record_ready();
}

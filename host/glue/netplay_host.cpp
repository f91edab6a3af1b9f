// What the netplay frame tick needs of the host session: SDL's clock and
// events, the controllers, the in-game menu and its input capture, the run
// loop's stop and the host's shutdown, lockstep's vsync, the catch-up
// present, the fixed rollback hooks, and player 1's pad as a netplay record
// through the mod pad transform.
#include "host/glue/netplay_host.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/run/run_loop.h"
#include "debug/diag.h"
#include "host/controls/game_menu.h"
#include "host/controls/menu_bridge.h"
#include "host/frame/frame_present.h"
#include "host/glue/fixed_hooks.h"
#include "host/glue/host_hooks.h"
#include "host/neighbours.h"
#include "host/pad/host_pad_ops.h"
#include "host/pad/mod_pad.h"
#include "host/session/shutdown.h"
#include "host/input/controller.h"
#include "host/input/host_input.h"
#include "launcher/model/launcher_settings.h"
#include "modhost/presentation.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"
#include "state/plugins/title_profile.h"

namespace {

// One SDL event for the tick, after the in-game menu provider had its look.
NetplayHostEvent next_event() {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        if (menu_hook_handle_event(&e)) continue;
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

// Lockstep runs unsynced: the swap interval follows the lockstep flag.
void lockstep_vsync(bool lockstep) {
    present_path.lockstep = lockstep;
    gl_apply_swap_interval();
}

// The record that goes to the session passes through the mod pad transform
// as player 1's pad does offline: a transform that answers replaces its
// buttons, axes and type.
void pad_transform(NetplayPadRecord* r) {
    ModPadInput in{44, 0, r->buttons, r->axes[0], r->axes[1], r->axes[2], r->axes[3], r->type, 0, 0, 0};
    const PadPipelineOps& ops = host_pad_pipeline_ops();
    if (ops.query_extras != nullptr) ops.query_extras(ops.user, 0, &in.flags, &in.left_trigger, &in.right_trigger);
    ModPadFrame out{};
    if (mod_pad_transform_apply(0, &in, nullptr, &out) == 0) return;
    r->buttons = static_cast<uint16_t>(out.buttons);
    r->type = static_cast<uint8_t>(out.type);
    const uint32_t axes[4] = {out.lx, out.ly, out.rx, out.ry};
    for (int i = 0; i < 4; i++) r->axes[i] = static_cast<uint8_t>(axes[i]);
}

}  // namespace

void netplay_host_attach() {
    static NetplayHost h = netplay_host();
    h.monotonic_ms = [] { return static_cast<uint32_t>(pace_monotonic_ms()); };
    h.sdl_ms = [] { return static_cast<uint32_t>(SDL_GetTicks()); };
    h.pump_events = [] {
        SDL_PumpEvents();
        SDL_FlushEvent(SDL_QUIT);
    };
    h.next_event = next_event;
    h.reopen_controllers = open_controllers;
    h.refresh_gamepads = [] { SDL_GameControllerUpdate(); };
    // The game menu or the in-game menu provider's; while the provider
    // captures input this machine's record is the released pad.
    h.menu_open = [] { return game_menu_is_open() || ingame_menu_open(); };
    h.menu_input = [] { return host_menu_input_capture() != 0; };
    h.stop_requested = cpu_exit_requested;
    h.request_stop = cpu_request_exit;
    // A rollback engine's catch-up conditions, target and boot-digest
    // mismatch are the host's fixed hooks.
    h.catchup_due = [] {
        return netplay_rollback_pending() != 0 || netplay_resync_requested() != 0 ||
               (netplay_catchup_required() != 0 && netplay_behind_frontier() != 0 && netplay_catchup_suppressed() == 0);
    };
    h.catchup_present = present_catchup_frame;
    h.catchup_target = [] { return static_cast<uint32_t>(netplay_catchup_target()); };
    h.frame_period_ms = [] { return present_path.pacer_period_ms; };
    h.boot_mismatch = [] { return netplay_boot_mismatch_flag() != 0; };
    h.boot_mismatch_since = [] { return static_cast<uint32_t>(netplay_boot_mismatch_flag()); };
    h.between_passes = netplay_idle_service;
    h.set_waiting = [](bool waiting) { dbg_set_host_wait_flag(waiting ? 1 : 0); };
    h.record_exit_origin = exc_set_exit_origin;
    h.vsync_off = [] { lockstep_vsync(true); };
    h.reapply_vsync = [] { lockstep_vsync(false); };
    h.exit_session = [](int status) {
        shutdown_host();
        std::exit(status);
    };
    h.sample_local = sample_local;
    h.override_pad_type = override_pad_type;
    h.pad_transform = pad_transform;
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

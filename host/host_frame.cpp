#include "host/host_frame.h"

#include <cstdlib>
#include <vector>

#include "cdrom/drive.h"
#include "host/audio_mode.h"
#include "host/fixed_hooks.h"
#include "host/front_end_window.h"
#include "host/frame_present.h"
#include "host/host_hooks.h"
#include "host/host_state.h"
#include "host/neighbours.h"
#include "host/rumble.h"

uint64_t host_frame_counter_value = 0;
uint32_t host_frame_number = 0;

namespace {

constexpr uint32_t kFrameRingSize = 512;
FrameRingEntry frame_ring[kFrameRingSize];
uint64_t frame_ring_count = 0;
std::vector<void (*)()> frame_callbacks;
bool port2_route_active = false;

void publish_frame_number() {
    host_frame_number = static_cast<uint32_t>(host_frame_counter_value);
    if ((host_frame_number & 0x7Fu) == 0) {
        FrameRingEntry& e = frame_ring[frame_ring_count % kFrameRingSize];
        e.frame = host_frame_number;
        e.zero = 0;
        frame_ring_count++;
    }
}

}  // namespace

uint64_t host_frame_counter() { return host_frame_counter_value; }

const FrameRingEntry* host_frame_ring() { return frame_ring; }
uint64_t host_frame_ring_count() { return frame_ring_count; }

void frame_callback_register(void (*fn)()) {
    if (fn != nullptr) frame_callbacks.push_back(fn);
}

void reset_boot_counters() {
    host_frame_counter_value = 0;
    host_frame_number = 0;
    frame_ring_count = 0;
    port2_route_active = false;
}

HostFrameResult host_frame() {
    HostFrameResult result{false, false, -1};
    cpu_clear_restore_pending();
    dbg_server_poll();
    host_frame_counter_value++;
    dbg_frame_history_record();
    dbg_host_span_record(static_cast<uint32_t>(host_frame_counter_value), 0, 0);
    const int route = dbg_input_route_next();
    const int route2 = dbg_input_route_next_port2();
    result.route_pad_word = route;
    publish_frame_number();

    result.netplay_ran = netplay_active();
    if (!result.netplay_ran) {
        if (headless) {
            // No window and no pads: port 1 gets the scripted word when a
            // route runs, otherwise both ports hold every button released.
            if (route >= 0) {
                pad_set_buttons(0, static_cast<uint16_t>(route));
            } else {
                pad_set_buttons(0, 0xFFFF);
                pad_set_buttons(1, 0xFFFF);
            }
        }
        if (route2 >= 0) {
            pad_set_buttons(1, static_cast<uint16_t>(route2));
            port2_route_active = true;
        } else if (port2_route_active) {
            pad_set_buttons(1, 0xFFFF);
            port2_route_active = false;
        }
        apply_hold_pads();
    }
    if (!headless || std::getenv("PSX_RUMBLE_TRACE") != nullptr) rumble_frame();
    for (void (*fn)() : frame_callbacks) fn();
    // No turbo input, forced fast-forward, loading boost or movie-skip window
    // exists in this build: only the boot phase counts as boost.
    audio_mode_frame(false, false, bios_boot_phase_active(), false);
    // A run without a window presents nothing and never waits on the frame
    // pacer: it runs as fast as the guest allows.
    if (headless) {
        result.skipped = true;
        return result;
    }
    if (host_window_events()) {
        exc_set_exit_origin("window_close");
        cpu_request_exit();
        return result;
    }
    frame_present();
    return result;
}

void host_vblank_hook() {
    cdrom_boost_tick();  // the drive's post-load delay cap, once per frame
    const HostFrameResult frame = host_frame();
    // Without netplay the host frame has already paced itself (a headless run
    // is not paced at all). This build has no netplay library, so a session
    // never starts and the netplay tick has nothing to drive.
    if (!frame.netplay_ran) return;
    netplay_idle_service();
}

// Rewind: settings, the per-frame step, capture and load at safe points, the
// previews, and the menu strip with its input and slide animation.
#include "state/rewind/rewind.h"
#include "state/netplay/netplay_library.h"
#include "state/netplay/selfcheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "cdrom/drive/drive.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/exc/hle/hle_sched.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "gpu/ports/gpu.h"
#include "gpu/mdec/mdec.h"
#include "host/controls/host_keymap.h"
#include "state/menu/canvas.h"
#include "state/slots/requests.h"
#include "state/rewind/rewind_ring.h"
#include "state/image/savestate.h"
#include "state/slots/slots.h"
#include "state/image/state_internal.h"


namespace {

// Lets the player step back in time by keeping regular snapshots in memory. rewind_tick counts
// frames and marks a capture as due; rewind_load, at a guest safe point, takes it or carries out a
// load the menu asked for. The ring holds the images and rw.previews the matching pictures, tied
// together by the frame number used as key, so both must gain and lose the same frames. The menu
// functions change the selection and the fade, and rewind_menu_draw paints the strip from them.
// Ticks have no effect until rewind_init has succeeded.
constexpr uint32_t kPreviewPixels = kThumbWidth * kThumbHeight;
constexpr int kStripWidth = 640, kStripHeight = 176;

struct Rewind {
    // Settings and the decision.
    bool enable_setting = false;
    // -1 means not decided yet, which rewind_config settles as 0 or 1.
    int enabled = -1;
    uint32_t interval_setting = 15, interval = 15, fmv_interval = 4, depth_setting = 50, depth = 50;
    // Run state.
    bool active = false;
    uint32_t bios = 0, entry = 0;
    RewindRing* ring = nullptr;
    uint32_t slots = 0;                   // previews allocated
    std::vector<uint32_t> previews;       // slots x 128 x 96, oldest first
    std::vector<uint32_t> preview_keys;
    uint32_t preview_count = 0;
    uint32_t frame = 0;
    // Signed and wider than frame, so -1 can mean no capture yet beside any frame number.
    int64_t last_capture = -1;
    bool capture_due = false;
    bool title_blocked = false;
    bool menu_open = false;
    int selected = 0;
    bool load_requested = false;
    uint32_t requested_key = 0;
    float fade = 0;
    int fade_direction = 0;
    double fade_start = -1;
    bool held[4] = {};   // left, right, confirm, cancel
    int repeat_direction = 0;
    double next_repeat = 0;
    // True while strip already shows the current selection and previews; code that changes either
    // must clear it or the old picture stays.
    bool fresh = false;
    std::vector<uint32_t> strip;
} rw;

// Picks the nearest choice and, on a tie, the smaller one: 10 lies 2 from both 12 and 8 and gives
// 8.
uint32_t snap(uint32_t v, std::initializer_list<uint32_t> choices) {
    uint32_t best = 0, best_distance = ~0u;
    for (uint32_t c : choices) {
        const uint32_t d = v > c ? v - c : c - v;
        if (d < best_distance || (d == best_distance && c < best)) best = c, best_distance = d;
    }
    return best;
}
uint32_t snap_interval(uint32_t v) { return snap(v, {15, 12, 8, 4, 1}); }
uint32_t snap_depth(uint32_t v) { return snap(v, {200, 150, 100, 50}); }

// A decimal environment number limited to lo..hi; negative values give hi.
bool env_number(const char* name, long lo, long hi, long* out) {
    const char* v = std::getenv(name);
    if (!v || !*v) return false;
    const long n = std::strtol(v, nullptr, 10);
    *out = n < 0 ? hi : std::clamp(n, lo, hi);
    return true;
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool movie_playing() { return gpu_display_is_24bit() || mdec_active_recently(8) || cdrom_cdda_playing(); }

void release_all() {
    if (rw.ring) rewind_ring_free(rw.ring);
    rw.ring = nullptr;
    rw.previews.clear();
    rw.previews.shrink_to_fit();
    rw.preview_keys.clear();
    rw.slots = 0;
    rw.preview_count = 0;
    rw.active = false;
}

void close_menu() {
    // Fading out starts only from an open menu, so a repeated close does not restart it. The -1
    // makes the next rewind_menu_animate call supply the start time.
    if (rw.menu_open) rw.fade_direction = -1, rw.fade_start = -1;
    rw.menu_open = false;
    rw.fresh = false;
}

void set_wish() { state_update_safe_point_wish(); }

bool usable_pc(uint32_t pc) { return savestate_resume_pc_valid(pc); }

void store_preview(uint32_t key) {
    std::vector<uint32_t> pixels(kPreviewPixels);
    state_display_preview(pixels.data(), 0);
    uint32_t at = rw.preview_count;
    for (uint32_t i = 0; i < rw.preview_count; ++i)
        if (rw.preview_keys[i] == key) at = i;
    if (at == rw.preview_count) {
        // When full, the oldest picture is dropped by moving the rest down one place: with 50
        // slots, 1 to 49 become 0 to 48 and the new one goes to 49. The ring evicts its lowest
        // key, so the two lose the same frame as long as keys grow.
        if (rw.preview_count == rw.slots) {
            std::memmove(rw.previews.data(), rw.previews.data() + kPreviewPixels,
                         size_t(rw.slots - 1) * kPreviewPixels * 4);
            std::memmove(rw.preview_keys.data(), rw.preview_keys.data() + 1, size_t(rw.slots - 1) * 4);
            at = rw.slots - 1;
        } else {
            at = rw.preview_count++;
        }
        rw.selected = int(at);
    }
    std::memcpy(rw.previews.data() + size_t(at) * kPreviewPixels, pixels.data(), kPreviewPixels * 4);
    rw.preview_keys[at] = key;
    rw.fresh = false;
}

void load_requested_snapshot(CpuState* cpu, uint32_t hint) {
    const uint32_t pc = savestate_pick_resume_pc(cpu, hint);
    // The request is still set here, so an unsuitable PC means another try at the next safe point.
    // Past this line it is cleared, and a failure is not retried.
    if (!exc_safe_resume_check(pc)) return;
    rw.load_requested = false;
    close_menu();
    set_wish();
    if (!hle_scheduler_enabled()) {
        std::fprintf(stderr, "kestrelix: rewind load needs HLE scheduler\n");
        return;
    }
    size_t size = 0;
    // The image is the ring's own buffer, not a copy: it must not be freed here, and entries may
    // be dropped only after it has been loaded.
    const uint8_t* image = rewind_ring_load(rw.ring, rw.requested_key, &size);
    if (!image) return;
    uint8_t* rollback = nullptr;
    size_t rollback_size = 0;
    if (!savestate_write_snapshot(cpu, rw.bios, rw.entry, &rollback, &rollback_size)) return;
    // A failed load may have changed part of the machine, so the rollback is restored; the ring
    // and previews are still untouched.
    if (!savestate_load_image_checked(image, size, rw.bios, rw.entry, cpu, savestate_resume_pc_valid)) {
        savestate_restore_snapshot(rollback, rollback_size, rw.bios, rw.entry, cpu);
        restage_after_state_load();
        std::free(rollback);
        return;
    }
    std::free(rollback);
    const uint32_t key = rw.requested_key;
    // Frames after the restored one no longer belong to the timeline. The restored key itself
    // stays in both stores: keys 15, 30, 45 and 60 with 30 loaded leave 15 and 30.
    rewind_ring_drop_newer(rw.ring, key);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < rw.preview_count; ++i) {
        if (rw.preview_keys[i] > key) continue;
        if (kept != i) {
            std::memmove(rw.previews.data() + size_t(kept) * kPreviewPixels,
                         rw.previews.data() + size_t(i) * kPreviewPixels, kPreviewPixels * 4);
            rw.preview_keys[kept] = rw.preview_keys[i];
        }
        ++kept;
    }
    rw.preview_count = kept;
    rw.selected = std::min(rw.selected, int(kept) - 1);
    if (rw.selected < 0) rw.selected = 0;
    // Counting goes on from the restored frame, so new keys stay above the kept ones. After
    // loading 30 at an interval of 15, the next capture falls due at 45.
    rw.frame = key;
    rw.last_capture = key;
    rw.capture_due = false;
    rw.fresh = false;
    set_wish();
    sched_resync(cpu);
    exc_reset_soft();
    cdrom_post_load_boost();
    state_load_fixups();
    state_show_toast("Rewind loaded", 1200);
    if (run_loop_is_active()) cpu_resume_at(cpu->pc);
}

void capture(CpuState* cpu, uint32_t hint) {
    const uint32_t pc = savestate_pick_resume_pc(cpu, hint);
    if (!exc_safe_resume_check(pc) || !usable_pc(pc)) return;   // stays due
    CpuState copy = *cpu;
    copy.pc = pc;
    // Cleared before the attempt, so a failed capture is not repeated at every safe point.
    // last_capture then keeps its old value, and the next counted tick makes it due again.
    rw.capture_due = false;
    set_wish();
    if (!rewind_capture_snapshot(rw.ring, rw.frame, &copy, rw.bios, rw.entry)) return;
    store_preview(rw.frame);
    rw.last_capture = rw.frame;
}

}  // namespace

bool rewind_wants_safe_point() { return rw.active && (rw.load_requested || rw.capture_due); }

void rewind_set_enabled(bool on) {
    rw.enable_setting = on;
    const char* env = std::getenv("PSX_REWIND");
    // Once decided, a change applies at once unless PSX_REWIND is set, which has priority. Before
    // that, the setting waits for rewind_config.
    if (rw.enabled >= 0 && !(env && *env)) rw.enabled = on;
}

void rewind_set_interval(int frames) {
    rw.interval_setting = snap_interval(frames < 1 ? 15u : uint32_t(frames));
    if (rw.enabled >= 0) rw.interval = rw.interval_setting;
}

// A live depth change takes effect at the next start: the ring and the
// previews keep the size they were made with.
void rewind_set_depth(int count) {
    rw.depth_setting = snap_depth(count < 1 ? 50u : uint32_t(count));
    if (rw.enabled >= 0) rw.depth = rw.depth_setting;
}

bool rewind_config() {
    if (rw.enabled < 0) {
        const char* env = std::getenv("PSX_REWIND");
        rw.enabled = env && *env ? *env != '0' : rw.enable_setting;
        long n = 0;
        rw.interval = rw.interval_setting;
        if (env_number("PSX_REWIND_INTERVAL", 1, 60, &n)) rw.interval = uint32_t(n);
        // Limits come first, then the nearest supported step: an environment value of 20 ends as
        // 15, and 10 as 8. The movie interval is limited but not snapped.
        rw.interval = snap_interval(rw.interval);
        rw.fmv_interval = 4;
        if (env_number("PSX_REWIND_FMV_INTERVAL", 1, 16, &n)) rw.fmv_interval = uint32_t(n);
        rw.depth = rw.depth_setting;
        if (env_number("PSX_REWIND_DEPTH", 4, 200, &n)) rw.depth = uint32_t(n);
        rw.depth = snap_depth(rw.depth);
    }
    return rw.enabled == 1;
}

void rewind_reread_env() { rw.enabled = -1; }
uint32_t rewind_interval() { return rw.interval; }
uint32_t rewind_fmv_interval() { return rw.fmv_interval; }
uint32_t rewind_depth() { return rw.depth; }

void rewind_init(uint32_t bios, uint32_t entry) {
    if (!rewind_config()) return;
    release_all();
    rw.bios = bios;
    rw.entry = entry;
    rw.ring = rewind_ring_create(rw.depth);
    bool ok = rw.ring != nullptr;
    if (ok) {
        // Running out of memory for the previews turns rewind off instead of ending the program.
        try {
            rw.previews.assign(size_t(rw.depth) * kPreviewPixels, 0);
            rw.preview_keys.assign(rw.depth, 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        release_all();
        rw.enabled = 0;
        std::fprintf(stderr, "kestrelix: rewind alloc failed — disabled\n");
        return;
    }
    rw.slots = rw.depth;
    rw.active = true;
    rw.frame = 0;
    rw.last_capture = -1;
    rw.preview_count = 0;
    rw.capture_due = rw.load_requested = false;
    // At the defaults the time shown is 50 * 15 / 60, or 12.5 seconds.
    std::fprintf(stderr, "kestrelix: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", rw.interval,
                 rw.fmv_interval, rw.depth, rw.depth * rw.interval / 60.0);
}

void rewind_shutdown() {
    release_all();
    rw.capture_due = rw.load_requested = false;
    rw.menu_open = false;
    rw.fade = 0;
    rw.fade_direction = 0;
    rw.frame = 0;
    rw.last_capture = -1;
    rw.selected = 0;
    set_wish();
}

// The preview arrays and the ring's table stay allocated for reuse. frame runs on, but
// last_capture at -1 makes the next counted tick ask for a capture.
int rewind_clear() {
    const int had = int(rw.preview_count);
    if (rw.ring) rewind_ring_clear(rw.ring);
    rw.preview_count = 0;
    rw.selected = 0;
    rw.load_requested = false;
    rw.capture_due = false;
    rw.last_capture = -1;
    rw.fresh = false;
    set_wish();
    return had;
}

bool rewind_enabled() { return rw.enabled == 1 && rw.active; }
bool rewind_menu_open() { return rw.menu_open; }
uint32_t rewind_snap_count() { return rw.preview_count; }
uint32_t rewind_frame() { return rw.frame; }
bool rewind_title_blocked() { return rw.title_blocked; }

bool rewind_set_title_blocked(bool on) {
    rw.title_blocked = on;
    if (on) {
        rw.capture_due = false;
        close_menu();
        set_wish();
    }
    return true;
}

void rewind_tick() {
    // Frames spent in the menu, in netplay or while blocked are not counted, so keys and intervals
    // measure normal play.
    if (!rewind_enabled() || rw.menu_open || netplay_active() || rw.title_blocked) return;
    rw.frame += 1;
    // Movies can only shorten the gap: 15 becomes 4, while an interval of 1 stays 1.
    const uint32_t every = movie_playing() ? std::min(rw.interval, rw.fmv_interval) : rw.interval;
    if (rw.last_capture < 0 || int64_t(rw.frame) - rw.last_capture >= int64_t(every)) {
        rw.capture_due = true;
        set_wish();
    }
}

void rewind_load(CpuState* cpu, uint32_t hint) {
    // The core's safe point ends here: the netplay library and the rollback
    // self-check take their turn after a queued save or load and before
    // rewind, in that order.
    netplay_on_safe_point(cpu, hint);
    selfcheck_snap_save(cpu, hint);
    if (!rw.active) return;
    if (rw.load_requested) {
        load_requested_snapshot(cpu, hint);
        return;
    }
    // The conditions are tested again because they may have changed since the tick that set
    // capture_due. A capture held up by the menu stays due until it closes.
    if (rw.capture_due && !rw.menu_open && !netplay_active() && !rw.title_blocked) capture(cpu, hint);
}

void rewind_menu_toggle() {
    if (!rewind_enabled()) {
        // The on-screen font draws ASCII, 16 pixels a character in a 640-wide
        // picture: the line fits it and names where rewind is turned on.
        state_show_toast("Rewind is off - enable it in Settings", 1800);
        return;
    }
    if (netplay_active()) {
        state_show_toast("Rewind off during netplay", 1500);
        return;
    }
    if (rw.title_blocked) {
        state_show_toast("Rewind is off in this mode", 1500);
        return;
    }
    if (rw.menu_open) {
        close_menu();
        return;
    }
    rw.menu_open = true;
    rw.fade_direction = 1;
    rw.fade_start = -1;
    // The press that opened the menu is not taken as input.
    for (bool& h : rw.held) h = true;
    rw.repeat_direction = 0;
    rw.selected = rw.preview_count ? int(rw.preview_count) - 1 : 0;
    rw.fresh = false;
    state_show_toast(rw.preview_count ? "Rewind" : "Rewind (no snaps yet)", 1200);
}

bool rewind_menu_cancel() {
    if (!rw.menu_open) return false;
    close_menu();
    return true;
}

bool rewind_menu_commit() {
    if (!rw.menu_open || rw.preview_count == 0) return false;
    rw.load_requested = true;
    rw.requested_key = rw.preview_keys[rw.selected];
    close_menu();
    set_wish();
    return true;
}

void rewind_menu_step(int delta) {
    if (rw.preview_count == 0) return;
    const int to = std::clamp(rw.selected + delta, 0, int(rw.preview_count) - 1);
    if (to != rw.selected) rw.selected = to, rw.fresh = false;
}

int rewind_menu_selected() { return rw.selected; }

void rewind_menu_input_at(bool left, bool right, bool confirm, bool cancel, double now) {
    // Presses are found against the previous call, so this must come before held is updated. held
    // is kept up to date with the menu closed too.
    const bool pressed[4] = {left && !rw.held[0], right && !rw.held[1], confirm && !rw.held[2], cancel && !rw.held[3]};
    rw.held[0] = left, rw.held[1] = right, rw.held[2] = confirm, rw.held[3] = cancel;
    if (!rw.menu_open) return;
    if (pressed[3]) {
        close_menu();
        return;
    }
    if (pressed[2]) {
        rewind_menu_commit();
        return;
    }
    if (pressed[0] || pressed[1]) {
        rw.repeat_direction = pressed[0] ? -1 : 1;
        rewind_menu_step(rw.repeat_direction);
        // A held direction repeats after 280 ms and then every 70 ms at most: pressed at 1000, it
        // can step again at 1280 and 1350.
        rw.next_repeat = now + 280;
        return;
    }
    const bool holding = (rw.repeat_direction < 0 && left) || (rw.repeat_direction > 0 && right);
    if (!left && !right) rw.repeat_direction = 0;
    if (holding && now >= rw.next_repeat) {
        rewind_menu_step(rw.repeat_direction);
        rw.next_repeat = now + 70;
    }
}

void rewind_menu_input(bool left, bool right, bool confirm, bool cancel, void*) {
    rewind_menu_input_at(left, right, confirm, cancel, now_ms());
}

void rewind_menu_animate(double now) {
    if (rw.fade_direction == 0) return;
    // Times must not be negative, because a fade_start below 0 means the fade has yet to begin.
    if (rw.fade_start < 0) rw.fade_start = now;
    const float t = float(std::min((now - rw.fade_start) / 180.0, 1.0));
    const float u = 1 - t;
    // Both directions move quickly first and ease out over 180 ms: at 90 ms, t is 0.5 and fade is
    // 0.75 when opening, 0.25 when closing.
    rw.fade = rw.fade_direction > 0 ? 1 - u * u : u * u;
    if (rw.fade_direction > 0 && rw.fade >= 0.999f) rw.fade = 1, rw.fade_direction = 0;
    if (rw.fade_direction < 0 && rw.fade <= 0.001f) rw.fade = 0, rw.fade_direction = 0;
}

bool rewind_menu_fade(float* fade) {
    if (fade) *fade = rw.fade;
    return rw.fade_direction != 0 || rw.fade > 0.01f || rw.menu_open;
}

float rewind_menu_alpha() { return rw.fade; }

const uint32_t* rewind_menu_draw(int* stride, int* height) {
    if (rw.fade <= 0.01f) {
        if (stride) *stride = 0;
        if (height) *height = 0;
        return nullptr;
    }
    if (stride) *stride = kStripWidth;
    if (height) *height = kStripHeight;
    // An unchanged strip is returned as painted before; the pointer is to rw.strip, whose contents
    // the next repaint overwrites.
    if (rw.fresh) return rw.strip.data();
    rw.strip.assign(size_t(kStripWidth) * kStripHeight, 0xE0101218u);
    Canvas c{rw.strip.data(), kStripWidth, kStripHeight};
    c.text(12, 8, "REWIND", 0xFFFFD24Du);
    char line[96];
    if (rw.preview_count) {
        std::snprintf(line, sizeof line, "%d / %u   F%u", rw.selected + 1, rw.preview_count, rw.preview_keys[rw.selected]);
        c.text(120, 8, line, 0xFFE8E8E8u);
    } else {
        c.text(120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
    }
    c.disc(20, 163, 7, 0xFFD7DCE6u);
    c.text(36, 159, "SEEK", 0xFFE2E5EBu);
    c.disc(124, 163, 7, 0xFF5FA8FFu);
    c.text(140, 159, "LOAD", 0xFFE2E5EBu);
    c.disc(224, 163, 7, 0xFFFF6B6Bu);
    c.text(240, 159, "CLOSE", 0xFFE2E5EBu);
    char binding[64];
    const char* key = host_keymap_format_binding(kKeyRewind, binding, sizeof binding);
    std::snprintf(line, sizeof line, "%s MENU", key && *key ? key : "F8");
    c.text(512, 159, line, 0xFFAAAAAAu);
    for (uint32_t i = 0; i < rw.preview_count; ++i) {
        const int d = int(i) - rw.selected;
        // The selected picture is 120 wide at 260 to 380, centred in 640. Neighbours are 96 wide
        // and 106 apart: d = -1 covers 154 to 250 and d = 1 covers 390 to 486, leaving 10 pixels
        // either side. Distant entries get positions outside the strip, such as -164 for d = -4,
        // so Canvas has to cope with them.
        const int x = d * 106 + (d <= 0 ? 260 : 284);
        const uint32_t* pic = rw.previews.data() + size_t(i) * kPreviewPixels;
        if (d == 0) {
            c.fill(x - 3, 17, 126, 96, 0xFFFFD24Du);
            c.picture(x, 20, 120, 90, pic);
        } else {
            c.outline(x - 1, 27, 98, 74, 1, 0xFF3A3A3Au);
            c.picture(x, 28, 96, 72, pic);
        }
    }
    rw.fresh = true;
    return rw.strip.data();
}

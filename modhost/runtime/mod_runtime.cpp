// The mod session's arming, activation and per-frame calls.
#include "modhost/runtime/mod_runtime.h"

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/image/access/disc_feed.h"
#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/run/dispatch/overrides.h"
#include "core/run/game_entry.h"
#include "gte/neighbours.h"
#include "gte/widescreen/widescreen.h"
#include "hdtex/session/session.h"
#include "host/glue/host_hooks.h"
#include "modhost/diag/mod_commands.h"
#include "modhost/gpu/gpu_link.h"
#include "modhost/hooks/guest_hooks.h"
#include "modhost/hooks/mod_context.h"
#include "modhost/hooks/session_view.h"
#include "modhost/plan/guest_plan.h"
#include "modhost/registry/feature_registry.h"
#include "mods/startup/launch_timing.h"
#include "sound/spu/spu.h"
#include "state/neighbours.h"
#include "state/plan/session_plan.h"

namespace {

// Remembers the guest function overrides that plugins ask for and turns those of admitted plugins
// into live registrations at each session start. arm_mod_session() first tears down the hooks of
// the previous session, then arms the overrides, runs the activations, and last builds the hook
// tables and the audio observer list. The observer list, the frame callback and the armed
// overrides hold raw pointers to the session view's plugin records, so
// mod_runtime_forget_plugins() has to run before those records go away. Plugin callbacks run
// inside a ModContextScope that names their plugin.
struct FunctionOverrideRequest {
    std::string name, plugin_id;
    uint32_t guest_address;
    ModOverrideFunction replacement;
    uint32_t expected_words[4];
    uint32_t expected_count;
    int32_t cycles;
    bool armed;
};

// A function-local static is built on first use, so a registration made while another file's
// globals are still being initialised finds a constructed list.
std::vector<FunctionOverrideRequest>& requests() {
    static std::vector<FunctionOverrideRequest> list;
    return list;
}

struct AudioObserverEntry {
    FeatureAudioObserver observer;
    const RuntimePlugin* plugin;
};
std::vector<AudioObserverEntry> audio_observers;

ModFrameCallback frame_callback = nullptr;
const RuntimePlugin* frame_plugin = nullptr;
std::string arming_error;
// Unlike arming_error, which each session start clears, this text stays until a later arming
// failure replaces it.
std::string last_error;
// True only while arm_mod_session() runs the activations; set_mod_frame_callback() accepts a
// non-null callback in no other period.
bool activation_open = false;

bool committed() { return mod_session_view().committed; }
bool own_view() { return mod_session_view().own_view; }

// The requests stay listed, so the next session start can arm them again.
void unarm_all() {
    override_compact();
    for (FunctionOverrideRequest& r : requests()) r.armed = false;
    set_mod_override_entries({});
}

// All or nothing: the first failure drops the session's commit, undoes what was armed and returns
// false. A request whose plugin is not in the view is skipped and is no failure. With an own view
// the error is fixed at 2, so one matching request is enough to fail the arming.
bool arm_overrides() {
    const ModSessionView& view = mod_session_view();
    std::vector<uint32_t> armed;
    for (FunctionOverrideRequest& r : requests()) {
        const RuntimePlugin* plugin = nullptr;
        for (const RuntimePlugin& p : view.plugins)
            if (p.plugin_id == r.plugin_id) {
                plugin = &p;
                break;
            }
        if (plugin == nullptr) continue;
        // Own view: nothing a plugin does may change the shared simulation.
        const int error = own_view() ? 2
                                     : override_register_wrapped(
                                           r.name.c_str(), r.guest_address, r.replacement,
                                           r.expected_count ? r.expected_words : nullptr, r.expected_count, r.cycles,
                                           call_mod_callback, const_cast<RuntimePlugin*>(plugin));
        if (error == 0) {
            r.armed = true;
            // The mask removes the segment bits, so 0x80012340 and 0xA0012340 are both listed as
            // 0x00012340.
            armed.push_back(r.guest_address & 0x1FFFFFFFu);
            continue;
        }
        arming_error = "Cannot arm function override " + r.name + " (registration error " + std::to_string(error) + ")";
        last_error = arming_error;
        mod_session_drop_commit();
        unarm_all();
        reset_mod_runtime_state();
        return false;
    }
    set_mod_override_entries(std::move(armed));
    return true;
}

}  // namespace

extern "C" {

int register_function_override(const char* name, uint32_t address, ModOverrideFunction replacement,
                               const uint32_t* expected_words, uint32_t expected_count, int32_t cycles) {
    // The address must be word aligned and non-zero after masking, so 0x80000000 is refused. At
    // most four expected words fit the request, and -1 is the lowest cycle value accepted.
    if (name == nullptr || name[0] == '\0' || (address & 0x1FFFFFFFu) == 0 || (address & 3) != 0 ||
        replacement == nullptr || expected_count >= 5 || (expected_count != 0 && expected_words == nullptr) ||
        cycles < -1)
        return 0;
    const std::string full(name);
    const size_t colon = full.find(':');
    // Without a colon, find() gives npos and substr() takes the whole name. "abc:x" yields "abc",
    // while ":x" and "abc:" are refused just below.
    const std::string plugin_id = full.substr(0, colon);
    if (plugin_id.empty() || (colon != std::string::npos && colon + 1 == full.size())) return 0;
    // Only the same name at the same address is a duplicate; one name may cover several addresses.
    for (const FunctionOverrideRequest& r : requests())
        if (r.name == full && r.guest_address == address) return 0;
    FunctionOverrideRequest r{full, plugin_id, address, replacement, {}, expected_count, cycles, false};
    // The words are copied, so the caller's array need not outlive this call.
    for (uint32_t i = 0; i < expected_count; ++i) r.expected_words[i] = expected_words[i];
    requests().push_back(std::move(r));
    mark_function_overrides(plugin_id);
    return 1;
}

// Null clears the callback at any time. Other values are ignored without a report unless an
// activation is running in a committed, shared, offline session; the last plugin to set one wins.
void set_mod_frame_callback(ModFrameCallback callback) {
    if (callback == nullptr) {
        frame_callback = nullptr;
        frame_plugin = nullptr;
        return;
    }
    if (!activation_open || current_mod_plugin() == nullptr || !committed() || own_view() || netplay_active()) return;
    frame_callback = callback;
    frame_plugin = current_mod_plugin();
}
}

void arm_mod_session() {
    // The whole arming is one launch timing record, completed unless an
    // override cannot be armed.
    KestrelixV4::LaunchTimingScope timing(KestrelixV4::kStagePluginActivation);
    host_set_present_overlay_callback(nullptr, nullptr);
    run_feature_resets();
    arming_error.clear();
    unarm_all();
    frame_callback = nullptr;
    frame_plugin = nullptr;
    geomcap_unhook_all();
    ws_set_mod_callback(nullptr);
    bus_clear_ram_8mb_request();
    clear_guest_address_hooks();
    hdtex_session_close();
    // With no committed plan the session start ends here, after the teardown, and still counts as
    // a success.
    if (!committed()) {
        reset_mod_runtime_state();
        timing.set_ok();
        return;
    }
    DiscSectorFeed& feed = disc_sector_feed();
    feed.appended_runs.clear();
    feed.patches.clear();
    feed.override_tracks.clear();
    feed.owned_sectors.clear();
    if (!arm_overrides()) return;
    override_refresh_dispatch();

    activation_open = true;
    // Closes the window if an activation throws. The normal path closes it by hand below, because
    // this object lives until the function returns.
    struct Close {
        ~Close() { activation_open = false; }
    } close;
    for (const RuntimePlugin& p : mod_session_view().plugins) {
        KestrelixV4::LaunchTimingScope callback_timing(KestrelixV4::kStagePluginCallback, p.package_id.c_str(),
                                                       p.feature_id.c_str());
        ModContextScope scope(&p, nullptr);
        run_feature_activation(p.plugin_id);
        callback_timing.set_ok();
    }
    activation_open = false;

    reset_mod_runtime_state();
    timing.set_ok();
    // The commit is checked again after the activations; without it no hook table or observer is
    // built.
    if (!committed()) return;
    build_mod_hook_tables();
    for (const RuntimePlugin& p : mod_session_view().plugins)
        if (FeatureAudioObserver o = feature_audio_observer(p.plugin_id)) audio_observers.push_back({o, &p});
    if (!audio_observers.empty()) spu_set_sample_observer(dispatch_audio_observers);
}

namespace {

// A vanilla netplay session drops what the earlier plan's plugins left.
void clear_runtime_for_vanilla() {
    reset_mod_runtime_state();
    DiscSectorFeed& feed = disc_sector_feed();
    feed.appended_runs.clear();
    feed.patches.clear();
    feed.override_tracks.clear();
    feed.owned_sectors.clear();
    clear_guest_address_hooks();
    set_guest_plan_view(GuestPlanView{});
    override_compact();
}

// The comma expression exists for its side effect: it registers the reset during static
// initialisation, and the constant only receives the value.
const bool vanilla_reset_registered = (session_plan_set_runtime_reset(clear_runtime_for_vanilla), true);

}  // namespace

// Hook tables and the audio observers the SPU calls.
void reset_mod_runtime_state() {
    // Detached before the list is emptied, so the SPU is not left calling into a list that is
    // being cleared.
    spu_set_sample_observer(nullptr);
    audio_observers.clear();
    reset_mod_hook_tables();
}

const char* mod_arming_error() { return arming_error.empty() ? nullptr : arming_error.c_str(); }
const char* mod_runtime_last_error() { return last_error.c_str(); }

void run_plugin_vblank_callbacks() {
    // The counter advances on every call, even when no plugin may run.
    advance_mod_frame_counter();
    if (!committed() || own_view()) return;
    for (const RuntimePlugin& p : mod_session_view().plugins) {
        ModContextScope scope(&p, nullptr);
        run_feature_vblank(p.plugin_id);
    }
}

// The GPU's VBlank.
void mod_vblank_dispatch() { run_plugin_vblank_callbacks(); }

// *request is zeroed before the other checks, so a refused call reads as "no disc asked for" and
// not as a stale request.
int run_mod_frame_callback(int* request) {
    if (request == nullptr) return 0;
    *request = 0;
    if (frame_callback == nullptr || !committed() || own_view() || netplay_active() || !dispatch_game_entry_reached())
        return 0;
    ModContextScope scope(frame_plugin, nullptr);
    return frame_callback(request);
}

int mod_requested_disc(int* valid) {
    int request = 0;
    const int disc = run_mod_frame_callback(&request);
    if (valid != nullptr) *valid = request;
    return disc;
}

// Runs with an own view too, unlike the VBlank and frame callbacks.
void run_plugin_restore_callbacks() {
    if (!committed()) return;
    for (const RuntimePlugin& p : mod_session_view().plugins) {
        ModContextScope scope(&p, nullptr);
        run_feature_restore(p.plugin_id);
    }
}

bool game_entry_reached() { return dispatch_game_entry_reached(); }

// Any non-zero result becomes 1. The plugin pointer is the one arm_overrides() registered, and the
// context also receives the CPU state.
int call_mod_callback(CpuState* cpu, int (*replacement)(CpuState*), void* plugin) {
    ModContextScope scope(static_cast<const RuntimePlugin*>(plugin), cpu);
    return replacement(cpu) != 0 ? 1 : 0;
}

void dispatch_audio_observers(const int16_t* frames, uint32_t count) {
    for (const AudioObserverEntry& e : audio_observers) {
        ModContextScope scope(e.plugin, nullptr);
        e.observer(frames, count);
    }
}

void mod_runtime_forget_plugins() {
    unarm_all();
    spu_set_sample_observer(nullptr);
    audio_observers.clear();
    frame_callback = nullptr;
    frame_plugin = nullptr;
}

void mod_runtime_forget_overrides() {
    // Unarmed first, while the requests still exist to have their flags reset.
    unarm_all();
    requests().clear();
}

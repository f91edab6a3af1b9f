// What the machine asks of the session running it: is a netplay session or
// the rollback self-check running, is a past frame being re-simulated, is the
// mod session's disc plan feeding the drive. The session layer (state/)
// registers its answers; a flag nobody registered answers "no" (and the tick
// 0), which is the machine running on its own, without netplay or mods.
//
// Each flag is one pointer test and, once registered, one call: the same
// price as the direct call it replaces.
#pragma once

#include <cstdint>

struct SessionFlagHooks {
    bool (*netplay_active)();            // a netplay session runs
    bool (*netplay_resimulating)();      // netplay re-simulates past frames
    bool (*netplay_cd_trace_enabled)();  // netplay asked for the drive's command trace
    uint32_t (*netplay_sim_tick)();      // netplay's simulation tick
    bool (*selfcheck_active)();          // the rollback self-check runs
    bool (*selfcheck_resimulating)();    // the self-check re-simulates a frame
    bool (*selfcheck_in_window)();       // a self-check window is open
    bool (*disc_plan_armed)();           // the mod session's disc plan feeds the drive
};

// Written only by the registering layer, at start-up or when its feature
// turns on; read by the machine.
extern SessionFlagHooks session_flag_hooks;

inline bool session_netplay_active() {
    return session_flag_hooks.netplay_active != nullptr && session_flag_hooks.netplay_active();
}
inline bool session_netplay_resimulating() {
    return session_flag_hooks.netplay_resimulating != nullptr && session_flag_hooks.netplay_resimulating();
}
inline bool session_netplay_cd_trace_enabled() {
    return session_flag_hooks.netplay_cd_trace_enabled != nullptr && session_flag_hooks.netplay_cd_trace_enabled();
}
inline uint32_t session_netplay_sim_tick() {
    return session_flag_hooks.netplay_sim_tick != nullptr ? session_flag_hooks.netplay_sim_tick() : 0;
}
inline bool session_selfcheck_active() {
    return session_flag_hooks.selfcheck_active != nullptr && session_flag_hooks.selfcheck_active();
}
inline bool session_selfcheck_resimulating() {
    return session_flag_hooks.selfcheck_resimulating != nullptr && session_flag_hooks.selfcheck_resimulating();
}
inline bool session_selfcheck_in_window() {
    return session_flag_hooks.selfcheck_in_window != nullptr && session_flag_hooks.selfcheck_in_window();
}
inline bool session_disc_plan_armed() {
    return session_flag_hooks.disc_plan_armed != nullptr && session_flag_hooks.disc_plan_armed();
}

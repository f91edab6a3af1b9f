// The running mod session: arming native function overrides, activating the
// admitted plugins, and calling them on each VBlank, host frame, save-state
// restore and block of SPU output. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct CpuState;
struct RuntimePlugin;

using ModOverrideFunction = int (*)(CpuState* cpu);
using ModFrameCallback = int (*)(int* request);

extern "C" {
// 1 registered, 0 refused. The name is a plugin id, optionally followed by a
// colon and a suffix; the override is armed at each session start that admits
// that plugin.
int register_function_override(const char* name, uint32_t address, ModOverrideFunction replacement,
                               const uint32_t* expected_words, uint32_t expected_count, int32_t cycles);
void set_mod_frame_callback(ModFrameCallback callback);
}

// Session start, after the host reset its enhancement resources: resets every
// plugin, arms the overrides of the admitted ones, runs their activations and
// rebuilds the hook tables. Reads the session view (modhost/hooks/session_view.h).
void arm_mod_session();
// Empties the per-session hook state: the SPU's sample observer and the
// audio observers, the function-entry, call-target and site tables (the
// game filters stay counted).
void reset_mod_runtime_state();
// The arming failure of the last session start, or null.
const char* mod_arming_error();
// The text the launcher's catalog interface reports as its last error.
const char* mod_runtime_last_error();

void run_plugin_vblank_callbacks();
// Once per host frame: the requested disc number; *request says whether one is asked for.
int run_mod_frame_callback(int* request);
// The disc a mod or feature asks for this frame; *valid says whether it asks.
int mod_requested_disc(int* valid);
void run_plugin_restore_callbacks();
bool game_entry_reached();

// The dispatchers' first hook (modhost/runtime/mod_override_entry.cpp): 1
// when an armed mod override took the call at this guest address (the
// replacement ran and pc is ra), else 0. The flag is non-zero while the
// session armed any; BIOS modules read it before they ask.
int mod_override_at_entry(CpuState* cpu, uint32_t address);
extern uint32_t mod_override_armed;
// The physical addresses of the overrides armed for the session.
void set_mod_override_entries(std::vector<uint32_t> physical_addresses);

// The trampoline the override table calls with an armed override.
int call_mod_callback(CpuState* cpu, int (*replacement)(CpuState*), void* plugin);
// The SPU's sample observer while an admitted plugin observes audio.
void dispatch_audio_observers(const int16_t* frames, uint32_t count);

// Drops everything that points at the session view's plugin records: the
// armed overrides, the audio observers (and the SPU's observer) and the
// frame callback.
void mod_runtime_forget_plugins();

// Test support: forget every override request.
void mod_runtime_forget_overrides();

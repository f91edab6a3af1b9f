// Native overlay code (modules/overlay/): functions of a game's overlays
// compiled to host code, their shadow comparison against the interpreter and
// the capture of overlay loads. The machine tells that layer about guest
// writes, loads and run-loop re-entries and asks it whether an address has
// native code to run. The modules layer registers these at start-up; with
// nothing registered there is no native overlay code: nothing runs
// natively, no address is an entry point, notes go nowhere.
#pragma once

#include <cstdint>

struct CpuState;

struct NativeOverlayHooks {
    int (*call_native_with_shadow)(CpuState* cpu, uint32_t pc);  // 1: native code at pc ran
    int (*call_native_logged)(CpuState* cpu, uint32_t pc);       // the same, at interpreted call sites
    bool (*native_started)();                                    // native overlay code was set up
    int (*native_exec_enabled)();                                // and may run
    bool (*has_entry_bit)(uint32_t phys);                        // a native entry point starts here
    uint32_t (*last_crc)();                                      // CRC of the last validation
    void (*bump_write_epoch)();                                  // a guest store hit an overlay page
    void (*note_guest_write)(uint32_t address, uint32_t size);   // ... at this address
    void (*on_run_loop_reentry)();                               // a jump went back into the run loop
    int (*shadow_request_abort)();                               // end a shadow run at the next chance
    bool (*in_shadow)();                                         // a shadow run is in progress
    void (*capture_preserve_before_overwrite)(uint32_t address, uint32_t length);
    void (*capture_note_overlay_load)(uint32_t address, uint32_t length, const uint8_t* bytes);
};

extern NativeOverlayHooks native_overlay_hooks;

inline int native_overlay_call(CpuState* cpu, uint32_t pc) {
    return native_overlay_hooks.call_native_with_shadow != nullptr ? native_overlay_hooks.call_native_with_shadow(cpu, pc)
                                                                   : 0;
}
inline int native_overlay_call_logged(CpuState* cpu, uint32_t pc) {
    return native_overlay_hooks.call_native_logged != nullptr ? native_overlay_hooks.call_native_logged(cpu, pc) : 0;
}
inline bool native_overlay_started() {
    return native_overlay_hooks.native_started != nullptr && native_overlay_hooks.native_started();
}
inline int native_overlay_exec_enabled() {
    return native_overlay_hooks.native_exec_enabled != nullptr ? native_overlay_hooks.native_exec_enabled() : 0;
}
inline bool native_overlay_entry_bit(uint32_t phys) {
    return native_overlay_hooks.has_entry_bit != nullptr && native_overlay_hooks.has_entry_bit(phys);
}
inline uint32_t native_overlay_last_crc() {
    return native_overlay_hooks.last_crc != nullptr ? native_overlay_hooks.last_crc() : 0;
}
inline void native_overlay_bump_write_epoch() {
    if (native_overlay_hooks.bump_write_epoch != nullptr) native_overlay_hooks.bump_write_epoch();
}
inline void native_overlay_note_write(uint32_t address, uint32_t size) {
    if (native_overlay_hooks.note_guest_write != nullptr) native_overlay_hooks.note_guest_write(address, size);
}
inline void native_overlay_run_loop_reentry() {
    if (native_overlay_hooks.on_run_loop_reentry != nullptr) native_overlay_hooks.on_run_loop_reentry();
}
inline int native_overlay_shadow_request_abort() {
    return native_overlay_hooks.shadow_request_abort != nullptr ? native_overlay_hooks.shadow_request_abort() : 0;
}
inline bool native_overlay_in_shadow() {
    return native_overlay_hooks.in_shadow != nullptr && native_overlay_hooks.in_shadow();
}
inline void native_overlay_capture_preserve(uint32_t address, uint32_t length) {
    if (native_overlay_hooks.capture_preserve_before_overwrite != nullptr)
        native_overlay_hooks.capture_preserve_before_overwrite(address, length);
}
inline void native_overlay_capture_load(uint32_t address, uint32_t length, const uint8_t* bytes) {
    if (native_overlay_hooks.capture_note_overlay_load != nullptr)
        native_overlay_hooks.capture_note_overlay_load(address, length, bytes);
}

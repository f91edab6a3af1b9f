// The debugger and diagnostics (debug/) as the machine reaches them: the
// event, device-trace and GPU timeline rings, the I/O and store taps, the
// debug server's poll, the run report and the fatal halt. The debug layer
// registers its functions at start-up; with nothing registered the rings
// record nothing, the taps and the poll do nothing, and a fatal halt prints
// its reason and ends the process with status 1 (what the program does with
// no debug server listening).
//
// The two words the hot paths test stay plain flags the debug layer sets:
// with dbg_mmio_taps_armed clear a device access costs one predictable
// branch, and dbg_trace_freeze is read and written by both sides.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

extern bool dbg_mmio_taps_armed;  // the I/O taps run on every device access while set
extern bool dbg_trace_freeze;     // trace freeze flag shared with the debugger

struct DebugHooks {
    void (*fatal_halt)(const char* text);  // never returns
    void (*run_report_write)(const char* reason);
    bool (*report_file_path)(const char* name, char* out, size_t size);  // the name in the report folder
    void (*mmio_read_tap)(uint32_t address, uint32_t value, uint32_t width);
    void (*mmio_write_tap)(uint32_t address, uint32_t value, uint32_t width);
    void (*parity_store)(uint32_t address, uint32_t width, uint32_t store_pc);
    bool (*parity_enabled)();
    void (*parity_record)(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                          uint32_t (*read)(uint32_t), CpuState* cpu);
    void (*card_write_watch_store)(uint32_t address, uint32_t value, uint32_t width);
    void (*event_record)(uint32_t kind, uint32_t detail, uint32_t aux);
    void (*devtrace_record)(uint32_t source_line, uint32_t detail);
    uint64_t (*gpu_timeline_record)(uint32_t kind, uint32_t value1, uint32_t value2);
    void (*insn_freeze_note)(uint32_t phys);
    void (*unknown_dispatch_record)(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
    void (*server_poll)();
    bool (*server_polls_wanted)();
    void (*dispatch_miss_tap)();
};

extern DebugHooks debug_hooks;

[[noreturn]] void machine_fatal_halt(const char* text);

inline void machine_run_report(const char* reason) {
    if (debug_hooks.run_report_write != nullptr) debug_hooks.run_report_write(reason);
}
// With no debug layer a report file goes to the current folder, by its name.
bool machine_report_file_path(const char* name, char* out, size_t size);
inline void machine_mmio_read_tap(uint32_t address, uint32_t value, uint32_t width) {
    if (debug_hooks.mmio_read_tap != nullptr) debug_hooks.mmio_read_tap(address, value, width);
}
inline void machine_mmio_write_tap(uint32_t address, uint32_t value, uint32_t width) {
    if (debug_hooks.mmio_write_tap != nullptr) debug_hooks.mmio_write_tap(address, value, width);
}
inline void machine_parity_store(uint32_t address, uint32_t width, uint32_t store_pc) {
    if (debug_hooks.parity_store != nullptr) debug_hooks.parity_store(address, width, store_pc);
}
inline bool machine_parity_enabled() { return debug_hooks.parity_enabled != nullptr && debug_hooks.parity_enabled(); }
inline void machine_parity_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                                  uint32_t (*read)(uint32_t), CpuState* cpu) {
    if (debug_hooks.parity_record != nullptr) debug_hooks.parity_record(kind, pc, ra, sp, value, read, cpu);
}
inline void machine_card_write_watch(uint32_t address, uint32_t value, uint32_t width) {
    if (debug_hooks.card_write_watch_store != nullptr) debug_hooks.card_write_watch_store(address, value, width);
}
inline void machine_event_record(uint32_t kind, uint32_t detail, uint32_t aux) {
    if (debug_hooks.event_record != nullptr) debug_hooks.event_record(kind, detail, aux);
}
inline void machine_devtrace_record(uint32_t source_line, uint32_t detail) {
    if (debug_hooks.devtrace_record != nullptr) debug_hooks.devtrace_record(source_line, detail);
}
inline uint64_t machine_gpu_timeline_record(uint32_t kind, uint32_t value1, uint32_t value2) {
    return debug_hooks.gpu_timeline_record != nullptr ? debug_hooks.gpu_timeline_record(kind, value1, value2) : 0;
}
inline void machine_insn_freeze_note(uint32_t phys) {
    if (debug_hooks.insn_freeze_note != nullptr) debug_hooks.insn_freeze_note(phys);
}
inline void machine_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    if (debug_hooks.unknown_dispatch_record != nullptr) debug_hooks.unknown_dispatch_record(target, phys, ra, a0, a1);
}
inline void machine_debug_poll() {
    if (debug_hooks.server_poll != nullptr) debug_hooks.server_poll();
}
inline bool machine_debug_polls_wanted() {
    return debug_hooks.server_polls_wanted != nullptr && debug_hooks.server_polls_wanted();
}
inline void machine_dispatch_miss_tap() {
    if (debug_hooks.dispatch_miss_tap != nullptr) debug_hooks.dispatch_miss_tap();
}

// The machine's side of translated code: the records a module of translated
// code exports (descriptor, dispatch table entries, kernel range tables and
// backend record), the active BIOS backend through which all guest dispatch
// goes and whose descriptor gives the address model, and the dispatcher's
// nesting record. The registry of backends and the dispatcher themselves are
// the modules' (modules/); they activate a backend here.
//
// The layouts are shared with code built separately (run-time BIOS modules),
// so they are fixed and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"

using GuestFn = void (*)(CpuState*);
// A body's second entry, for calls from other bodies: it takes the calling
// body's quiet decision (0: none, it decides for itself) and gives back its
// own as it returns (see TC_QTAKE in modules/translated_code.h).
using QuietFn = uint32_t (*)(CpuState*, uint32_t);
// A leaf body's third entry, for the plain call path alone (see
// dispatch_leaf_return_ok in modules/dispatch_call.h): it runs the body's
// one block quietly and gives back the decision left (never 0), or, with
// nothing run, 0 (the call then takes the usual way into the body).
using LeafFn = uint32_t (*)(CpuState*, uint32_t);

struct BiosModuleDescriptor {
    uint32_t kbless_ram_lo;      // RAM kernel window [lo, hi)
    uint32_t kbless_ram_hi;
    uint32_t kbless_rom_off;     // ROM offset the kernel window is copied from
    uint32_t shell_entry_phys;   // 0 = none
    uint32_t deliver_event_ret;  // 0 = none
    uint32_t size;               // identity of the image
    uint32_t crc32;
    uint32_t image_wordsum;
    const char* sha256;          // 64 lower-case hex digits
    const char* image_id;
    uint32_t bundled;            // nonzero only for the module compiled into the program
};

struct DispatchEntry {
    uint64_t key;                // dispatch key; only the low 32 bits are compared
    GuestFn fn;
};

struct KernelEntryRange {
    uint32_t entry;
    uint32_t start;
    uint32_t end;                // exclusive
};

struct KernelPatchRange {
    uint32_t start;
    uint32_t end;                // exclusive
};

struct BiosBackend {
    const BiosModuleDescriptor* descriptor;
    void (*dispatch)(CpuState* cpu, uint32_t pc);
    void (*dispatch_until)(CpuState* cpu, uint32_t pc, uint32_t stop_pc);
    const KernelEntryRange* kernel_entries;
    uint32_t kernel_entry_count;
    const KernelPatchRange* patch_ranges;
    uint32_t patch_range_count;
};

static_assert(offsetof(BiosModuleDescriptor, kbless_ram_lo) == 0);
static_assert(offsetof(BiosModuleDescriptor, image_wordsum) == 28);
static_assert(offsetof(BiosModuleDescriptor, sha256) == 32);
static_assert(offsetof(BiosModuleDescriptor, image_id) == 40);
static_assert(offsetof(BiosModuleDescriptor, bundled) == 48);
static_assert(sizeof(BiosModuleDescriptor) == 56);
static_assert(offsetof(DispatchEntry, fn) == 8 && sizeof(DispatchEntry) == 16);
static_assert(sizeof(KernelEntryRange) == 12 && sizeof(KernelPatchRange) == 8);
static_assert(offsetof(BiosBackend, dispatch) == 8);
static_assert(offsetof(BiosBackend, dispatch_until) == 16);
static_assert(offsetof(BiosBackend, kernel_entries) == 24);
static_assert(offsetof(BiosBackend, kernel_entry_count) == 32);
static_assert(offsetof(BiosBackend, patch_ranges) == 40);
static_assert(offsetof(BiosBackend, patch_range_count) == 48);
static_assert(sizeof(BiosBackend) == 56);

// The active backend: dispatch goes through it; activation copies its
// descriptor and kernel tables (and re-arms the HLE shortcuts). Until the
// first activation there is none: dispatch does nothing, the descriptor and
// the tables are all zero.
int activate_bios_backend(const BiosBackend* backend);
void bios_backend_deactivate();
void bios_backend_dispatch(CpuState* cpu, uint32_t pc);
void bios_backend_dispatch_until(CpuState* cpu, uint32_t pc, uint32_t stop_pc);
const BiosBackend* active_bios_backend();
const BiosModuleDescriptor& active_bios_model();
struct ActiveKernelTables {
    const KernelEntryRange* entries;
    uint32_t entry_count;
    const KernelPatchRange* patches;
    uint32_t patch_count;
};
const ActiveKernelTables& active_bios_kernel_tables();

// The innermost dispatcher's stop address (0: none) and the known calls
// nested on the host stack under it. module_dispatch_until keeps them; who
// leaves dispatchers by longjmp or switches to another guest thread's host
// stack saves and puts back the record, as with dispatch_depth.
struct DispatchNest {
    uint32_t stop_pc;
    uint32_t known_calls;
};
extern DispatchNest dispatch_nest;

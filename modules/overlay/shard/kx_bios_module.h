/* The header a BIOS module built at run time includes. Such a module is the
 * translation of a player's BIOS image, compiled outside the program (gcc or
 * tcc, as C) and loaded with dlopen. Its bodies take the same form as those
 * of overlay shards (kx_shard.h: the services table for loads, cycles,
 * polls and system calls), with two differences: the CPU's own exceptions
 * are raised through the host callbacks handed to psx_bios_module_init, and
 * the module carries its dispatcher, below, which follows the program's own
 * dispatcher step for step with the module's table and windows as data.
 *
 * Reserved instructions and unusable coprocessors still stop the body at the
 * instruction (kx_leave_at); the dispatcher then hands that PC to the
 * interpreter once, which raises the exception as the CPU does. */
#ifndef KX_BIOS_MODULE_H
#define KX_BIOS_MODULE_H

#include "kx_shard.h"

#define KX_BIOS_MODULE_ABI 3u

/* The host's callbacks: a size word (208), then 25 pointers in this order.
 * Valid only during psx_bios_module_init; the module keeps a copy. */
typedef struct BiosHostCallbacks {
    uint64_t size;
    void (*exc_overflow)(CpuState*);                                 /* 1 */
    void (*exc_break)(CpuState*, uint32_t code, uint32_t pc);        /* 2 */
    void (*exc_address_error_load)(CpuState*, uint32_t a, uint32_t pc); /* 3 */
    void (*exc_return_from_handler)(CpuState*);                      /* 4 */
    int (*dispatch_miss)(CpuState*, uint32_t pc, uint32_t stop_pc);  /* 5 */
    int (*bus_must_interpret)(uint32_t address);                     /* 6 */
    int (*text_range_native_ok)(uint32_t phys, uint32_t length);     /* 7 */
    int (*bus_kernel_bless_lookup)(uint32_t phys);                   /* 8 */
    int (*trace_hook)(CpuState*, uint32_t pc);                       /* 9 */
    int (*dispatch_game_entry_reached)(void);                        /* 10 */
    void (*dispatch_call_hook)(CpuState*, uint32_t target);          /* 11 */
    void (*dbg_dispatch_tap)(uint32_t key);                          /* 12 */
    void (*exception_hook)(CpuState*);                               /* 13 */
    void (*dispatch_trace)(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint64_t frame,
                           uint32_t kind);                           /* 14 */
    int (**hle_call_hook)(CpuState*, uint32_t phys);                 /* 15 */
    int32_t* dispatch_depth;                                         /* 16 */
    uint64_t* static_dispatch_hits;                                  /* 17 */
    uint32_t* current_func;                                          /* 18 */
    uint64_t* return_pending_resumed;                                /* 19 */
    uint32_t* ram_mask;                                              /* 20 */
    uint64_t* host_frame_counter;                                    /* 21 */
    uint32_t* mod_override_armed;                                    /* 22 */
    int (*mod_override_at_entry)(CpuState*, uint32_t address);       /* 23 */
    const uint32_t* mod_call_target_count;                           /* 24 */
    int (*dispatch_call_target)(CpuState*, uint32_t address);        /* 25 */
} BiosHostCallbacks;

typedef char kx_layout_callbacks[sizeof(BiosHostCallbacks) == 208 ? 1 : -1];

extern BiosHostCallbacks kx_cb;

/* The CPU's exceptions, through the host. */
#undef exc_overflow
#undef exc_address_error_load
#undef exc_break
#define exc_overflow(cpu) kx_cb.exc_overflow(cpu)
#define exc_address_error_load(cpu, a, fpc) kx_cb.exc_address_error_load((cpu), (a), (fpc))
#define exc_break(cpu, code, fpc) kx_cb.exc_break((cpu), (code), (fpc))
#define fail_fast_unknown_dispatch(cpu, a, k) \
    KX_SVC(6, void (*)(CpuState*, uint32_t, uint32_t))((cpu), (a), (k))

/* The records a module exports; their layout is the program's. */
typedef struct DispatchEntry {
    uint64_t key;
    void (*fn)(CpuState*);
} DispatchEntry;

typedef struct BiosModuleDescriptor {
    uint32_t kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret;
    uint32_t size, crc32, image_wordsum;
    const char* sha256;
    const char* image_id;
    uint32_t bundled;
} BiosModuleDescriptor;

typedef struct KernelEntryRange {
    uint32_t entry, start, end;
} KernelEntryRange;

typedef struct KernelPatchRange {
    uint32_t start, end;
} KernelPatchRange;

typedef struct BiosBackend {
    const BiosModuleDescriptor* descriptor;
    void (*dispatch)(CpuState* cpu, uint32_t pc);
    void (*dispatch_until)(CpuState* cpu, uint32_t pc, uint32_t stop_pc);
    const KernelEntryRange* kernel_entries;
    uint32_t kernel_entry_count;
    const KernelPatchRange* patch_ranges;
    uint32_t patch_range_count;
} BiosBackend;

typedef char kx_layout_descriptor[sizeof(BiosModuleDescriptor) == 56 ? 1 : -1];
typedef char kx_layout_backend[sizeof(BiosBackend) == 56 ? 1 : -1];
typedef char kx_layout_entry[sizeof(DispatchEntry) == 16 ? 1 : -1];

/* The module's table and windows, as the dispatcher reads them. */
typedef struct KxModuleInfo {
    const DispatchEntry* table;
    uint32_t count;
    uint32_t kernel_ram_lo, kernel_ram_hi; /* kernel keys [lo, hi) are RAM addresses */
    uint32_t kernel_rom_src;               /* physical ROM address the kernel is copied from */
    uint32_t shell_ram_lo, shell_size;     /* physical RAM copy of the shell */
    uint32_t shell_rom_lo;                 /* its ROM source (its keys) */
    uint32_t shell_run_base;               /* the address form it runs at */
} KxModuleInfo;

#define kx_return_pending (*(uint32_t*)kx_svc[9])
#define kx_return_pending_raised (*(uint64_t*)kx_svc[10])
#define kx_return_pending_completed (*(uint64_t*)kx_svc[11])
#define kx_irq_poll(cpu) KX_SVC(1, void (*)(CpuState*))(cpu)

static const DispatchEntry* kx_table_find(const KxModuleInfo* m, uint32_t key) {
    int64_t lo = 0, hi = (int64_t)m->count - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t k = (uint32_t)m->table[mid].key;
        if (k > key)
            hi = mid - 1;
        else if (k < key)
            lo = mid + 1;
        else
            return &m->table[mid];
    }
    return 0;
}

static uint32_t kx_sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

/* The BIOS call vectors hold a short jump through t0: performed here, each
 * instruction fetched and charged. */
static int kx_vector_trampoline(CpuState* cpu, uint32_t pc, uint32_t phys) {
    uint32_t w0, w1, w2, w3, target, n, i;
    if (phys != 0xA0u && phys != 0xB0u && phys != 0xC0u) return 0;
    w0 = cpu->read32(phys);
    w1 = cpu->read32(phys | 4u);
    w2 = cpu->read32(phys | 8u);
    w3 = cpu->read32(phys | 0xCu);
    if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u && w3 == 0) {
        target = (w0 << 16) + kx_sext16(w1);
        n = 4;
    } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        target = kx_sext16(w0);
        n = 3;
    } else {
        return 0;
    }
    for (i = 0; i < n; ++i) {
        tc_fetch(cpu, pc | (i * 4u));
        kx_add_cycles(1u);
    }
    cpu->gpr[8] = target;
    cpu->pc = target;
    return 1;
}

static uint32_t kx_canonical(const KxModuleInfo* m, uint32_t key) {
    if (key >= m->kernel_ram_lo && key < m->kernel_ram_hi) return key;
    if (m->shell_size != 0 && key >= m->shell_rom_lo && key < m->shell_rom_lo + m->shell_size)
        return m->shell_run_base + (key - m->shell_rom_lo);
    if (key >= 0x1FC00000u && key < 0x1FC80000u) return key | 0xA0000000u;
    return 0;
}

/* Bytes from a RAM entry up to the next key, as the text check covers. */
static uint32_t kx_text_extent(const KxModuleInfo* m, const DispatchEntry* e, uint32_t key) {
    uint32_t extent = 256;
    if (e + 1 < m->table + m->count) {
        const uint32_t next = (uint32_t)e[1].key - key;
        if (next > extent) extent = next < 0x10000u ? next : 0x10000u;
    }
    return extent;
}

/* One step: enter the code at pc; cpu->pc then says where to go on. */
static void kx_dispatch_step(const KxModuleInfo* m, CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const DispatchEntry* e;
    uint32_t key, canon;
    kx_cb.dispatch_call_hook(cpu, pc);
    cpu->pc = 0;
    if (*kx_cb.mod_override_armed && kx_cb.mod_override_at_entry(cpu, pc)) return;
    /* A mod's host handler bound to this address returns to the caller itself. */
    if (*kx_cb.mod_call_target_count && kx_cb.dispatch_call_target(cpu, pc)) return;
    if (*kx_cb.hle_call_hook && (*kx_cb.hle_call_hook)(cpu, phys)) {
        cpu->pc = cpu->gpr[31];
        return;
    }
    if (kx_vector_trampoline(cpu, pc, phys)) return;
    key = phys < 0x800000u ? (phys & *kx_cb.ram_mask) : phys;
    {
        const uint32_t kernel_size = m->kernel_ram_hi - m->kernel_ram_lo;
        if (kernel_size != 0 && key >= m->kernel_rom_src && key < m->kernel_rom_src + kernel_size)
            key = key - m->kernel_rom_src + m->kernel_ram_lo;
        else if (m->shell_size != 0 && key >= m->shell_ram_lo && key < m->shell_ram_lo + m->shell_size)
            key = key - m->shell_ram_lo + m->shell_rom_lo;
    }
    e = 0;
    /* A body that stopped at a reserved instruction or an unusable
     * coprocessor: the interpreter runs that instruction. */
    if (kx_fault_pc != 0 && pc == kx_fault_pc)
        kx_fault_pc = 0;
    else
        e = kx_table_find(m, key);
    if (e != 0 && key >= m->kernel_ram_lo && key < m->kernel_ram_hi && !kx_cb.bus_kernel_bless_lookup(key)) e = 0;
    if (e != 0 && phys < 0x800000u && key == (phys & *kx_cb.ram_mask) && key >= 0x10000u &&
        !kx_cb.text_range_native_ok(key, kx_text_extent(m, e, key)))
        e = 0;
    if (e == 0) {
        if (!kx_cb.dispatch_miss(cpu, pc, stop_pc)) fail_fast_unknown_dispatch(cpu, pc, key);
        return;
    }
    *kx_cb.current_func = key;
    kx_cb.dbg_dispatch_tap(key);
    canon = kx_canonical(m, key);
    if (canon != 0 && (canon & 0xE0000000u) != (pc & 0xE0000000u))
        kx_cb.dispatch_trace(pc, canon, cpu->gpr[31], cpu->gpr[29], *kx_cb.host_frame_counter, 1u);
    e->fn(cpu);
    *kx_cb.static_dispatch_hits += 1;
}

static int kx_in_scratchpad(uint32_t v) { return (v & 0xFFFFFC00u) == 0x1F800000u; }

/* Runs guest code from pc; with stop_pc nonzero, until control comes back
 * to stop_pc on the stack it started with. */
static void kx_dispatch_until(const KxModuleInfo* m, CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    int32_t* depth = kx_cb.dispatch_depth;
    const int32_t entry_depth = *depth;
    const uint32_t entry_sp = cpu->gpr[29];
    *depth += 1;
    for (;;) {
        uint32_t now;
        kx_dispatch_step(m, cpu, pc, stop_pc);
        kx_cb.exc_return_from_handler(cpu);
        now = cpu->pc;
        if (kx_return_pending) {
            if (stop_pc != 0 && now == stop_pc && cpu->gpr[29] == entry_sp) {
                kx_return_pending = 0;
                kx_return_pending_completed += 1;
                break;
            }
            if (entry_depth > 0) {
                *depth -= 1;
                return;
            }
            kx_return_pending = 0;
            /* A return pending to address 0 is the guest's exit made inside
             * a nested call: the run ends. */
            if (now == 0) {
                *depth -= 1;
                if (stop_pc == 0) kx_irq_poll(cpu);
                return;
            }
            *kx_cb.return_pending_resumed += 1;
            pc = now;
            continue;
        }
        if (now == 0 && stop_pc == 0) {
            *depth -= 1;
            if (entry_depth == 0) kx_irq_poll(cpu);
            return;
        }
        if (now == 0) {
            if (cpu->gpr[29] == entry_sp && cpu->gpr[31] == stop_pc) break;
            if (cpu->gpr[31] == 0 && entry_depth == 0) {
                *depth -= 1;
                return;
            }
            kx_return_pending_raised += 1;
            kx_return_pending = 1;
            cpu->pc = cpu->gpr[31];
            if (entry_depth > 0) {
                *depth -= 1;
                return;
            }
            kx_return_pending = 0;
            *kx_cb.return_pending_resumed += 1;
            pc = cpu->gpr[31];
            continue;
        }
        if (now == stop_pc) {
            const uint32_t sp = cpu->gpr[29];
            if (sp == entry_sp || (cpu->gpr[31] == stop_pc && kx_in_scratchpad(entry_sp) != kx_in_scratchpad(sp)))
                break;
        }
        pc = now;
    }
    cpu->pc = 0;
    *depth -= 1;
    if (entry_depth == 0) {
        kx_block_boundary(cpu, stop_pc);
        if (cpu->pc == stop_pc) cpu->pc = 0;
    }
}

/* psx_bios_module_init: every callback must be there. */
static int kx_bios_module_take(const uintptr_t* services, const BiosHostCallbacks* cb) {
    const void* const* slot;
    int i;
    if (services == 0 || cb == 0 || cb->size != sizeof(BiosHostCallbacks)) return 0;
    slot = (const void* const*)((const char*)cb + sizeof(uint64_t));
    for (i = 0; i < 23; ++i)
        if (slot[i] == 0) return 0;
    kx_svc = services;
    kx_cb = *cb;
    return 1;
}

#endif

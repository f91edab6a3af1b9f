/* The header every overlay shard's generated source includes, in place of
 * the runtime's own contract header: a shard is compiled outside the runtime
 * (gcc or tcc, as C) and reaches the runtime only through the services
 * table handed to overlay_init. The names the code generator emits
 * (rt_read32, tc_block_end, gte_mtc2, ...) are defined here on top of that
 * table, so one emitter serves both the compiled-in module and shards.
 *
 * Faults (BREAK, overflow, address errors, reserved words, unusable
 * coprocessors) are not raised by the shard: it stops at the faulting
 * instruction (at the branch when the fault is in a delay slot, the branch
 * only reads registers) and leaves it to the interpreter, which raises the
 * exception as the CPU does. */
#ifndef KX_SHARD_H
#define KX_SHARD_H

#include <stddef.h>
#include <stdint.h>

#define KX_SHARD_ABI 35u

typedef struct CpuState {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t hi, lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t (*read32)(uint32_t addr);
    void (*write32)(uint32_t addr, uint32_t value);
    uint16_t (*read16)(uint32_t addr);
    void (*write16)(uint32_t addr, uint32_t value);
    uint8_t (*read8)(uint32_t addr);
    void (*write8)(uint32_t addr, uint32_t value);
    uint64_t hilo_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t load_countdown[33];
    uint8_t overlap_reg;
    uint8_t last_load_reg;
    uint8_t pending_load_reg;
    uint32_t pending_load_latency;
} CpuState;

typedef char kx_layout_pc[offsetof(CpuState, pc) == 128 ? 1 : -1];
typedef char kx_layout_cb[offsetof(CpuState, write32) == 536 ? 1 : -1];
typedef char kx_layout_pl[offsetof(CpuState, pending_load_latency) == 628 ? 1 : -1];
typedef char kx_layout_size[sizeof(CpuState) == 632 ? 1 : -1];

#define COP0_SR 12

typedef struct PgxpCpuHooks {
    void (*load)(CpuState*, uint32_t, uint32_t, uint32_t);
    void (*store)(CpuState*, uint32_t, uint32_t, uint32_t);
    void (*alu)(CpuState*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*muldiv)(CpuState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*cop2)(CpuState*, uint32_t, uint32_t, uint32_t);
} PgxpCpuHooks;

/* The services table: 55 machine words in a fixed order. */
extern const uintptr_t* kx_svc;
#define KX_SVC(slot, type) ((type)kx_svc[slot])

#define kx_add_cycles(n) KX_SVC(3, void (*)(uint32_t))(n)
#define kx_block_boundary(cpu, next) KX_SVC(2, int (*)(CpuState*, uint32_t))((cpu), (next))
#define kx_request_fallback(cpu, v, r) KX_SVC(16, void (*)(CpuState*, uint32_t, uint32_t))((cpu), (v), (r))
#define gte_command(cpu, w) KX_SVC(4, void (*)(CpuState*, uint32_t))((cpu), (w))
/* Shards run a GTE command they resume at after an interrupt themselves
 * (their block boundary takes the interrupt that way). */
#define exc_gte_ran_pc 0u
#define exc_gte_ran(pc) 0
#define hle_syscall(cpu) KX_SVC(5, int (*)(CpuState*))(cpu)
#define exc_handler_unwind() KX_SVC(8, void (*)(void))()
#define cpu_muldiv_issue(cpu, l) KX_SVC(22, void (*)(CpuState*, uint32_t))((cpu), (l))
#define cpu_hilo_interlock(cpu) KX_SVC(23, void (*)(CpuState*))(cpu)
#define cpu_mult_latency(v) KX_SVC(24, uint32_t (*)(int32_t))(v)
#define cpu_multu_latency(v) KX_SVC(25, uint32_t (*)(uint32_t))(v)
#define gte_mfc2(cpu, r) KX_SVC(29, uint32_t (*)(CpuState*, uint32_t))((cpu), (r))
#define gte_cfc2(cpu, r) KX_SVC(30, uint32_t (*)(CpuState*, uint32_t))((cpu), (r))
#define gte_mtc2(cpu, r, v) KX_SVC(31, void (*)(CpuState*, uint32_t, uint32_t))((cpu), (r), (v))
#define gte_ctc2(cpu, r, v) KX_SVC(32, void (*)(CpuState*, uint32_t, uint32_t))((cpu), (r), (v))
#define exc_note_rfe() KX_SVC(33, void (*)(void))()
#define pgxp_tc_hooks (*(const PgxpCpuHooks* const*)kx_svc[43])
/* A call of the precise-vertex tracking routine K while the test T finds
 * the tracking live (as translated_code.h has it). */
#define TC_HOOK(T, K, ...)                                              \
    do {                                                                \
        if (__builtin_expect(T, 0)) pgxp_tc_hooks->K(cpu, __VA_ARGS__); \
    } while (0)
#define last_store_pc (*(uint32_t*)kx_svc[46])
/* The value hooks of widescreen patch sites. */
#define ws_screen_x_correct(x) KX_SVC(12, int32_t (*)(int32_t))(x)
#define ws_x_margin() KX_SVC(13, int32_t (*)(void))()
#define ws_edge_scale(v) KX_SVC(34, int32_t (*)(int32_t))(v)
#define ws_depth_scale(v) KX_SVC(36, int32_t (*)(int32_t))(v)
#define ws_plane_nx_scale(v) KX_SVC(37, int32_t (*)(int32_t))(v)
#define ws_xclip_value(v) KX_SVC(38, int32_t (*)(int32_t))(v)
#define ws_keep_result(v, f) KX_SVC(39, int32_t (*)(int32_t, int32_t))((v), (f))
#define ws_aspect_cone_test(s, v, o, x, z, y) \
    KX_SVC(40, int (*)(uint32_t, uint32_t, uint32_t, int32_t, int32_t, int32_t))((s), (v), (o), (x), (z), (y))
#define ws_angle_widen(a) KX_SVC(41, int32_t (*)(int32_t))(a)
#define ws_signed_edge(v) KX_SVC(44, int32_t (*)(int32_t))(v)
#define ws_masked_reject_value(v, m) KX_SVC(47, int32_t (*)(uint32_t, uint32_t))((v), (m))
#define ws_scale_operand(v, e) KX_SVC(49, int32_t (*)(int32_t, int32_t))((v), (e))

/* Loads take the runtime's translated-code load path (RAM fast path, else
 * the bus with its timing); stores take the CPU record's callbacks. */
typedef uint32_t (*kx_read_fn)(CpuState*, uint32_t, uint32_t, uint32_t);
static inline uint32_t kx_rd32_3(CpuState* c, uint32_t a, uint32_t rest) { return KX_SVC(17, kx_read_fn)(c, a, rest, 0u); }
static inline uint32_t kx_rd32_2(CpuState* c, uint32_t a) { return KX_SVC(17, kx_read_fn)(c, a, 0u, 0u); }
static inline uint32_t kx_rd16_3(CpuState* c, uint32_t a, uint32_t rest) { return KX_SVC(18, kx_read_fn)(c, a, rest, 0u); }
static inline uint32_t kx_rd16_2(CpuState* c, uint32_t a) { return KX_SVC(18, kx_read_fn)(c, a, 0u, 0u); }
static inline uint32_t kx_rd8_3(CpuState* c, uint32_t a, uint32_t rest) { return KX_SVC(19, kx_read_fn)(c, a, rest, 0u); }
static inline uint32_t kx_rd8_2(CpuState* c, uint32_t a) { return KX_SVC(19, kx_read_fn)(c, a, 0u, 0u); }
#define KX_PICK(_1, _2, _3, name, ...) name
#define rt_read32(...) KX_PICK(__VA_ARGS__, kx_rd32_3, kx_rd32_2, none)(__VA_ARGS__)
#define rt_read16(...) KX_PICK(__VA_ARGS__, kx_rd16_3, kx_rd16_2, none)(__VA_ARGS__)
#define rt_read8(...) KX_PICK(__VA_ARGS__, kx_rd8_3, kx_rd8_2, none)(__VA_ARGS__)
/* The generator passes a store the cycles of the block after it (for the
 * product's device stores); a shard charges its block's cycles up front
 * through the services table and drops that argument. */
#define rt_write32(cpu, a, v, ...) (cpu)->write32((a), (v))
#define rt_write16(cpu, a, v, ...) (cpu)->write16((a), (v))
#define rt_write8(cpu, a, v, ...) (cpu)->write8((a), (v))
/* The word SWL/SWR merge into, read as the store's own read-modify-write. */
#define tc_merge_read32(cpu, a) (cpu)->read32(a)
/* Instruction fetches go through the instruction cache (slot 21) and GTE
 * register accesses wait for the command in progress (slot 26). The block
 * cycles the product's translated code holds back around such calls, so a
 * device sees the instruction's own time, are charged up front in a shard:
 * the totals are the same. */
#define tc_fetch(cpu, pc) KX_SVC(21, void (*)(CpuState*, uint32_t))((cpu), (pc))
#define tc_gte_interlock(cpu, rest) KX_SVC(26, void (*)(CpuState*))(cpu)
#define rt_hold(rest) ((void)(rest), 0u)
#define rt_release(h) ((void)(h))

/* A call whose return address starts a block of the calling body: the
 * runtime runs the callee until it returns there (slot 0), and the body
 * goes on natively; 1 when it did. When the callee did not come back (a
 * bail towards the outermost dispatcher), or the runtime declined to nest
 * deeper (it leaves the target in pc), the body leaves with the PC the
 * runtime left. */
static inline int kx_call(CpuState* cpu, uint32_t target, uint32_t ra) {
    cpu->pc = 0;
    KX_SVC(0, void (*)(CpuState*, uint32_t, uint32_t))(cpu, target, ra);
    return cpu->pc == 0 && *(const uint32_t*)kx_svc[9] == 0;
}

#define rt_charge_cycles(n) kx_add_cycles(n)
#define rt_charge_block(n) kx_add_cycles(n)
#define tc_body_enter(key) ((void)0)
#define tc_body_exit() ((void)0)
#define tc_block_end(cpu, next) kx_block_boundary((cpu), (next))

/* Leave the body at a faulting instruction (bit 0: in a delay slot). The
 * shard's entry points then hand that PC to the interpreter once, so a
 * fault at a body's first instruction is not run natively again. */
extern uint32_t kx_fault_pc;
static inline void kx_leave_at(CpuState* cpu, uint32_t fault_pc) {
    cpu->pc = (fault_pc & 1u) ? (fault_pc & ~1u) - 4u : fault_pc;
    kx_fault_pc = cpu->pc;
}
/* A transfer with another in its delay slot: the interpreter runs the pair
 * (a load in flight lands first). */
#define interp_run_pair(cpu, pc, r, v) \
    ((void)((r) != 0u ? ((cpu)->gpr[(r)] = (v)) : 0u), kx_leave_at((cpu), (pc)))
/* A body that has entered user mode goes on in the interpreter at pc. */
#define tc_user_resume(pc) (pc)
#define exc_overflow(cpu) kx_leave_at((cpu), (cpu)->pc)
#define exc_address_error_load(cpu, a, fpc) kx_leave_at((cpu), (fpc))
#define exc_break(cpu, code, fpc) kx_leave_at((cpu), (fpc))
#define exc_undefined(cpu, w, fpc) (kx_leave_at((cpu), (fpc)), 1)

static inline int tc_cop_unusable(CpuState* cpu, uint32_t n, uint32_t word, uint32_t pc) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    (void)word;
    if ((sr & (0x10000000u << n)) != 0 || (n == 0 && (sr & 2u) == 0)) return 0;
    kx_leave_at(cpu, pc);
    return 1;
}

static inline void tc_div(CpuState* cpu, uint32_t n, uint32_t d) {
    const int32_t sn = (int32_t)n, sd = (int32_t)d;
    if (sd == 0) {
        cpu->lo = sn >= 0 ? 0xFFFFFFFFu : 1u;
        cpu->hi = n;
    } else if (n == 0x80000000u && sd == -1) {
        cpu->lo = 0x80000000u;
        cpu->hi = 0;
    } else {
        cpu->lo = (uint32_t)(sn / sd);
        cpu->hi = (uint32_t)(sn % sd);
    }
}
static inline void tc_divu(CpuState* cpu, uint32_t n, uint32_t d) {
    if (d == 0) {
        cpu->lo = 0xFFFFFFFFu;
        cpu->hi = n;
    } else {
        cpu->lo = n / d;
        cpu->hi = n % d;
    }
}
static inline uint32_t tc_lwl(uint32_t reg, uint32_t mem, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (reg & (0x00FFFFFFu >> sh)) | (mem << (24u - sh));
}
static inline uint32_t tc_lwr(uint32_t reg, uint32_t mem, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (reg & ~(0xFFFFFFFFu >> sh)) | (mem >> sh);
}
static inline uint32_t tc_swl(uint32_t mem, uint32_t reg, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (mem & ~(0xFFFFFFFFu >> (24u - sh))) | (reg >> (24u - sh));
}
static inline uint32_t tc_swr(uint32_t mem, uint32_t reg, uint32_t a) {
    const uint32_t sh = (a & 3u) * 8u;
    return (mem & ~(0xFFFFFFFFu << sh)) | (reg << sh);
}

/* tcc lacks the overflow builtins. */
#if defined(__TINYC__)
static inline int kx_add_ovf(int32_t a, int32_t b, int32_t* r) {
    const int64_t v = (int64_t)a + (int64_t)b;
    *r = (int32_t)v;
    return v != (int64_t)*r;
}
static inline int kx_sub_ovf(int32_t a, int32_t b, int32_t* r) {
    const int64_t v = (int64_t)a - (int64_t)b;
    *r = (int32_t)v;
    return v != (int64_t)*r;
}
#define __builtin_add_overflow(a, b, r) kx_add_ovf((a), (b), (r))
#define __builtin_sub_overflow(a, b, r) kx_sub_ovf((a), (b), (r))
#define __builtin_expect(x, y) (x)
#endif

#endif

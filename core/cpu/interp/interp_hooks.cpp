// The interpreter's hooks for the widescreen engine, PGXP and mods, and the
// code-window detectors of the widescreen engine's automatic mode.
#include "core/cpu/interp/interp_hooks.h"

#include <cstring>

#include "core/hooks/mod_hooks.h"
#include "core/mem/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interp_neighbours.h"
#include "core/cpu/interp/interpreter.h"

// Adjusts interpreted MIPS instructions as they run: each hook gets the decoded word with its
// operands or result and hands back the value or branch decision to use instead.
// interp_hooks_refresh condenses the engine's settings into the flag word and margin below, which
// the ALU, branch and load hooks test before consulting per-pc site tables. Where a rule relies on
// detection, the detectors read the guest code around pc, match instruction patterns and cache the
// answer. Clip-bound detection goes further, tracing registers backwards through the window. PGXP
// is told last, so it sees the adjusted value.
uint32_t interp_hook_flags = 0;
int32_t interp_ws_margin = 0;

namespace {

// One slot of a direct-mapped cache. The bltz and slti detectors use answer; the clip detector
// uses cls and value, where cls 0 means the instruction is not a clip site.
struct DetectorEntry {
    uint32_t pc, epoch, word;
    uint8_t answer, cls;
    int16_t value;
};
constexpr uint32_t kDetectorSlots = 8192;
// One array per detector, because the same pc and word can be put to different questions and a
// shared slot would return the wrong detector's answer.
DetectorEntry bltz_cache[kDetectorSlots];
DetectorEntry slti_cache[kDetectorSlots];
DetectorEntry clip_cache[kDetectorSlots];

// An add instruction that forms one of two bounds from the same quotient. cls is 1 for the smaller
// immediate and 2 for the larger; magnitude is the distance between the two immediates.
struct ClipSite {
    uint32_t pc;
    uint8_t cls;
    int32_t magnitude;
};

inline uint32_t f_op(uint32_t w) { return w >> 26; }
inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }
// Sign-extends the low halfword: 0xFFF0 becomes -16. Code that needs the zero-extended form, as
// ORI does, masks the word itself.
inline int32_t f_simm(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

uint32_t ram_word_reader(uint32_t address) {
    // Dropping the top three bits folds the cached and uncached segments onto one physical
    // address. From 8 MB upwards the reader answers all ones instead of fetching.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= 0x800000u) return 0xFFFFFFFFu;
    return interp_fetch_word(address);
}

// A hit needs the same pc, code generation and instruction word, so rewritten guest code misses
// and is scanned again. Addresses 32 KB apart share a slot and evict each other.
DetectorEntry* cache_hit(DetectorEntry* cache, uint32_t pc, uint32_t word) {
    DetectorEntry& e = cache[(pc >> 2) & (kDetectorSlots - 1)];
    if (e.pc == pc && e.epoch == bus_code_generation() && e.word == word) return &e;
    return nullptr;
}

// Claims the slot with a negative answer before any scan, so a caller that skips the scan, as for
// a pc outside RAM, still leaves a valid cached "no".
DetectorEntry& cache_fill(DetectorEntry* cache, uint32_t pc, uint32_t word) {
    DetectorEntry& e = cache[(pc >> 2) & (kDetectorSlots - 1)];
    e = {pc, bus_code_generation(), word, 0, 0, 0};
    return e;
}

// Reads the words of RAM around phys: from max(0, phys - 512) while the next
// word ends at or below min(RAM size, phys + after), at most `cap` words.
uint32_t read_window(uint32_t phys, uint32_t after, uint32_t cap, uint32_t* out, uint32_t* index) {
    // For phys 0x10000 the window starts at 0xFE00 and index is 128. Near the bottom of RAM the
    // start clamps to 0, so index shrinks and callers must use it rather than assume 128.
    const uint32_t start = phys >= 512 ? (phys - 512) & ~3u : 0;
    const uint32_t limit = (phys + after < ram_size) ? phys + after : ram_size;
    uint32_t n = 0;
    for (uint32_t a = start; a + 4 <= limit && n < cap; a += 4) out[n++] = interp_fetch_word(a);
    *index = (phys - start) / 4;
    return n;
}

// Tells whether w changes reg, which is what stops a backward trace. Loads and immediate forms
// write rt, register forms write rd, and JAL writes register 31.
bool writes_reg(uint32_t w, uint32_t reg) {
    const uint32_t op = f_op(w);
    if ((op >= 0x20 && op <= 0x26) || (op >= 8 && op <= 15)) return f_rt(w) == reg;
    // Only the moves from a coprocessor write a general register; the moves to one use rt as a
    // source, and the rs field separates the two.
    if ((op == 0x10 || op == 0x12) && (f_rs(w) == 0 || f_rs(w) == 2)) return f_rt(w) == reg;
    if (op == 3) return reg == 31;
    if (op == 0) {
        const uint32_t fn = w & 63;
        const bool rd_writer = fn == 0x10 || fn == 0x12 || fn <= 7 || fn == 9 || (fn >= 0x20 && fn <= 0x2B);
        return rd_writer && f_rd(w) == reg;
    }
    return false;
}

// JAL, or JALR in the register group.
inline bool is_call(uint32_t w) { return f_op(w) == 3 || (f_op(w) == 0 && (w & 63) == 9); }

// The branch that reaches the instruction after the delay slot of the J at
// `jump`: exactly one conditional branch whose target is jump + 2.
int branch_into(const uint32_t* win, int jump, int low) {
    int found = -1;
    for (int q = jump - 1; q > low; --q) {
        const uint32_t op = f_op(win[q]);
        if (op != 1 && (op < 4 || op > 7)) continue;
        // Branch offsets count from the delay slot. With the jump at 20 the wanted target is 22,
        // so a branch at 10 matches when its offset is 11.
        if (q + 1 + f_simm(win[q]) != jump + 2) continue;
        // With two branches arriving, the register could hold different values on each path, so
        // the trace has to give up.
        if (found >= 0) return -2;
        found = q;
    }
    return found;
}

// The walk shared by the two traces: the writer of reg before index, or -1
// when the trace fails, or -2 when it continues at another index (*resume).
int find_writer(const uint32_t* win, int index, int low, uint32_t reg, int* resume) {
    for (int j = index - 1; j > low; --j) {
        // Word j is then the delay slot of an unconditional jump, so the code after it is not
        // reached by falling through. The walk has to carry on from the branch that leads there.
        if (j - 1 > low && f_op(win[j - 1]) == 2) {
            const int q = branch_into(win, j - 1, low);
            // On success the walk resumes at q + 2, so the first word it examines is the branch's
            // own delay slot, which runs before the target does.
            if (q < 0) return -1;
            *resume = q + 2;
            return -2;
        }
        const uint32_t w = win[j];
        // A callee may overwrite any register except the saved ones, 16 to 23, so a value in
        // another register cannot be followed back across a call.
        if (is_call(w) && !(reg >= 16 && reg <= 23)) return -1;
        if (writes_reg(w, reg)) return j;
    }
    return -1;
}

// Finds pairs of adds applied to one quotient. It looks for a multiply by a constant reciprocal,
// the shift that completes the division, then two adds with different immediates. The sites array
// must hold at least 32 entries.
void scan_clip_sites(const uint32_t* win, uint32_t n, uint32_t base, ClipSite* sites, uint32_t* count) {
    *count = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t w = win[k];
        if (f_op(w) != 0 || (w & 63) != 0x18 || f_rs(w) == f_rt(w)) continue;
        // Limits the backward traces to 48 words. The bound is exclusive: the word at low itself
        // is never accepted as a writer.
        const int low = k >= 48 ? static_cast<int>(k) - 48 : 0;
        bool matched = false;
        // MULT is commutative, so either operand may be the constant and both orders are tried.
        for (int order = 0; order < 2 && !matched; ++order) {
            const uint32_t m = order ? f_rt(w) : f_rs(w), v = order ? f_rs(w) : f_rt(w);
            uint32_t c = 0;
            // The high word of v * 0x66666667 is about v / 2.5, and the later shift by 5 divides
            // by another 32, making a division by 80: 320 gives 128, then 4.
            matched = ws_trace_reg_constant(win, static_cast<int>(k), low, m, 4, &c) && c == 0x66666667u &&
                      ws_trace_scratchpad_halfword(win, static_cast<int>(k), low, v, 8);
        }
        if (!matched) continue;
        // MFHI q, then SRA q2, q, 5.
        int quot = -1;
        uint32_t qreg = 0;
        // The MFHI must lie within 17 words of the multiply and be followed at once by the SRA of
        // the same register; quot ends up indexing the SRA.
        for (uint32_t j = k + 1; j + 1 < n && j <= k + 17 && quot < 0; ++j) {
            const uint32_t a = win[j], b = win[j + 1];
            if (f_op(a) == 0 && (a & 63) == 0x10 && f_op(b) == 0 && (b & 63) == 3 && f_rt(b) == f_rd(a) &&
                ((b >> 6) & 31) == 5) {
                quot = static_cast<int>(j + 1);
                qreg = f_rd(b);
            }
        }
        if (quot < 0 || qreg == 0) continue;
        // Bit set of registers known to hold the quotient. A move, written as ADDU or OR with
        // register 0, adds its destination to the set.
        uint32_t aliases = 1u << qreg;
        int found = 0;
        uint32_t at[2] = {0, 0};
        int32_t imm[2] = {0, 0};
        for (uint32_t j = quot + 1; j < n && j <= static_cast<uint32_t>(quot) + 9 && found < 2; ++j) {
            const uint32_t a = win[j];
            const uint32_t op = f_op(a);
            if (op == 0 && ((a & 63) == 0x21 || (a & 63) == 0x25)) {
                const uint32_t s = f_rs(a), t = f_rt(a);
                if ((s == 0 && (aliases >> t & 1)) || (t == 0 && (aliases >> s & 1))) aliases |= 1u << f_rd(a);
                continue;
            }
            if ((op == 8 || op == 9) && (aliases >> f_rs(a) & 1)) {
                // A repeat of the first immediate gives no second bound, so the search goes on for
                // a different one.
                if (found == 1 && f_simm(a) == imm[0]) continue;
                at[found] = j;
                imm[found] = f_simm(a);
                ++found;
            }
        }
        if (found < 2) continue;
        // Immediates of -2 and 6 give a magnitude of 8; the add of -2 becomes class 1 and the add
        // of 6 class 2.
        const int32_t mag = imm[0] > imm[1] ? imm[0] - imm[1] : imm[1] - imm[0];
        for (int s = 0; s < 2; ++s) {
            const uint32_t spc = base + 4 * at[s];
            bool dup = false;
            // Several multiplies can lead to the same add. The first match keeps its class, and
            // the cap of 32 matches the caller's array.
            for (uint32_t e = 0; e < *count; ++e) dup = dup || sites[e].pc == spc;
            if (dup || *count >= 32) continue;
            const bool smaller = imm[s] < imm[1 - s];
            sites[(*count)++] = {spc, static_cast<uint8_t>(smaller ? 1 : 2), mag};
        }
    }
}

}  // namespace

// Changes to the margin, PGXP, mod sites or clip detection reach the flags only when this runs
// again. A margin of zero or less leaves the widescreen flag clear.
void interp_hooks_refresh() {
    uint32_t f = 0;
    interp_ws_margin = ws_x_margin();
    if (interp_ws_margin > 0) f |= HOOK_WIDESCREEN;
    if (pgxp_live()) f |= HOOK_PGXP;
    if (guest_mod_sites_armed()) f |= HOOK_MOD_SITES;
    if (ws_clip_bound_detect_enabled()) f |= HOOK_CLIP_BOUND;
    interp_hook_flags = f;
}

// Returns the value for the destination register. Several rules read their sources from cpu->gpr
// again, so it has to run before write-back; otherwise an add whose source is also its destination
// would see the new value. Without a matching site the ordinary result comes back.
uint32_t interp_hook_alu(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t result, uint32_t a, uint32_t b) {
    const uint32_t op = f_op(word);
    const uint32_t* r = cpu->gpr;
    const bool ws = interp_hook_flags & HOOK_WIDESCREEN;
    const int32_t margin = interp_ws_margin;
    if (ws) {
        const uint32_t rs = f_rs(word), rt = f_rt(word), imm = word & 0xFFFF;
        const int32_t simm = f_simm(word);
        uint32_t out = 0;
        // Recomputes the add with the bias subtracted, added or left out. With 100 in rs, an
        // immediate of 20 and a bias of 53, a range value gives 67, a bias site 173 and any other
        // pc 120.
        auto bias_rule = [&]() {
            int32_t adj = 0;
            if (ws_is_range_value(pc))
                adj = -ws_bias_amount();
            else if (ws_is_bias_site(pc))
                adj = ws_bias_amount();
            return r[rs] + static_cast<uint32_t>(simm) + static_cast<uint32_t>(adj);
        };
        // The cheap tests come first, so the code window is scanned only when automatic mode is on
        // and the immediate looks like a packet code.
        auto auto_slti = [&]() {
            return ws_auto_detect_enabled() && ws_is_quad_packet_code(imm) && ws_detect_slti_site(pc);
        };
        switch (op) {
        case 0:
            switch (word & 63) {
            case 0x22:
            case 0x23:
                // A subtraction from register 0 is a negation, and the margin pushes it further
                // out: 160 with a margin of 53 becomes -213.
                if (rs == 0 && ws_is_negsub_site(pc)) result = 0u - r[rt] - static_cast<uint32_t>(margin);
                break;
            case 0x24:
                if (ws_and_mask_count() != 0) {
                    // The site lookup returns the number of the register holding the mask, or 0
                    // for no site; the other source register is then the value being masked.
                    const uint32_t m = ws_and_mask_site(pc, word, &ram_word_reader);
                    if (m != 0) result = ws_and_mask_adjust(m == rs ? r[rt] : r[rs], r[m]);
                }
                break;
            case 0x2A:
                // The rules are tried in order and the first to accept fills out. If all decline,
                // out must be set to the plain result, since it is assigned unconditionally
                // afterwards.
                if (!ws_compare_widen(pc, word, a, b, &out) && !ws_cull_site_compare(cpu, pc, word, result, &out) &&
                    !ws_compare_override(pc, word, result, &out))
                    out = result;
                result = out;
                break;
            case 0x2B:
                if (ws_sltu_site(pc, word, a, b, &out) || ws_compare_widen(pc, word, a, b, &out) ||
                    ws_compare_override(pc, word, result, &out))
                    result = out;
                else if (ws_is_screen_x_site(pc))
                    result = ws_screen_x_sltu(a, b) ? 1 : 0;
                break;
            default:
                break;
            }
            break;
        case 0x08:
            result = ws_addi_site(pc, word, &out) ? out : bias_rule();
            break;
        case 0x09:
            if (ws_addi_site(pc, word, &out))
                result = out;
            else if (rs == 0 && rt != 0 && ws_is_li_site(pc, word))
                result = static_cast<uint32_t>(ws_push_out_x(simm));
            else
                result = bias_rule();
            break;
        case 0x0A:
            if (ws_cull_site_compare(cpu, pc, word, result, &out) || ws_compare_override(pc, word, result, &out))
                result = out;
            else if (ws_is_depth_site(pc))
                result = static_cast<int32_t>(r[rs]) < ws_aspect_scale(simm);
            else if (simm == 0 && ws_is_screen_x_site(pc))
                result = ws_below_left_edge(static_cast<int32_t>(r[rs]));
            else if (ws_is_slti_lower_site(pc))
                result = ws_slti_lower(static_cast<int32_t>(r[rs]), simm);
            else if (ws_is_slti_site(pc) || auto_slti())
                result = ws_slti_widen(static_cast<int32_t>(r[rs]), simm);
            break;
        case 0x0B:
            if (ws_compare_override(pc, word, result, &out))
                result = out;
            else if (ws_is_depth_site(pc))
                result = r[rs] < static_cast<uint32_t>(ws_aspect_scale(simm));
            else if (ws_is_vxrange_site(pc))
                result = ws_vxrange_sltiu(r[rs], static_cast<uint32_t>(simm));
            else if (ws_is_range_site(pc))
                result = r[rs] < static_cast<uint32_t>(simm) + 2u * static_cast<uint32_t>(ws_bias_amount());
            else if (ws_is_screen_x_site(pc) || auto_slti())
                result = ws_screen_x_sltiu(r[rs], static_cast<uint32_t>(simm));
            break;
        case 0x0D:
            // ORI zero-extends, so this passes imm where the ADDIU form passes simm: 0xFFF0 is
            // 65520 here and -16 there.
            if (rs == 0 && rt != 0 && ws_is_li_site(pc, word)) result = static_cast<uint32_t>(ws_push_out_x(imm));
            break;
        case 0x0F:
            if (ws_is_li_site(pc, word))
                result = static_cast<uint32_t>(ws_scale_x_by_extra_width(static_cast<int32_t>(imm << 16)));
            else if (ws_is_screen_x_site(pc))
                result = ws_lui_push_out(imm);
            break;
        default:
            break;
        }
    }
    // Every form, the compares too: their destination's old record must go.
    if (interp_hook_flags & HOOK_PGXP) pgxp_on_alu(cpu, word, result, a, b);
    return result;
}

// Reads HI and LO from the CPU state, so the multiply or divide must already have stored them; a
// and b are the original operands.
void interp_hook_muldiv(CpuState* cpu, uint32_t word, uint32_t a, uint32_t b) {
    if (interp_hook_flags & HOOK_PGXP) pgxp_on_muldiv(cpu, word, cpu->hi, cpu->lo, a, b);
}

// Returns the final decision. Each step takes the previous step's decision as input, so the order
// matters: widening, then the keep rule, then the per-site override, then the masked reject.
bool interp_hook_branch(CpuState*, uint32_t pc, uint32_t word, uint32_t v, bool taken) {
    if (!(interp_hook_flags & HOOK_WIDESCREEN)) return taken;
    const uint32_t op = f_op(word);
    const int32_t s = static_cast<int32_t>(v);
    // At a keep site a taken branch is turned into one that falls through.
    const bool keep = interp_ws_margin > 0 && ws_is_branch_keep_site(pc);
    if (op == 1) {
        const uint32_t rt = f_rt(word);
        // In this opcode rt selects the condition: 0 is BLTZ and 1 is BGEZ. Listed sites are
        // checked before the detector, which needs a scan on a cache miss.
        if (rt == 0) {
            if (ws_is_bltz_site(pc))
                taken = ws_bltz_widened(s);
            else if (ws_is_screen_x_site(pc))
                taken = ws_below_left_edge(s);
            else if (ws_auto_detect_enabled())
                taken = ws_detect_bltz_site(pc) ? ws_bltz_widened(s) : s < 0;
        } else if (rt == 1 && ws_is_bgez_site(pc)) {
            taken = ws_bgez_widened(s);
        }
        if (taken && keep) taken = false;
        taken = ws_branch_site_override(pc, word, v, taken);
        return ws_masked_reject(pc, word, v, taken);
    }
    if (taken && keep) taken = false;
    // Only BNE gets the override here and only BLEZ and BGTZ the masked reject; BEQ leaves with
    // just the keep rule applied.
    if (op == 5) return ws_branch_site_override(pc, word, v, taken);
    if (op == 6 || op == 7) return ws_masked_reject(pc, word, v, taken);
    return taken;
}

// Returns the value to put in the register. Only halfword and word loads can be adjusted; byte and
// unaligned loads pass through, but PGXP is still told of them.
uint32_t interp_hook_load(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t address, uint32_t value) {
    const uint32_t op = f_op(word);
    if (interp_hook_flags & HOOK_WIDESCREEN) {
        if (op == 0x21 || op == 0x25) {
            value = ws_clip_edge_load_hook(pc, value);
        } else if (op == 0x23) {
            // The first matching list wins, so a pc on several lists is adjusted once.
            if (ws_address_list_contains(pc))
                value = static_cast<uint32_t>(ws_native_wide_adjust(static_cast<int32_t>(value)));
            else if (ws_is_plane_nx_site(pc))
                value = static_cast<uint32_t>(ws_aspect_scale_site(static_cast<int32_t>(value)));
            else if (ws_is_xclip_load_site(pc))
                value = static_cast<uint32_t>(ws_lift_x_limit(static_cast<int32_t>(value)));
            else
                value = ws_clip_edge_load_hook(pc, value);
        }
    }
    if (interp_hook_flags & HOOK_PGXP) pgxp_on_load(cpu, word, address, value);
    return value;
}

// Tests no flag, unlike the load hook, so the choice of when remapping applies rests with the
// caller.
uint32_t interp_hook_store_value(uint32_t pc, uint32_t, uint32_t value) {
    if (ws_is_sh_remap_site(pc)) return static_cast<uint32_t>(ws_remap_screen_x(static_cast<int32_t>(value)));
    return value;
}

// Forwards without testing HOOK_PGXP, as does the COP2 hook below; the check belongs to the
// caller.
void interp_hook_store(uint32_t word, uint32_t address, uint32_t value) { pgxp_on_store(word, address, value); }

void interp_hook_cop2(CpuState* cpu, uint32_t word, uint32_t value, uint32_t address) {
    pgxp_on_cop2(cpu, word, value, address);
}

uint32_t ws_clip_edge_load_hook(uint32_t pc, uint32_t value) {
    if (ws_is_clip_edge_x_load_site(pc))
        return static_cast<uint32_t>(ws_clip_edge_adjust(static_cast<int32_t>(value), ws_clip_edge_param()));
    return value;
}

// Decides whether the BLTZ at pc belongs to quad-drawing code: the words around it must pass the
// quad scan, and the branch itself, located by idx, must pass a second test.
bool ws_detect_bltz_site(uint32_t pc) {
    const uint32_t word = interp_fetch_word(pc);
    if (DetectorEntry* e = cache_hit(bltz_cache, pc, word)) return e->answer;
    DetectorEntry& e = cache_fill(bltz_cache, pc, word);
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < ram_size) {
        uint32_t win[257], idx = 0;
        const uint32_t n = read_window(phys & ~3u, 512, 257, win, &idx);
        e.answer = ws_scan_quad_words(win, n) && ws_scan_quad_branch(win, n, idx);
    }
    return e.answer;
}

// Uses the same window as the BLTZ detector but judges only the surrounding words, not the
// position of the instruction within them.
bool ws_detect_slti_site(uint32_t pc) {
    const uint32_t word = interp_fetch_word(pc);
    if (DetectorEntry* e = cache_hit(slti_cache, pc, word)) return e->answer;
    DetectorEntry& e = cache_fill(slti_cache, pc, word);
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < ram_size) {
        uint32_t win[257], idx = 0;
        const uint32_t n = read_window(phys & ~3u, 512, 257, win, &idx);
        e.answer = ws_scan_quad_words(win, n);
    }
    return e.answer;
}

// Returns true when it has carried out the add itself, with the extended bound in the destination.
// On false no register has changed and the instruction still has to be executed normally.
bool interp_hook_clip_bound(CpuState* cpu, uint32_t pc, uint32_t word) {
    uint32_t cls = 0;
    int32_t magnitude = 0;
    if (DetectorEntry* e = cache_hit(clip_cache, pc, word)) {
        cls = e->cls;
        magnitude = e->value;
    } else {
        DetectorEntry& f = cache_fill(clip_cache, pc, word);
        const uint32_t phys = (pc & 0x1FFFFFFFu) & ~3u;
        if (phys < ram_size) {
            uint32_t win[258], idx = 0;
            const uint32_t start = phys >= 512 ? phys - 512 : 0;
            // 516 bytes rather than 512 brings in the word at phys + 512, for 257 words in
            // mid-RAM. start must equal the start read_window computes, or the site addresses
            // would be shifted.
            const uint32_t n = read_window(phys, 516, 258, win, &idx);
            ClipSite sites[32];
            uint32_t count = 0;
            scan_clip_sites(win, n, (pc & 0xE0000000u) | start, sites, &count);
            for (uint32_t s = 0; s < count; ++s) {
                // Compares physical addresses, since the sites carry the segment bits of pc.
                if ((sites[s].pc & 0x1FFFFFFFu) == phys) {
                    f.cls = sites[s].cls;
                    f.value = static_cast<int16_t>(sites[s].magnitude);
                }
            }
        }
        cls = f.cls;
        magnitude = f.value;
    }
    if (cls == 0) return false;
    uint32_t* r = cpu->gpr;
    const uint32_t op = f_op(word);
    uint32_t dest, input;
    if (op == 8 || op == 9) {
        dest = f_rt(word);
        input = r[f_rs(word)] + static_cast<uint32_t>(f_simm(word));
    } else {
        dest = f_rd(word);
        input = f_rt(word) != 0 ? r[f_rt(word)] : r[f_rs(word)];
    }
    ws_clip_bound_in_progress = true;
    const uint32_t result = ws_extend_clip_bound(input, cls == 2, magnitude);
    r[dest] = result;
    // Register 0 must read as zero even if it was the destination.
    r[0] = 0;
    const int32_t n = static_cast<int16_t>(r[23] & 0xFFFF);
    // The upper half of this word is the halfword at 0x1F800176, the same address the scratchpad
    // trace looks for.
    const uint32_t x = bus_read32_nojournal(0x1F800174u) >> 16;
    const uint32_t byte_addr = r[16] + 3;
    // Extracts one byte from an aligned read: with r[16] ending in 4 the byte address ends in 7,
    // so the word at 4 is shifted right by 24.
    const uint32_t byte = (bus_read32_nojournal(byte_addr & ~3u) >> ((byte_addr & 3) * 8)) & 0xFF;
    ws_clip_bound_diag(pc, cls, magnitude, input, result, n, x, byte, r[20], r[16]);
    // Only a count from 1 to 256 is used as a table index; otherwise the previous window stays.
    // With n = 3 the word at r[20] + 12 is the offset, and the window ends 1024 bytes past it.
    if (n >= 1 && n <= 256) {
        ws_clip_bound_window_lo = r[20];
        ws_clip_bound_window_hi = r[20] + bus_read32_nojournal(r[20] + 4u * static_cast<uint32_t>(n)) + 1024;
    }
    return true;
}

// Works out the constant reg holds just before index runs, by finding its last writer and
// recursing into that writer's sources. depth bounds the recursion, and out is written only on
// success.
bool ws_trace_reg_constant(const uint32_t* win, int index, int low, uint32_t reg, int depth, uint32_t* out) {
    if (reg == 0) {
        *out = 0;
        return true;
    }
    if (depth <= 0 || index <= low) return false;
    int resume = 0;
    const int j = find_writer(win, index, low, reg, &resume);
    if (j == -2) return ws_trace_reg_constant(win, resume, low, reg, depth - 1, out);
    if (j < 0) return false;
    const uint32_t w = win[j];
    const uint32_t op = f_op(w);
    uint32_t v = 0;
    switch (op) {
    case 0x0F: *out = (w & 0xFFFF) << 16; return true;
    case 0x0D:
        // The source is traced from j, not index, because an instruction may overwrite its own
        // source. LUI 0x6666 then ORI 0x6667 on one register yields 0x66666667.
        if (!ws_trace_reg_constant(win, j, low, f_rs(w), depth - 1, &v)) return false;
        *out = v | (w & 0xFFFF);
        return true;
    case 0x09:
        if (!ws_trace_reg_constant(win, j, low, f_rs(w), depth - 1, &v)) return false;
        *out = v + static_cast<uint32_t>(f_simm(w));
        return true;
    case 0x00:
        if ((w & 63) == 0x21 || (w & 63) == 0x25) {
            if (f_rs(w) == 0) return ws_trace_reg_constant(win, j, low, f_rt(w), depth - 1, out);
            if (f_rt(w) == 0) return ws_trace_reg_constant(win, j, low, f_rs(w), depth - 1, out);
        }
        return false;
    default:
        return false;
    }
}

// Tells whether reg derives from the halfword at 0x1F800176, through moves, adds and subtractions.
// Amounts added on the way are ignored; only the origin matters.
bool ws_trace_scratchpad_halfword(const uint32_t* win, int index, int low, uint32_t reg, int depth) {
    if (reg == 0 || depth <= 0 || index <= low) return false;
    int resume = 0;
    const int j = find_writer(win, index, low, reg, &resume);
    if (j == -2) return ws_trace_scratchpad_halfword(win, resume, low, reg, depth - 1);
    if (j < 0) return false;
    const uint32_t w = win[j];
    const uint32_t op = f_op(w);
    if (op == 0x21 || op == 0x25) {
        uint32_t c = 0;
        // The load's base must itself trace to a constant, for example 0x1F800000 with an offset
        // of 0x176.
        return ws_trace_reg_constant(win, j, low, f_rs(w), 4, &c) &&
               c + static_cast<uint32_t>(f_simm(w)) == 0x1F800176u;
    }
    if (op == 8 || op == 9) return ws_trace_scratchpad_halfword(win, j, low, f_rs(w), depth - 1);
    if (op == 0) {
        const uint32_t fn = w & 63;
        // OR counts only as a move, with one source being register 0; a true merge of two values
        // ends the trace.
        if (fn == 0x25 && f_rs(w) != 0 && f_rt(w) != 0) return false;
        if (fn == 0x21 || fn == 0x23 || fn == 0x25) {
            if (ws_trace_scratchpad_halfword(win, j, low, f_rs(w), depth - 1)) return true;
            // In a subtraction only the left operand may carry the halfword, while an addition may
            // have it on either side.
            return fn != 0x23 && ws_trace_scratchpad_halfword(win, j, low, f_rt(w), depth - 1);
        }
    }
    return false;
}

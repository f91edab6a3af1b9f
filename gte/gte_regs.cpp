// GTE register file: read forms, the four transfer instructions, and the
// packing between CpuState and a GteWorkContext.
#include <initializer_list>

#include "gte/gte.h"
#include "gte/gte_internal.h"
#include "gte/neighbours.h"
#include "gte/nclip.h"

namespace {

// Keeps the 64 GTE registers in two forms and converts between them: raw 32-bit words in
// CpuState's gte_data and gte_ctrl, and typed fields in a GteWorkContext. The transfer
// instructions work on the raw words; gte_unpack fills a context, a command runs on it, and
// gte_pack writes the whole register set back. gte_mtc2 and gte_ctc2 normalise the arrays before
// they store, so narrow registers hold their extended value and derived ones such as SXYP and LZCR
// match their sources. The gte_ctx_ accessors apply matching read and write rules directly to a
// context.
inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }

// Control registers holding a single 16-bit element: RT33, L33, LB3, H, DQA, ZSF3, ZSF4.
inline bool ctrl_is_single16(uint32_t reg)
{
    // H is listed although the arithmetic takes it as unsigned: it still reads back sign-extended,
    // so 0x8000 returns 0xFFFF8000.
    return reg == GTE_RT33 || reg == GTE_L33 || reg == GTE_LB3 || reg == GTE_H || reg == GTE_DQA ||
           reg == GTE_ZSF3 || reg == GTE_ZSF4;
}

inline uint32_t flag_write_form(uint32_t value)
{
    // The ERROR bit is derived from the summary bits of the value being written, so FLAG stays
    // consistent with what finish_flag produces after a command.
    uint32_t f = value & kGteFlagWritableMask;
    if (value & kGteFlagSummaryMask)
        f |= GTE_FLAG_ERROR;
    return f;
}

inline uint32_t pack16(int16_t lo, int16_t hi)
{
    // Each half goes through uint16_t first, otherwise a negative lo would spread its sign over
    // hi. With lo = -1 and hi = 2 the result is 0x0002FFFF.
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}

// Nine elements sit in five words, low half first, running on across row ends: word 1 holds m[2]
// and m[3]. The high half of the fifth word is ignored.
void unpack_matrix(const uint32_t* c, int16_t m[9])
{
    for (int i = 0; i < 4; ++i) {
        m[2 * i] = static_cast<int16_t>(c[i]);
        m[2 * i + 1] = static_cast<int16_t>(c[i] >> 16);
    }
    m[8] = static_cast<int16_t>(c[4]);
}

void pack_matrix(uint32_t* c, const int16_t m[9])
{
    for (int i = 0; i < 4; ++i)
        c[i] = pack16(m[2 * i], m[2 * i + 1]);
    // The lone ninth element is stored sign-extended, the same form gte_ctc2 stores and gte_cfc2
    // returns.
    c[4] = sext16(static_cast<uint16_t>(m[8]));
}

}  // namespace

// Inverting a negative word turns its leading ones into zeros, so one count serves both signs:
// 0xFFFF0000 becomes 0x0000FFFF and gives 16.
uint32_t gte_leading_count(uint32_t word)
{
    // Leading bits equal to bit 31, bit 31 included; 32 for 0 and 0xFFFFFFFF.
    uint32_t x = (word & 0x80000000u) ? ~word : word;
    // __builtin_clz is undefined for 0, so that case is answered separately.
    return x == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(x));
}

// Builds a 5:5:5 colour with IR1 in the low bits. Each component is divided by 128 and clamped to
// 0..31: 1000 gives 7, 0x1000 gives 32 and clamps to 31, and a negative value gives 0.
uint32_t gte_colour15(int32_t ir1, int32_t ir2, int32_t ir3)
{
    auto c = [](int32_t ir) -> uint32_t {
        int32_t v = ir >> 7;
        return static_cast<uint32_t>(v < 0 ? 0 : (v > 31 ? 31 : v));
    };
    return c(ir1) | c(ir2) << 5 | c(ir3) << 10;
}

// Rewrites the raw arrays into the form the read instructions return. Running it twice changes
// nothing more, so callers may use it freely before a write.
void gte_normalize_regs(CpuState* cpu)
{
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    d[GTE_VZ0] = sext16(d[GTE_VZ0]);
    d[GTE_VZ1] = sext16(d[GTE_VZ1]);
    d[GTE_VZ2] = sext16(d[GTE_VZ2]);
    // The IR words must be extended before the colour below is derived, because that step reads
    // them as full 32-bit values.
    for (uint32_t r = GTE_IR0; r <= GTE_IR3; ++r)
        d[r] = sext16(d[r]);
    d[GTE_OTZ] = zext16(d[GTE_OTZ]);
    for (uint32_t r = GTE_SZ0; r <= GTE_SZ3; ++r)
        d[r] = zext16(d[r]);
    // SXYP, IRGB, ORGB and LZCR have no value of their own here; whatever the array held for them
    // is replaced from SXY2, IR1..IR3 and LZCS.
    d[GTE_SXYP] = d[GTE_SXY2];
    d[GTE_IRGB] = d[GTE_ORGB] = gte_colour15(static_cast<int32_t>(d[GTE_IR1]), static_cast<int32_t>(d[GTE_IR2]),
                                             static_cast<int32_t>(d[GTE_IR3]));
    d[GTE_LZCR] = gte_leading_count(d[GTE_LZCS]);
    for (uint32_t r : {GTE_RT33, GTE_L33, GTE_LB3, GTE_H, GTE_DQA, GTE_ZSF3, GTE_ZSF4})
        c[r] = sext16(c[r]);
}

// Works out the read form on the fly and leaves the array untouched, so it is correct even when
// the words have not been normalised.
uint32_t gte_mfc2(CpuState* cpu, uint32_t reg)
{
    // Only the low eight bits of the number count: 0x105 reads register 5, while 32..255 read as
    // 0.
    reg &= 0xFF;
    if (reg > 31)
        return 0;
    const uint32_t* d = cpu->gte_data;
    switch (reg) {
    case GTE_VZ0: case GTE_VZ1: case GTE_VZ2:
    case GTE_IR0: case GTE_IR1: case GTE_IR2: case GTE_IR3:
        return sext16(d[reg]);
    case GTE_OTZ: case GTE_SZ0: case GTE_SZ1: case GTE_SZ2: case GTE_SZ3:
        return zext16(d[reg]);
    case GTE_SXYP:
        return d[GTE_SXY2];
    case GTE_IRGB: case GTE_ORGB:
        // Narrowing to int16_t gives the right sign whatever the upper halves of the IR words
        // contain.
        return gte_colour15(static_cast<int16_t>(d[GTE_IR1]), static_cast<int16_t>(d[GTE_IR2]),
                            static_cast<int16_t>(d[GTE_IR3]));
    case GTE_LZCR:
        return gte_leading_count(d[GTE_LZCS]);
    default:
        return d[reg];
    }
}

uint32_t gte_cfc2(CpuState* cpu, uint32_t reg)
{
    reg &= 0xFF;
    if (reg > 31)
        return 0;
    return ctrl_is_single16(reg) ? sext16(cpu->gte_ctrl[reg]) : cpu->gte_ctrl[reg];
}

void gte_mtc2(CpuState* cpu, uint32_t reg, uint32_t value)
{
    reg &= 0xFF;
    if (reg > 31)
        return;
    // An ignored register number has already returned, so the memo is marked stale only when a
    // write may follow.
    nclip_memo_stale();
    // Must precede the store: writing one of IR1..IR3 re-derives the colour from all three words.
    // An unextended 0x0000FFFF would count as 65535 and clamp to 31, where -1 gives 0.
    gte_normalize_regs(cpu);
    uint32_t* d = cpu->gte_data;
    switch (reg) {
    case GTE_VZ0: case GTE_VZ1: case GTE_VZ2: case GTE_IR0:
        d[reg] = sext16(value);
        break;
    case GTE_IR1: case GTE_IR2: case GTE_IR3:
        d[reg] = sext16(value);
        d[GTE_IRGB] = d[GTE_ORGB] = gte_colour15(static_cast<int32_t>(d[GTE_IR1]),
                                                 static_cast<int32_t>(d[GTE_IR2]),
                                                 static_cast<int32_t>(d[GTE_IR3]));
        break;
    case GTE_OTZ: case GTE_SZ0: case GTE_SZ1: case GTE_SZ2: case GTE_SZ3:
        d[reg] = zext16(value);
        break;
    // Writing SXY2 replaces the newest entry in place and keeps its mirror SXYP equal; the FIFO
    // does not move.
    case GTE_SXY2:
        d[GTE_SXY2] = d[GTE_SXYP] = value;
        break;
    case GTE_SXYP:
        // Writing SXYP pushes: the oldest entry drops out and the others move down. The copies run
        // from the oldest end, since storing the new value first would duplicate it into SXY1.
        d[GTE_SXY0] = d[GTE_SXY1];
        d[GTE_SXY1] = d[GTE_SXY2];
        d[GTE_SXY2] = d[GTE_SXYP] = value;
        break;
    case GTE_IRGB:
        // Each 5-bit field becomes a multiple of 128, so 0x1F gives 0xF80. gte_colour15 turns that
        // back into 31, which is why the masked value can be stored directly as IRGB and ORGB.
        d[GTE_IR1] = (value & 0x1F) << 7;
        d[GTE_IR2] = ((value >> 5) & 0x1F) << 7;
        d[GTE_IR3] = ((value >> 10) & 0x1F) << 7;
        d[GTE_IRGB] = d[GTE_ORGB] = value & 0x7FFF;
        break;
    case GTE_ORGB: case GTE_LZCR:
        break;  // read-only: the normalisation above derived them again
    case GTE_LZCS:
        d[GTE_LZCS] = value;
        d[GTE_LZCR] = gte_leading_count(value);
        break;
    default:  // 0, 2, 4, 6, 12, 13, 20-27
        d[reg] = value;
        break;
    }
    // Runs after the array is updated and passes the value as written. gte_ctx_set_data makes no
    // such call for the same registers.
    if (reg >= GTE_SXY0 && reg <= GTE_SXYP && !pgxp_native_suspended())
        pgxp_gte_note_write(reg, value);
}

void gte_ctc2(CpuState* cpu, uint32_t reg, uint32_t value)
{
    reg &= 0xFF;
    if (reg > 31)
        return;
    nclip_memo_stale();
    gte_normalize_regs(cpu);
    // FLAG cannot be stored as given, because its ERROR bit depends on other bits of the value.
    if (reg == GTE_FLAG)
        cpu->gte_ctrl[reg] = flag_write_form(value);
    else
        cpu->gte_ctrl[reg] = ctrl_is_single16(reg) ? sext16(value) : value;
}

// Loaded words may be in any form, so they are normalised before other code relies on the extended
// and derived values.
void gte_after_state_load(CpuState* cpu)
{
    gte_normalize_regs(cpu);
    pgxp_reset_all();
}

// ---- packing ----

void gte_unpack(const CpuState* cpu, GteWorkContext& x)
{
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        // The casts keep just the bits each field needs, so unpacking does not depend on the
        // arrays being normalised.
        x.v[i][0] = static_cast<int16_t>(d[2 * i]);
        x.v[i][1] = static_cast<int16_t>(d[2 * i] >> 16);
        x.v[i][2] = static_cast<int16_t>(d[2 * i + 1]);
    }
    x.rgbc = d[GTE_RGBC];
    x.otz = static_cast<uint16_t>(d[GTE_OTZ]);
    for (int i = 0; i < 4; ++i)
        x.ir[i] = static_cast<int16_t>(d[GTE_IR0 + i]);
    for (int i = 0; i < 3; ++i)
        x.sxy[i] = d[GTE_SXY0 + i];
    x.sxyp = d[GTE_SXYP];
    for (int i = 0; i < 4; ++i)
        x.sz[i] = static_cast<uint16_t>(d[GTE_SZ0 + i]);
    for (int i = 0; i < 3; ++i)
        x.rgb[i] = d[GTE_RGB0 + i];
    x.res1 = d[GTE_RES1];
    for (int i = 0; i < 4; ++i)
        x.mac[i] = static_cast<int32_t>(d[GTE_MAC0 + i]);
    x.lzcs = d[GTE_LZCS];
    x.lzcr = gte_leading_count(x.lzcs);

    unpack_matrix(c + GTE_RT11RT12, x.rt);
    unpack_matrix(c + GTE_L11L12, x.llm);
    unpack_matrix(c + GTE_LR1LR2, x.lcm);
    for (int i = 0; i < 3; ++i) {
        x.tr[i] = static_cast<int32_t>(c[GTE_TRX + i]);
        x.bk[i] = static_cast<int32_t>(c[GTE_RBK + i]);
        x.fc[i] = static_cast<int32_t>(c[GTE_RFC + i]);
    }
    x.ofx = static_cast<int32_t>(c[GTE_OFX]);
    x.ofy = static_cast<int32_t>(c[GTE_OFY]);
    // Taken as unsigned, so a stored 0xFFFF8000 becomes 32768 here; gte_pack restores the
    // sign-extended word.
    x.h = static_cast<uint16_t>(c[GTE_H]);
    x.dqa = static_cast<int16_t>(c[GTE_DQA]);
    x.dqb = static_cast<int32_t>(c[GTE_DQB]);
    x.zsf3 = static_cast<int16_t>(c[GTE_ZSF3]);
    x.zsf4 = static_cast<int16_t>(c[GTE_ZSF4]);
    // The CPU's previous FLAG is not carried over, so gte_pack later replaces it with what was
    // gathered on the context.
    x.flag = 0;  // every command starts from a clear FLAG
}

// Overwrites both register arrays completely. A register changed in CpuState between gte_unpack
// and this call loses that change.
void gte_pack(CpuState* cpu, const GteWorkContext& x)
{
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pack16(x.v[i][0], x.v[i][1]);
        d[2 * i + 1] = sext16(static_cast<uint16_t>(x.v[i][2]));
    }
    d[GTE_RGBC] = x.rgbc;
    d[GTE_OTZ] = x.otz;
    for (int i = 0; i < 4; ++i)
        d[GTE_IR0 + i] = sext16(static_cast<uint16_t>(x.ir[i]));
    for (int i = 0; i < 3; ++i)
        d[GTE_SXY0 + i] = x.sxy[i];
    // Taken from sxy[2] rather than sxyp, so a command that pushes a screen point need not update
    // the mirror.
    d[GTE_SXYP] = x.sxy[2];
    for (int i = 0; i < 4; ++i)
        d[GTE_SZ0 + i] = x.sz[i];
    for (int i = 0; i < 3; ++i)
        d[GTE_RGB0 + i] = x.rgb[i];
    d[GTE_RES1] = x.res1;
    for (int i = 0; i < 4; ++i)
        d[GTE_MAC0 + i] = static_cast<uint32_t>(x.mac[i]);
    // Derived from the final IR values, so the stored colour follows whatever the command left
    // there.
    d[GTE_IRGB] = d[GTE_ORGB] = gte_colour15(x.ir[1], x.ir[2], x.ir[3]);
    d[GTE_LZCS] = x.lzcs;
    d[GTE_LZCR] = gte_leading_count(x.lzcs);

    pack_matrix(c + GTE_RT11RT12, x.rt);
    pack_matrix(c + GTE_L11L12, x.llm);
    pack_matrix(c + GTE_LR1LR2, x.lcm);
    for (int i = 0; i < 3; ++i) {
        c[GTE_TRX + i] = static_cast<uint32_t>(x.tr[i]);
        c[GTE_RBK + i] = static_cast<uint32_t>(x.bk[i]);
        c[GTE_RFC + i] = static_cast<uint32_t>(x.fc[i]);
    }
    c[GTE_OFX] = static_cast<uint32_t>(x.ofx);
    c[GTE_OFY] = static_cast<uint32_t>(x.ofy);
    c[GTE_H] = sext16(x.h);
    c[GTE_DQA] = sext16(static_cast<uint16_t>(x.dqa));
    c[GTE_DQB] = static_cast<uint32_t>(x.dqb);
    c[GTE_ZSF3] = sext16(static_cast<uint16_t>(x.zsf3));
    c[GTE_ZSF4] = sext16(static_cast<uint16_t>(x.zsf4));
    // Stored without flag_write_form, so the summary bit must already be set on the context, as
    // finish_flag does.
    c[GTE_FLAG] = x.flag;
}

// ---- register access on a context ----

uint32_t gte_ctx_get_data(const GteWorkContext& x, uint32_t reg)
{
    reg &= 0xFF;
    if (reg > 31)
        return 0;
    if (reg <= GTE_VZ2) {
        // Registers 0..5 are three pairs: halving the number picks the vector and an odd number
        // means its Z. Register 3 is therefore v[1][2].
        const int16_t* v = x.v[reg / 2];
        return (reg & 1) ? sext16(static_cast<uint16_t>(v[2])) : pack16(v[0], v[1]);
    }
    switch (reg) {
    case GTE_RGBC: return x.rgbc;
    case GTE_OTZ: return x.otz;
    case GTE_IR0: case GTE_IR1: case GTE_IR2: case GTE_IR3:
        return sext16(static_cast<uint16_t>(x.ir[reg - GTE_IR0]));
    case GTE_SXY0: case GTE_SXY1: case GTE_SXY2: return x.sxy[reg - GTE_SXY0];
    case GTE_SXYP: return x.sxy[2];
    case GTE_SZ0: case GTE_SZ1: case GTE_SZ2: case GTE_SZ3: return x.sz[reg - GTE_SZ0];
    case GTE_RGB0: case GTE_RGB1: case GTE_RGB2: return x.rgb[reg - GTE_RGB0];
    case GTE_RES1: return x.res1;
    case GTE_MAC0: case GTE_MAC1: case GTE_MAC2: case GTE_MAC3:
        return static_cast<uint32_t>(x.mac[reg - GTE_MAC0]);
    case GTE_IRGB: case GTE_ORGB: return gte_colour15(x.ir[1], x.ir[2], x.ir[3]);
    case GTE_LZCS: return x.lzcs;
    default: return gte_leading_count(x.lzcs);  // LZCR
    }
}

void gte_ctx_set_data(GteWorkContext& x, uint32_t reg, uint32_t value)
{
    reg &= 0xFF;
    if (reg > 31)
        return;
    if (reg <= GTE_VZ2) {
        int16_t* v = x.v[reg / 2];
        if (reg & 1) {
            v[2] = static_cast<int16_t>(value);
        } else {
            v[0] = static_cast<int16_t>(value);
            v[1] = static_cast<int16_t>(value >> 16);
        }
        return;
    }
    switch (reg) {
    case GTE_RGBC: x.rgbc = value; break;
    case GTE_OTZ: x.otz = static_cast<uint16_t>(value); break;
    case GTE_IR0: case GTE_IR1: case GTE_IR2: case GTE_IR3:
        x.ir[reg - GTE_IR0] = static_cast<int16_t>(value);
        break;
    case GTE_SXY0: case GTE_SXY1: x.sxy[reg - GTE_SXY0] = value; break;
    case GTE_SXY2: x.sxy[2] = x.sxyp = value; break;
    case GTE_SXYP:
        // Same push order as gte_mtc2, oldest entry first.
        x.sxy[0] = x.sxy[1];
        x.sxy[1] = x.sxy[2];
        x.sxy[2] = x.sxyp = value;
        break;
    case GTE_SZ0: case GTE_SZ1: case GTE_SZ2: case GTE_SZ3:
        x.sz[reg - GTE_SZ0] = static_cast<uint16_t>(value);
        break;
    case GTE_RGB0: case GTE_RGB1: case GTE_RGB2: x.rgb[reg - GTE_RGB0] = value; break;
    case GTE_RES1: x.res1 = value; break;
    case GTE_MAC0: case GTE_MAC1: case GTE_MAC2: case GTE_MAC3:
        x.mac[reg - GTE_MAC0] = static_cast<int32_t>(value);
        break;
    case GTE_IRGB:  // the context derives IRGB/ORGB when read
        x.ir[1] = static_cast<int16_t>((value & 0x1F) << 7);
        x.ir[2] = static_cast<int16_t>(((value >> 5) & 0x1F) << 7);
        x.ir[3] = static_cast<int16_t>(((value >> 10) & 0x1F) << 7);
        break;
    case GTE_LZCS:
        x.lzcs = value;
        x.lzcr = gte_leading_count(value);
        break;
    default:  // ORGB, LZCR: read-only
        break;
    }
}

uint32_t gte_ctx_get_ctrl(const GteWorkContext& x, uint32_t reg)
{
    reg &= 0xFF;
    if (reg > 31)
        return 0;
    auto mat = [](const int16_t m[9], uint32_t i) {
        return i == 4 ? sext16(static_cast<uint16_t>(m[8])) : pack16(m[2 * i], m[2 * i + 1]);
    };
    // The range tests rely on ascending order, each one assuming the lower registers are already
    // handled. Register 9 passes the first two and reaches the llm matrix as word 1, that is m[2]
    // and m[3].
    if (reg <= GTE_RT33) return mat(x.rt, reg);
    if (reg <= GTE_TRZ) return static_cast<uint32_t>(x.tr[reg - GTE_TRX]);
    if (reg <= GTE_L33) return mat(x.llm, reg - GTE_L11L12);
    if (reg <= GTE_BBK) return static_cast<uint32_t>(x.bk[reg - GTE_RBK]);
    if (reg <= GTE_LB3) return mat(x.lcm, reg - GTE_LR1LR2);
    if (reg <= GTE_BFC) return static_cast<uint32_t>(x.fc[reg - GTE_RFC]);
    switch (reg) {
    case GTE_OFX: return static_cast<uint32_t>(x.ofx);
    case GTE_OFY: return static_cast<uint32_t>(x.ofy);
    case GTE_H: return sext16(x.h);
    case GTE_DQA: return sext16(static_cast<uint16_t>(x.dqa));
    case GTE_DQB: return static_cast<uint32_t>(x.dqb);
    case GTE_ZSF3: return sext16(static_cast<uint16_t>(x.zsf3));
    case GTE_ZSF4: return sext16(static_cast<uint16_t>(x.zsf4));
    // After the ranges and cases above, FLAG is the one register left.
    default: return x.flag;
    }
}

void gte_ctx_set_ctrl(GteWorkContext& x, uint32_t reg, uint32_t value)
{
    reg &= 0xFF;
    if (reg > 31)
        return;
    auto mat = [value](int16_t m[9], uint32_t i) {
        if (i == 4) {
            m[8] = static_cast<int16_t>(value);
        } else {
            m[2 * i] = static_cast<int16_t>(value);
            m[2 * i + 1] = static_cast<int16_t>(value >> 16);
        }
    };
    // Follows the same ascending ranges as gte_ctx_get_ctrl; the two chains must stay in step or a
    // value would be read back from another field.
    if (reg <= GTE_RT33) { mat(x.rt, reg); return; }
    if (reg <= GTE_TRZ) { x.tr[reg - GTE_TRX] = static_cast<int32_t>(value); return; }
    if (reg <= GTE_L33) { mat(x.llm, reg - GTE_L11L12); return; }
    if (reg <= GTE_BBK) { x.bk[reg - GTE_RBK] = static_cast<int32_t>(value); return; }
    if (reg <= GTE_LB3) { mat(x.lcm, reg - GTE_LR1LR2); return; }
    if (reg <= GTE_BFC) { x.fc[reg - GTE_RFC] = static_cast<int32_t>(value); return; }
    switch (reg) {
    case GTE_OFX: x.ofx = static_cast<int32_t>(value); break;
    case GTE_OFY: x.ofy = static_cast<int32_t>(value); break;
    case GTE_H: x.h = static_cast<uint16_t>(value); break;
    case GTE_DQA: x.dqa = static_cast<int16_t>(value); break;
    case GTE_DQB: x.dqb = static_cast<int32_t>(value); break;
    case GTE_ZSF3: x.zsf3 = static_cast<int16_t>(value); break;
    case GTE_ZSF4: x.zsf4 = static_cast<int16_t>(value); break;
    // FLAG gets the same masking and derived ERROR bit as in gte_ctc2.
    default: x.flag = flag_write_form(value); break;
    }
}

// Cull geometry rules: the SXY fold of packed screen positions, compares
// against a half extent, view-cone half angles, and the per-object aspect
// cone with hysteresis and render-queue checks. All of them use the margin
// rescaled to a 320-pixel screen and give the console's result without it.
#include <algorithm>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp_neighbours.h"
#include "core/mem/bus.h"
#include "gpu/widescreen/ws_geometry.h"
#include "gte/widescreen/widescreen.h"

namespace {

// Dropping the top three bits makes the KUSEG, KSEG0 and KSEG1 forms of one address equal:
// 0x80012340 and 0xA0012340 both become 0x00012340. The setters store masked addresses, so a
// look-up has to mask its own address too or it will not match.
constexpr uint32_t kAddrMask = 0x1FFFFFFFu;

// operand 0 picks rs for scaling and any other value picks rt. A half_extent of 0 or less leaves
// the operand as it is.
struct ScaleRecord {
    uint32_t address, word, operand;
    int32_t half_extent;
};

struct AngleRecord {
    uint32_t address, word;
};

struct ConeSite {
    WsAspectConeSite s;
    WsAspectConeCounters c;
};

struct HysteresisEntry {
    uint32_t site, object, frame;
    uint8_t visible, used;
};

// State shared by the rules below. Each setter empties its own table before filling it and cuts
// the list to the array size, so a second call replaces the earlier sites instead of adding to
// them.
struct Cull {
    WsSxyFoldRecord sxy[64];
    int32_t sxy_count;
    ScaleRecord scale[256];
    int32_t scale_count;
    AngleRecord angle[256];
    int32_t angle_count;
    WsAngleStats angle_stats;
    ConeSite cone[256];
    int32_t cone_count;
    WsAspectConeParams params;
    WsAspectConeCounters global;
    uint32_t highwater[3];
    HysteresisEntry hyst[512];
    int32_t hyst_used;
};

Cull cull{};

int32_t scaled_n() { return ws_x_margin_scaled(); }

// Pixels rescaled to a 320-pixel screen like the margin.
int32_t scale_like_margin(int32_t g)
{
    const int32_t w = ws_projected_width();
    // Widths 320 and 321 need no rescaling, and a width below 64, including 0, is taken as
    // unusable and leaves g unchanged.
    if (w == 320 || w == 321 || w < 64) return g;
    // The divisor is half the width and w / 4 is half of that, which rounds to nearest. At width
    // 640, 8 pixels give (1280 + 160) / 320 = 4.
    return int32_t((int64_t(g) * 160 + w / 4) / (w / 2));
}

int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Passing word 0 matches on the address alone. Where several records match, the first one
// registered wins.
ConeSite* find_cone(uint32_t address, uint32_t word)
{
    const uint32_t a = address & kAddrMask;
    for (int i = 0; i < cull.cone_count; ++i)
        if (cull.cone[i].s.address == a && (word == 0 || cull.cone[i].s.word == word)) return &cull.cone[i];
    return nullptr;
}

// Finds or creates the entry for one site and object pair in a hashed table, probing eight slots
// from the home slot and wrapping at 512. The reference points into the shared table, so a later
// call may hand the same slot to another pair.
HysteresisEntry& hysteresis(uint32_t site, uint32_t object, uint32_t frame)
{
    // Dividing by 4 drops the low bits, which are zero in word-aligned addresses and would spread
    // nothing. Site 4 and object 8 give 866 ^ 119 = 789, so the home slot is 277.
    const uint32_t home = (((object / 4) * 433u) ^ ((site / 4) * 119u)) % 512u;
    HysteresisEntry* free_slot = nullptr;
    HysteresisEntry* oldest = nullptr;
    for (uint32_t i = 0; i < 8; ++i) {
        HysteresisEntry& e = cull.hyst[(home + i) % 512];
        if (e.used && e.site == site && e.object == object) {
            e.frame = frame;
            return e;
        }
        // A free slot is only remembered here, since the matching entry may still lie further
        // along the probe. The unsigned frame difference stays right when the frame counter wraps.
        if (!free_slot && (!e.used || frame - e.frame > 120)) free_slot = &e;
        if (!oldest || frame - e.frame > frame - oldest->frame) oldest = &e;
    }
    HysteresisEntry& e = free_slot ? *free_slot : *oldest;
    // A new entry starts as not visible, so an object gets no hysteresis allowance until it has
    // been kept once.
    e = {site, object, frame, 0, 1};
    return e;
}

}  // namespace

// ---- SXY fold ----

void ws_set_sxy_fold_sites(const WsSxyFoldRecord* records, int count)
{
    cull.sxy_count = 0;
    if (!records) return;
    for (int i = 0; i < std::min(count, 64); ++i) {
        WsSxyFoldRecord r = records[i];
        // kind is also the number of fold addresses in use, so only 3 and 4 are accepted. A
        // skipped record still counts towards the 64 that are examined.
        if (r.kind != 3 && r.kind != 4) continue;
        for (int k = 0; k < r.kind; ++k) r.fold_addr[k] &= kAddrMask;
        r.consumer_addr &= kAddrMask;
        cull.sxy[cull.sxy_count++] = r;
    }
}

uint32_t ws_sxy_fold_count() { return uint32_t(cull.sxy_count); }

// Returns the register that holds the vertex for this fold instruction, or 0 when no record
// applies. Without a reader the surrounding code is not checked and the address and word alone
// decide.
uint32_t ws_sxy_fold_match(uint32_t address, uint32_t word, uint32_t (*reader)(uint32_t))
{
    const uint32_t a = address & kAddrMask;
    for (int i = 0; i < cull.sxy_count; ++i) {
        const WsSxyFoldRecord& r = cull.sxy[i];
        int hit = -1;
        for (int k = 0; k < r.kind; ++k)
            if (r.fold_addr[k] == a && r.fold_word[k] == word) hit = k;
        if (hit < 0) continue;
        // The consumer and the other fold instructions must still be in memory as configured,
        // otherwise different code now occupies the address and the record is passed over. The
        // instruction that hit was already compared through word.
        bool intact = !reader || reader(0x80000000u | r.consumer_addr) == r.consumer_word;
        for (int k = 0; k < r.kind && intact && reader; ++k)
            if (k != hit) intact = reader(0x80000000u | r.fold_addr[k]) == r.fold_word[k];
        if (intact) return r.vertex_reg[hit];
    }
    return 0;
}

uint32_t ws_sxy_fold_and(uint32_t mask_operand, uint32_t vertex_value)
{
    uint32_t v = mask_operand & vertex_value;
    const int32_t n = scaled_n();
    // Bit 15 is the sign of the x in the low half. It is cleared when x is negative but still
    // inside the margin: with n = 53, x = -40 loses the bit and x = -60 keeps it. The other bits
    // are not touched.
    if ((v & 0x8000u) && n > 0 && int32_t(int16_t(vertex_value & 0xFFFF)) >= -n) v &= ~0x8000u;
    return v;
}

// ---- scaled compares ----

void ws_set_scale_sites(const uint32_t* a, const uint32_t* words, const uint32_t* operands,
                        const int32_t* half_extents, int n)
{
    cull.scale_count = 0;
    if (!a || !words || !operands || !half_extents) return;
    for (int i = 0; i < std::min(n, 256); ++i)
        cull.scale[cull.scale_count++] = {a[i] & kAddrMask, words[i], operands[i], half_extents[i]};
}

int32_t ws_scale_operand(int32_t v, int32_t half_extent)
{
    const int32_t n = scaled_n();
    if (n <= 0 || half_extent <= 0) return v;
    // Scales v by the ratio of the widened half extent to the old one: v = 100, half extent 160
    // and n = 40 give 125. The product is formed in 64 bits and clamped, so a large operand
    // saturates instead of wrapping to the other sign.
    return clamp32(int64_t(v) * (half_extent + n) / half_extent);
}

// Redoes the compare with one operand scaled. A return of 0 means no site matched and *result was
// not written, so the caller has to keep its own result.
int ws_scale_rule(uint32_t address, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* result)
{
    const uint32_t a = address & kAddrMask;
    for (int i = 0; i < cull.scale_count; ++i) {
        const ScaleRecord& r = cull.scale[i];
        if (r.address != a || r.word != word) continue;
        if (r.operand == 0)
            rs = uint32_t(ws_scale_operand(int32_t(rs), r.half_extent));
        else
            rt = uint32_t(ws_scale_operand(int32_t(rt), r.half_extent));
        // Function code 0x2B is SLTU; any other word is compared as signed. The scaling itself
        // treats the operand as signed in both cases.
        const bool sltu = (word & 63) == 0x2B;
        *result = sltu ? (rs < rt) : (int32_t(rs) < int32_t(rt));
        return 1;
    }
    return 0;
}

// ---- view-cone half angles ----

void ws_set_angle_sites(const uint32_t* a, const uint32_t* words, int n)
{
    cull.angle_count = 0;
    cull.angle_stats = WsAngleStats{};
    if (!a || !words) return;
    for (int i = 0; i < std::min(n, 256); ++i) cull.angle[cull.angle_count++] = {a[i] & kAddrMask, words[i]};
}

// The maxima are updated only on calls that widen, so calls made without a margin show up in calls
// and identity_43 alone.
int32_t ws_angle_widen(int32_t angle)
{
    WsAngleStats& s = cull.angle_stats;
    ++s.calls;
    const int32_t n = scaled_n();
    if (n <= 0) {
        ++s.identity_43;
        return angle;
    }
    const int32_t w = ws_widen_angle(angle, n);
    s.max_vanilla = std::max(s.max_vanilla, angle);
    s.max_widened = std::max(s.max_widened, w);
    return w;
}

int ws_angle_rule(uint32_t address, uint32_t word, uint32_t* result)
{
    const uint32_t a = address & kAddrMask;
    for (int i = 0; i < cull.angle_count; ++i)
        if (cull.angle[i].address == a && cull.angle[i].word == word) {
            *result = uint32_t(ws_angle_widen(int16_t(word & 0xFFFF)));
            return 1;
        }
    return 0;
}

WsAngleStats ws_angle_stats() { return cull.angle_stats; }

// ---- aspect cone ----

void ws_set_aspect_cone(const WsAspectConeSite* sites, int n, const WsAspectConeParams* params)
{
    // Everything gathered under the old sites is dropped as well: counters, queue peaks and
    // hysteresis entries, which would otherwise let an old visible mark affect a new site.
    cull.cone_count = 0;
    if (sites)
        for (int i = 0; i < std::min(n, 256); ++i) {
            cull.cone[cull.cone_count] = {sites[i], WsAspectConeCounters{}};
            cull.cone[cull.cone_count].s.address &= kAddrMask;
            ++cull.cone_count;
        }
    cull.params = params ? *params : WsAspectConeParams{};
    cull.global = WsAspectConeCounters{};
    std::memset(cull.highwater, 0, sizeof cull.highwater);
    std::memset(cull.hyst, 0, sizeof cull.hyst);
    cull.hyst_used = 0;
}

// Returns 1 to cull and 0 to keep. An object the console keeps is kept; one it rejects is tried
// against the inner cone, then the full margin, then the hysteresis band, and in the last two
// cases may still be refused by a full render queue. An unknown site returns the console's
// verdict.
int ws_aspect_cone_test(uint32_t site_address, uint32_t vanilla, uint32_t object, int32_t x, int32_t z, int32_t y)
{
    ConeSite* site = find_cone(site_address, 0);
    if (!site) return int(vanilla != 0);
    WsAspectConeCounters &c = site->c, &g = cull.global;
    ++c.calls;
    ++g.calls;
    const int32_t n = scaled_n();
    if (n <= 0) {
        ++c.identity_43;
        ++g.identity_43;
        // hyst_used makes the clearing happen once when the margin disappears, not on each call
        // without one.
        if (cull.hyst_used) {
            std::memset(cull.hyst, 0, sizeof cull.hyst);
            cull.hyst_used = 0;
        }
        return int(vanilla != 0);
    }
    cull.hyst_used = 1;
    const WsAspectConeParams& p = cull.params;
    // The peaks are sampled before any verdict, so they also cover calls for objects the console
    // keeps itself.
    for (int q = 0; q < 3; ++q)
        if (p.queues[q].count_addr)
            cull.highwater[q] = std::max<uint32_t>(cull.highwater[q], bus_read16(p.queues[q].count_addr));
    HysteresisEntry& h = hysteresis(site->s.address, object, ws_frame());
    if (vanilla == 0) {
        // Marking the object visible here gives it the hysteresis allowance when it later leaves
        // the console's own cone.
        h.visible = 1;
        ++c.vanilla_keep;
        ++g.vanilla_keep;
        return 0;
    }
    int32_t guard = scale_like_margin(ws_guard_pixels());
    // The inner cone stops short of the margin by the guard: n = 53 and guard 8 give 45, and a
    // guard of n or more gives 0. Objects inside it are kept without the queue check below.
    const int32_t inner = guard < n ? n - guard : 0;
    // The forward vector is read as three signed halfwords, with the offsets in the order fx, fz,
    // fy.
    const int32_t fx = int16_t(bus_read16(p.forward_addr + uint32_t(p.forward_offsets[0])));
    const int32_t fz = int16_t(bus_read16(p.forward_addr + uint32_t(p.forward_offsets[1])));
    const int32_t fy = int16_t(bus_read16(p.forward_addr + uint32_t(p.forward_offsets[2])));
    const int32_t cth = site->s.cosine_threshold;
    if (ws_cone_visible(x, z, y, fx, fz, fy, cth, inner)) {
        h.visible = 1;
        ++c.visible_keep;
        ++g.visible_keep;
        return 0;
    }
    bool first_passed = ws_cone_visible(x, z, y, fx, fz, fy, cth, n) != 0;
    if (!first_passed) {
        // The wider limit applies only to an object that was visible before. This stops one that
        // hovers at the edge from flickering.
        const bool still_out =
            !h.visible || !ws_cone_visible(x, z, y, fx, fz, fy, cth, n + scale_like_margin(p.hysteresis_pixels));
        if (still_out) {
            h.visible = 0;
            ++c.outside_reject;
            ++g.outside_reject;
            return 1;
        }
    }
    if (site->s.queue_check) {
        // Without an object pointer the type cannot be read, so the extra object is refused. Queue
        // rejects leave h.visible as it was, unlike the outside reject above.
        if (object == 0) {
            ++c.queue_reject;
            ++g.queue_reject;
            return 1;
        }
        const uint32_t type = bus_read8(object + p.object_type_offset);
        // The type selects a bit in a 32-bit mask, so a larger type belongs to no queue and skips
        // the check; shifting by 32 or more would be undefined.
        if (type < 32)
            for (int q = 0; q < 3; ++q) {
                const WsAspectConeQueue& Q = p.queues[q];
                if (!(Q.type_mask & (1u << type))) continue;
                if (Q.capacity > 0 && Q.count_addr) {
                    // The reserve keeps the last places free: capacity 64 and reserve 8 refuse
                    // from 56 entries on. A reserve larger than the capacity counts as 0. Only the
                    // first queue whose mask holds the type is consulted.
                    const int32_t reserve = p.queue_reserve > Q.capacity ? 0 : p.queue_reserve;
                    if (int32_t(bus_read16(Q.count_addr)) >= Q.capacity - reserve) {
                        ++c.queue_reject;
                        ++g.queue_reject;
                        return 1;
                    }
                }
                break;
            }
    }
    h.visible = 1;
    if (first_passed) {
        ++c.guard_keep;
        ++g.guard_keep;
    } else {
        ++c.hysteresis_keep;
        ++g.hysteresis_keep;
    }
    return 0;
}

// Takes the object pointer and the coordinates from the registers the site names, using the
// sign-extended low halves for x, z and y. A return of 0 leaves *result unwritten.
int ws_aspect_cone_rule(const CpuState* cpu, uint32_t address, uint32_t word, uint32_t vanilla, uint32_t* result)
{
    const ConeSite* site = find_cone(address, word);
    if (!site || !cpu) return 0;
    const uint32_t* r = cpu->gpr;
    *result = uint32_t(ws_aspect_cone_test(address, vanilla, r[site->s.object_reg], int16_t(r[site->s.x_reg] & 0xFFFF),
                                           int16_t(r[site->s.z_reg] & 0xFFFF), int16_t(r[site->s.y_reg] & 0xFFFF)));
    return 1;
}

WsAspectConeCounters ws_aspect_cone_counters(uint32_t queue_highwater[3])
{
    if (queue_highwater) std::memcpy(queue_highwater, cull.highwater, sizeof cull.highwater);
    return cull.global;
}

uint32_t ws_aspect_cone_site_info(uint32_t address, WsAspectConeCounters* out)
{
    const ConeSite* site = find_cone(address, 0);
    if (!site) return 0;
    if (out) *out = site->c;
    // Bit 31 is set so that a found site can never return 0, which means not found.
    return site->s.address | 0x80000000u;
}

// ---- the interpreter's hooks for these rules ----

uint32_t ws_and_mask_count() { return ws_sxy_fold_count(); }
uint32_t ws_and_mask_site(uint32_t pc, uint32_t word, uint32_t (*reader)(uint32_t))
{
    return ws_sxy_fold_match(pc, word, reader);
}
uint32_t ws_and_mask_adjust(uint32_t operand, uint32_t vertex) { return ws_sxy_fold_and(operand, vertex); }

bool ws_compare_widen(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t* out)
{
    return ws_scale_rule(pc, word, a, b, out) != 0;
}

bool ws_cull_site_compare(CpuState* cpu, uint32_t pc, uint32_t word, uint32_t computed, uint32_t* out)
{
    return ws_aspect_cone_rule(cpu, pc, word, computed, out) != 0;
}

bool ws_addi_site(uint32_t pc, uint32_t word, uint32_t* out)
{
    // Only an instruction whose rs is $zero qualifies. Its immediate is then the whole result and
    // can be replaced by the widened angle.
    if (((word >> 21) & 31) != 0) return false;
    return ws_angle_rule(pc, word, out) != 0;
}

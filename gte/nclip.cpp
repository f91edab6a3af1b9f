// NCLIP, its memo for the widescreen cull sites, and its statistics.
#include <cstring>
#include <initializer_list>

#include "core/hooks/event_count.h"
#include "core/hooks/native_overlay.h"
#include "core/time/host_frames.h"
#include "gte/gte_internal.h"
#include "gte/nclip.h"
#include "gte/neighbours.h"
#include "gte/transform.h"

using namespace gte;

namespace {

// Computes the NCLIP area of the three screen points, lets more precise tracked coordinates
// replace its sign, and remembers the outcome so that cull sites can ask for that sign later.
// gte_nclip moves the current memo to the previous one, then refills the current one through widen
// when all three precise points match. A site passes in the integer it holds and gets the stored
// sign only while that integer equals the memo's mac0. Memos, hash tables and counters share the
// static object g without locking, so concurrent calls would race.
struct Memo {
    int32_t mac0;
    int32_t sign;
    bool valid;
    bool edge;
    bool zero;
    uint32_t generation;
};

// Key 0 marks a free slot, so the table must start zeroed and callers must not look up key 0.
// Entries are not removed singly, which lets a search stop at the first free slot.
template <typename Entry>
struct StatTable {
    Entry slots[256];
    uint64_t overflows;

    // Open addressing: start from the top byte of a multiplicative hash,
    // look at a slot and its neighbour, then move on by two.
    Entry* find(uint32_t key)
    {
        uint32_t i = (key * 0x9E3779B1u) >> 24;
        // 128 steps of two slots visit all 256, wrapping at the end. Key 1 hashes to 0x9E, so
        // slots 158 and 159 are tried first, then 160 and 161.
        for (int looked = 0; looked < 256; looked += 2, i = (i + 2) & 0xFF) {
            for (uint32_t j : {i, (i + 1) & 0xFFu}) {
                Entry& e = slots[j];
                if (e.key == key)
                    return &e;
                if (e.key == 0) {
                    // Only the key is written when a slot is claimed; the counters start at zero
                    // because the whole table was zeroed before.
                    e.key = key;
                    return &e;
                }
            }
        }
        ++overflows;
        return nullptr;
    }

    // Entries come out in slot order, not by key or count. A capacity below the number of used
    // slots cuts the list short without notice.
    size_t copy(Entry* out, size_t capacity) const
    {
        size_t n = 0;
        for (const Entry& e : slots) {
            if (e.key == 0)
                continue;
            if (n >= capacity)
                break;
            out[n++] = e;
        }
        return n;
    }
};

struct NclipState {
    Memo cur, prev;
    bool exact;
    uint64_t hits, fallbacks, disagreements;
    StatTable<NclipFuncEntry> funcs;
    StatTable<NclipSiteEntry> sites;
};

NclipState g{};

inline int32_t sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
// Differences of two 32-bit coordinates need 33 bits, so their products can exceed 64 bits and the
// sum is kept in 128.
inline int32_t sign128(__int128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
inline int32_t lo16(uint32_t w) { return static_cast<int16_t>(w); }
inline int32_t hi16(uint32_t w) { return static_cast<int16_t>(w >> 16); }

inline bool any_suspended() { return pgxp_native_suspended() || pgxp_grid_suspended(); }

// Nothing is recorded while tracking is suspended or when the table is full. Site ids 0 and 1
// share one entry.
void record_site(uint32_t site, bool miss, bool correction)
{
    if (any_suspended())
        return;
    NclipSiteEntry* e = g.sites.find(site == 0 ? 1 : site);  // key 0 marks a free slot
    if (!e)
        return;
    ++e->count;
    if (miss)
        ++e->misses;
    if (correction)
        ++e->corrections;
    e->last_frame = host_frame_number;
}

// Fills the current memo from three precise 16.16 points. The caller must have set g.cur.mac0 and
// cleared the flags first; m is that same integer result.
void widen(GteWorkContext& c, int32_t m, const int32_t px[3], const int32_t py[3])
{
    ++g.hits;
    // Expands to the same formula as the integer NCLIP, taken relative to point 0, so the signs
    // are directly comparable.
    const __int128 v = __int128(int64_t(py[1]) - py[0]) * (int64_t(px[0]) - px[2]) +
                       __int128(int64_t(py[2]) - py[0]) * (int64_t(px[1]) - px[0]);
    g.cur.sign = sign128(v);
    g.cur.valid = true;
    g.cur.generation = pgxp_grid_generation();

    const uint32_t hp = gte_effective_h(c.h);
    bool agree = true, edge_mark = false, saturated = false, touches_edge = false;
    for (int i = 0; i < 3; ++i) {
        const int32_t sx = lo16(c.sxy[i]), sy = hi16(c.sxy[i]);
        const int32_t pxi = px[i] >> 16, pyi = py[i] >> 16;
        // The depth queue has four entries, and the last three belong to the three screen points.
        const uint32_t sz = c.sz[i + 1];
        // Agreement asks for the same whole pixel and a depth of at least half of hp. With hp 320,
        // a depth of 160 still agrees but counts as saturated below, while 161 passes both tests.
        agree = agree && sz >= hp / 2 && pyi == sy && (pxi < 4096 && pxi > -4096) && sz != 0;
        if (agree && pxi != sx) {
            // A differing x is tolerated only where the integer sits at 1023 or -1024 and the
            // precise x lies further out on that side, for example 1023 against 1100.
            if ((sx == 1023 && pxi > 1023) || (sx == -1024 && pxi < -1024))
                edge_mark = true;
            else
                agree = false;
        }
        if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022 || hp >= 2 * sz)
            saturated = true;
        if (sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023)
            touches_edge = true;
    }
    g.cur.edge = agree && edge_mark;
    // A zero area is marked only if no point was limited or differed, so the zero comes from
    // rounding to whole pixels alone.
    g.cur.zero = !saturated && agree && !edge_mark && m == 0;

    // A precise area of exactly zero is not counted as a disagreement, whatever the integer says.
    const bool disagree = (v < 0 && m >= 0) || (v > 0 && m <= 0);
    if (disagree)
        ++g.disagreements;
    uint32_t key = current_guest_function;
    if (NclipFuncEntry* e = g.funcs.find(key == 0 ? 1 : key)) {
        ++e->count;
        if (disagree)
            ++e->disagreements;
        if (touches_edge)
            ++e->saturated;
        e->last_frame = host_frame_number;
    }
}

// Expands along a and ignores the fourth elements. Widening to double first makes each product of
// two floats exact.
double det3(const float a[4], const float b[4], const float c[4])
{
    return double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
           double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
           double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
}

}  // namespace

void gte_nclip(GteWorkContext& c)
{
    c.flag = 0;
    const int64_t sx0 = lo16(c.sxy[0]), sy0 = hi16(c.sxy[0]);
    const int64_t sx1 = lo16(c.sxy[1]), sy1 = hi16(c.sxy[1]);
    const int64_t sx2 = lo16(c.sxy[2]), sy2 = hi16(c.sxy[2]);
    const int64_t mac = sx0 * (sy1 - sy2) + sx1 * (sy2 - sy0) + sx2 * (sy0 - sy1);
    // The flag test sees the full 64-bit integer area, before truncation and before a precise sign
    // can replace it.
    mac0_test(c, mac);
    int32_t m = static_cast<int32_t>(mac);

    const bool suspended = any_suspended();

    // Precise culling: the sign of the precise area replaces a disagreeing
    // integer sign, keeping a magnitude of at least 1.
    if (pgxp_texture_correction() && !suspended && !native_overlay_in_shadow()) {
        int64_t p = 0;
        if (pgxp_precise_nclip(c.sxy[0], c.sxy[1], c.sxy[2], &p) && p != 0 && sign_of(p) != sign_of(m)) {
            pgxp_count_nclip_disagree();
            if (pgxp_culling()) {
                // Negating as unsigned also works for the lowest 64-bit value.
                const uint64_t mag = p < 0 ? uint64_t(0) - uint64_t(p) : uint64_t(p);
                // Rounds away 32 fraction bits. A p of -0x40000000, a quarter unit, rounds to 0,
                // is raised to 1 and gives m = -1, so the sign survives.
                uint64_t r = (mag + 0x80000000ull) >> 32;
                if (r < 1)
                    r = 1;
                if (r > 0x7FFFFFFF)
                    r = 0x7FFFFFFF;
                m = sign_of(p) * static_cast<int32_t>(r);
                pgxp_count_nclip_corrected();
            }
        }
    }

    // The old memo is saved before the new result overwrites it. It stays usable only if it was
    // valid and tracking is not suspended now.
    g.prev = g.cur;
    g.prev.valid = g.cur.valid && !suspended;
    g.cur.mac0 = m;
    g.cur.valid = g.cur.edge = g.cur.zero = false;

    // If one point has no matching precise coordinate, the memo stays invalid and only the
    // fallback count rises.
    if (ws_nclip_widening_active() && !suspended) {
        int32_t px[3], py[3];
        bool all = true;
        for (int i = 0; i < 3 && all; ++i)
            all = pgxp_sxy_get_matching(i, c.sxy[i], true, &px[i], &py[i]);
        if (all)
            widen(c, m, px, py);
        else
            ++g.fallbacks;
    }

    if (gte_override_projection_enabled() && gpu_pgxp_active()) {
        machine_count_event("vr.nclip.render.total", 1);
        float h[3][4];
        bool all = true;
        for (int i = 0; i < 3 && all; ++i)
            all = pgxp_sxy_homogeneous(i, c.sxy[i], h[i]);
        if (all) {
            machine_count_event("vr.nclip.render.precise", 1);
            const double d = det3(h[0], h[1], h[2]);
            const int32_t ds = d > 0 ? 1 : (d < 0 ? -1 : 0);
            // A zero determinant leaves m alone. Otherwise the result shrinks to 1 or -1, while
            // the memo keeps the mac0 stored earlier.
            if (ds != 0 && ds != sign_of(m)) {
                machine_count_event("vr.nclip.render.corrected", 1);
                m = ds;
            }
        } else {
            machine_count_event("vr.nclip.render.miss", 1);
        }
        machine_count_event(m < 0 ? "vr.nclip.render.negative" : m == 0 ? "vr.nclip.render.zero"
                                                                       : "vr.nclip.render.positive",
                          1);
    }

    c.mac[0] = m;
    finish_flag(c);
}

void nclip_memo_stale()
{
    g.cur.valid = false;
    g.cur.zero = false;
}

void nclip_memos_clear()
{
    g.cur = Memo{};
    g.prev = Memo{};
}

// With a value of 0, a matching mac0 of 0 and a memo sign of 1, the site receives sign 1 and a
// correction is counted. Without a match it gets the plain sign and a miss is counted.
NclipSiteSign nclip_sign_for_site(int32_t value, uint32_t site)
{
    const int32_t plain = sign_of(value);
    NclipSiteSign r{plain, 0};
    if (g.exact && g.cur.valid && value == g.cur.mac0) {
        r.sign = g.cur.sign;
        r.matched = 1;
    }
    record_site(site, !r.matched, r.matched && r.sign != plain);
    return r;
}

namespace {
// Answers only for a memo whose integer x was held at a screen limit and whose grid generation is
// still current. On false, out_sign is left untouched; it may be null.
bool edge_sign(const Memo& memo, int32_t value, int32_t* out_sign)
{
    if (!memo.valid || !memo.edge || value != memo.mac0 || memo.generation != pgxp_grid_generation() ||
        any_suspended())
        return false;
    if (out_sign)
        *out_sign = memo.sign;
    return true;
}
}  // namespace

bool nclip_memo_edge_sign(int32_t value, int32_t* out_sign) { return edge_sign(g.cur, value, out_sign); }
bool nclip_prev_memo_edge_sign(int32_t value, int32_t* out_sign) { return edge_sign(g.prev, value, out_sign); }

bool nclip_zero_override(int32_t flag, uint32_t site)
{
    const bool conditions = flag == 0 && g.cur.mac0 == 0 && g.exact && ws_nclip_widening_active() &&
                            g.cur.valid && g.cur.zero && g.cur.generation == pgxp_grid_generation() &&
                            !any_suspended() && !native_overlay_in_shadow();
    // Meeting the conditions with a sign of zero or below returns false, and is recorded as
    // neither a miss nor a correction.
    const bool result = conditions && g.cur.sign > 0;
    record_site(site, !conditions, result);
    return result;
}

void nclip_set_exact(int on) { g.exact = on != 0; }
int nclip_exact() { return g.exact ? 1 : 0; }

void nclip_stats_read(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements)
{
    if (hits)
        *hits = g.hits;
    if (fallbacks)
        *fallbacks = g.fallbacks;
    if (disagreements)
        *disagreements = g.disagreements;
}

size_t nclip_func_entries(NclipFuncEntry* out, size_t capacity) { return g.funcs.copy(out, capacity); }
size_t nclip_site_entries(NclipSiteEntry* out, size_t capacity) { return g.sites.copy(out, capacity); }

// Also zeroes the overflow counts, which live inside the tables. The hit, fallback and
// disagreement totals and the memos are kept.
void nclip_stats_reset()
{
    std::memset(&g.funcs, 0, sizeof g.funcs);
    std::memset(&g.sites, 0, sizeof g.sites);
}

void nclip_overflows_read(uint64_t* func_overflows, uint64_t* site_overflows)
{
    if (func_overflows)
        *func_overflows = g.funcs.overflows;
    if (site_overflows)
        *site_overflows = g.sites.overflows;
}

// Stall classification: the latch, the distinct-value sets and the sample
// classifier.
#include "debug/reports/wedge.h"

#include <algorithm>

int wedge_latch_event(WedgeLatch* l, uint32_t type, bool skip) {
    if (!l) return 0;
    if (type == 0) {
        // The twentieth tick after a latch releases it on its own. This counts as neither a
        // success nor a failure, so it brings no class closer to suppression.
        if (l->latched && ++l->ticks >= 20) {
            l->latched = false;
            l->ticks = 0;
        }
        return 0;
    }
    if (type != 1 && type != 2 && type != 3 && type != 5) return 0;
    const bool suppressed = skip || (type == 1 ? l->suppress_type1 : l->suppress_other);
    bool fresh = false;
    if (!l->latched) {
        // A type-1 event may take over a latch held by another type: with type 2 latched, a type 1
        // makes the latch type 1 and, unless suppressed, returns 1. Any other event during a latch
        // only adds to the suppressed count.
        fresh = true;
    } else if (type == 1 && l->type != 1 && !l->type1_overrode) {
        l->type1_overrode = true;
        fresh = true;
    }
    if (!fresh || suppressed) {
        ++l->suppressed;
        return 0;
    }
    l->latched = true;
    l->type = type;
    l->ticks = 0;
    return 1;
}

void wedge_latch_resolve(WedgeLatch* l, bool resolved) {
    if (!l || !l->latched) return;
    const bool type1 = l->type == 1;
    if (resolved) {
        ++l->successes;
        (type1 ? l->suppress_type1 : l->suppress_other) = true;
    } else {
        ++l->failures;
        uint32_t& fails = type1 ? l->failures_type1 : l->failures_other;
        // Failures add up over the whole run, not in a row, and types 2, 3 and 5 share one
        // counter: one failure of each suppresses all three.
        if (++fails >= 3) (type1 ? l->suppress_type1 : l->suppress_other) = true;
    }
    l->latched = false;
    l->type = 0;
    l->ticks = 0;
    l->type1_overrode = false;
}

bool wedge_distinct_insert(WedgeDistinct* set, uint32_t value) {
    if (!set) return false;
    // A value already present changes nothing; the answer is still whether the set has overflowed,
    // not whether the value was added.
    if (std::find(set->values, set->values + set->count, value) != set->values + set->count) return set->overflow;
    if (set->count < 8)
        set->values[set->count++] = value;
    else
        set->overflow = true;
    return set->overflow;
}

int wedge_distinct_scan(uint32_t from, uint32_t to, uint32_t floor, WedgeReader reader, WedgeDistinct* out) {
    WedgeDistinct set{};
    for (uint32_t i = std::max(from, floor); reader && i < to; ++i) {
        uint32_t v = 0;
        // A failed read is passed over and the scan goes on with the next index.
        if (reader(i, &v) && wedge_distinct_insert(&set, v)) break;
    }
    if (out) *out = set;
    return set.count ? int(set.count) : -1;
}

uint32_t wedge_classify(const WedgeSample* s, uint32_t count, uint32_t limit, WedgePredicate predicate) {
    if (!s || count == 0) return kWedgeNone;
    const WedgeSample& a = s[0];
    const WedgeSample& b = s[count - 1];
    // Only the two end samples are compared. This test also catches a single sample, which is its
    // own first and last, and keeps the subtraction below from wrapping.
    if (a.first >= b.first) return kWedgeNoProgress;
    const uint64_t d1 = b.first - a.first;
    const uint64_t d2 = b.second >= a.second ? b.second - a.second : 0;
    // Tests d2 > 20000 * d1 by division, so that the product cannot overflow. With d1 = 3, a d2 of
    // 60000 passes on, while 60001 leaves a remainder and counts as spinning.
    if (d2 / 20000 > d1 || (d2 / 20000 == d1 && d2 % 20000 != 0)) return kWedgeSpinning;
    if (d1 < 10) return kWedgeCrawling;
    bool same = true;
    for (uint32_t i = 1; same && i < count; ++i)
        same = s[i].where[0] == a.where[0] && s[i].where[1] == a.where[1] && s[i].where[2] == a.where[2];
    // A predicate that returns true vetoes the looping verdict, and so does a limit above 8.
    if (same && limit <= 8 && (!predicate || !predicate(s, count))) return kWedgeLooping;
    return kWedgeNone;
}

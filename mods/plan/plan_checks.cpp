// The cross checks of a plan once every package has contributed: several
// derived discs, two owners of one plugin, malformed writes, writes whose
// guards disagree, and writes or overlays that put different bytes into
// the same place. Exact repeats go silently; of two clashing entries the
// earlier stays and the later goes, with a message and an issue.
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "mods/plan/plan.h"

namespace KestrelixV4 {

namespace {

// The byte a write puts at an absolute position, if it writes there.
std::optional<uint8_t> write_byte_at(const PlanWrite& w, uint64_t position) {
    const uint64_t base = uint64_t(w.offset);
    // Must come before the subtraction, which would wrap for a position below the base.
    if (position < base) return std::nullopt;
    const uint64_t at = position - base;
    if (w.sparse.empty()) {
        if (at < w.replacement.size()) return w.replacement[at];
        return std::nullopt;
    }
    // A piece at offset 4 with 2 bytes, in a write based at 0x100, answers for 0x104 and 0x105. At
    // 0x102 the result is empty even though the guard covers it: guarded bytes are not written
    // bytes.
    for (const PlanSparseWrite& e : w.sparse)
        if (at >= e.offset && at - e.offset < e.bytes.size()) return e.bytes[at - e.offset];
    return std::nullopt;
}

// [begin, end) spans a write may put bytes into.
std::vector<std::pair<uint64_t, uint64_t>> write_spans(const PlanWrite& w) {
    const uint64_t base = uint64_t(w.offset);
    if (w.sparse.empty()) return {{base, base + w.replacement.size()}};
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const PlanSparseWrite& e : w.sparse) spans.push_back({base + e.offset, base + e.offset + e.bytes.size()});
    return spans;
}

// Accepts two forms: a replacement exactly as long as the guard, or sparse pieces with no
// replacement. The other helpers here rely on it, since they cast the offset to unsigned and index
// without further checks.
bool shape_ok(const PlanWrite& w) {
    if (w.offset < 0 || w.expected.empty()) return false;
    if (w.sparse.empty()) return w.replacement.size() == w.expected.size();
    if (!w.replacement.empty()) return false;
    uint64_t end = 0;
    for (const PlanSparseWrite& e : w.sparse) {
        // `end` makes the pieces ascend without overlap: after 2 bytes at offset 0, a piece at 2
        // passes and one at 1 fails. The offset is compared with the guard size first, so that the
        // subtraction cannot wrap.
        if (e.bytes.empty() || e.offset < end || e.offset > w.expected.size() ||
            e.bytes.size() > w.expected.size() - e.offset)
            return false;
        end = e.offset + e.bytes.size();
    }
    return true;
}

// Leaves out the target, which the caller has already matched, and the owner, so equal writes from
// two packages count as one. A sparse write and a full one with the same effect are not equal
// here.
bool same_write(const PlanWrite& a, const PlanWrite& b) {
    if (a.offset != b.offset || a.expected != b.expected || a.replacement != b.replacement ||
        a.sparse.size() != b.sparse.size())
        return false;
    for (size_t i = 0; i < a.sparse.size(); ++i)
        if (a.sparse[i].offset != b.sparse[i].offset || a.sparse[i].bytes != b.sparse[i].bytes) return false;
    return true;
}

// The lowest position where both guards lie and their bytes differ.
std::optional<uint64_t> guard_clash(const PlanWrite& a, const PlanWrite& b) {
    // The intersection of both guards; if they are disjoint, lo >= hi and the loop does not run.
    // Guards of 8 bytes at 0x100 and 0x104 are compared over 0x104 to 0x107.
    const uint64_t lo = std::max(uint64_t(a.offset), uint64_t(b.offset));
    const uint64_t hi = std::min(uint64_t(a.offset) + a.expected.size(), uint64_t(b.offset) + b.expected.size());
    for (uint64_t p = lo; p < hi; ++p)
        if (a.expected[p - uint64_t(a.offset)] != b.expected[p - uint64_t(b.offset)]) return p;
    return std::nullopt;
}

// The lowest position that a puts a byte into and b puts another byte into;
// `bytes_of_b` answers what b writes at a position.
template <class BytesOf>
std::optional<uint64_t> value_clash(const std::vector<std::pair<uint64_t, uint64_t>>& spans, const PlanWrite* a,
                                    const std::vector<uint8_t>* a_payload, uint64_t a_base, BytesOf bytes_of_b) {
    // Exactly one of a and a_payload is set; with a payload, the spans must lie inside it. Each
    // span stops at its first difference, and `lowest` cuts short the later ones, so the spans
    // need no order.
    std::optional<uint64_t> lowest;
    for (const auto& [begin, end] : spans)
        for (uint64_t p = begin; p < end && (!lowest || p < *lowest); ++p) {
            const std::optional<uint8_t> mine = a ? write_byte_at(*a, p) : std::optional<uint8_t>((*a_payload)[p - a_base]);
            const std::optional<uint8_t> theirs = bytes_of_b(p);
            if (mine && theirs && *mine != *theirs) {
                lowest = p;
                break;
            }
        }
    return lowest;
}

// The same text goes into the error list and the issue, for example "b/f collides at
// main_exe:0x104-0x105 with a/f". The verb brings its own spaces.
void clash(ModPlan& plan, const std::string& dropped_package, const std::string& dropped_feature, const char* verb,
           const std::string& location, const std::string& kept_package, const std::string& kept_feature) {
    const std::string message =
        dropped_package + "/" + dropped_feature + verb + location + " with " + kept_package + "/" + kept_feature;
    plan.errors.push_back(message);
    plan.problems.push_back({message, location, dropped_package, dropped_feature, kept_package, kept_feature});
}

}  // namespace

// Names a single byte as a half-open range, so the end is position + 1. Any target besides the
// first two is shown as disc_user.
std::string plan_write_target_name(ModWriteTarget target, uint64_t position) {
    const char* name = target == kTargetMainExe ? "main_exe" : target == kTargetDiscRaw ? "disc_raw" : "disc_user";
    char text[80];
    std::snprintf(text, sizeof text, "%s:0x%" PRIx64 "-0x%" PRIx64, name, position, position + 1);
    return text;
}

// Rebuilds the plugin, write and overlay lists one after another, testing each entry against those
// already kept. Plan order therefore decides who wins. Writes must be finished before overlays,
// because overlays are compared with the surviving writes only.
void check_plan_collisions(ModPlan& plan) {
    // Only reports; the list of derived discs itself stays as it is.
    if (plan.derived_discs.size() > 1) {
        std::string ids;
        for (const PlanDerivedDisc& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package_id;
        plan.errors.push_back("more than one derived-disc provider is active: " + ids);
    }

    std::vector<PlanPlugin> plugins;
    for (PlanPlugin& p : plan.plugins) {
        // Points into the new vector, so it is looked up afresh for each entry: a push_back may
        // move the elements.
        const PlanPlugin* same = nullptr;
        for (const PlanPlugin& q : plugins)
            if (q.plugin_id == p.plugin_id) same = &q;
        if (!same) {
            plugins.push_back(std::move(p));
        } else if (same->package_id != p.package_id || same->feature_id != p.feature_id) {
            clash(plan, p.package_id, p.feature_id, " collides at ", "plugin:" + p.plugin_id, same->package_id,
                  same->feature_id);
        }
    }
    plan.plugins = std::move(plugins);

    std::vector<PlanWrite> writes;
    for (PlanWrite& w : plan.writes) {
        // Comes first because the clash tests below index the guard and pieces on the strength of
        // this shape.
        if (!shape_ok(w)) {
            plan.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
            continue;
        }
        bool dropped = false;
        for (const PlanWrite& a : writes) {
            if (a.target != w.target) continue;
            if (same_write(a, w)) {
                dropped = true;
                break;
            }
            // Guards that differ at a shared position cannot both match the same original bytes,
            // so this counts as a clash even where the written bytes do not touch.
            if (const auto at = guard_clash(w, a)) {
                clash(plan, w.package_id, w.feature_id, " has an incompatible guard at ",
                      plan_write_target_name(w.target, *at), a.package_id, a.feature_id);
                dropped = true;
                break;
            }
            // Only positions that both writes fill can clash. Overlapping writes with equal bytes
            // both stay in the plan.
            if (const auto at = value_clash(write_spans(w), &w, nullptr, 0,
                                            [&](uint64_t p) { return write_byte_at(a, p); })) {
                clash(plan, w.package_id, w.feature_id, " collides at ", plan_write_target_name(w.target, *at),
                      a.package_id, a.feature_id);
                dropped = true;
                break;
            }
        }
        // The move waits until the loop is over, since the tests and messages still read w. The
        // first clash ends the loop, so a write is reported at most once.
        if (!dropped) writes.push_back(std::move(w));
    }
    plan.writes = std::move(writes);

    std::vector<PlanOverlay> overlays;
    for (PlanOverlay& o : plan.overlays) {
        const uint64_t begin = uint64_t(o.offset), end = begin + o.payload.size();
        bool dropped = false;
        for (const PlanWrite& w : plan.writes) {
            if (w.target != o.target) continue;
            // Only differing bytes drop the overlay; where a write puts the same bytes, both stay.
            if (const auto at = value_clash({{begin, end}}, nullptr, &o.payload, begin,
                                            [&](uint64_t p) { return write_byte_at(w, p); })) {
                clash(plan, o.package_id, o.feature_id, " collides at ", plan_write_target_name(o.target, *at),
                      w.package_id, w.feature_id);
                dropped = true;
                break;
            }
        }
        for (size_t i = 0; !dropped && i < overlays.size(); ++i) {
            const PlanOverlay& e = overlays[i];
            const uint64_t eb = uint64_t(e.offset), ee = eb + e.payload.size();
            // Besides skipping disjoint pairs, this guarantees a non-empty overlap that lies
            // inside both payloads, which the indexing below needs.
            if (e.target != o.target || std::max(begin, eb) >= std::min(end, ee)) continue;
            // Set in advance: an exact repeat and a clash both leave it true, which ends the loop,
            // and only an overlap of equal bytes resets it.
            dropped = true;
            // Equal payloads with different expected_sha256 are no repeat; they go on to the byte
            // comparison, find no difference and both stay.
            if (e.offset == o.offset && e.payload == o.payload && e.expected_sha256 == o.expected_sha256) break;
            // Payloads of 0x10 bytes at 0x800 and 0x808 are compared over 0x808 to 0x80f only,
            // each indexed from its own start.
            const auto at = value_clash({{std::max(begin, eb), std::min(end, ee)}}, nullptr, &o.payload, begin,
                                        [&](uint64_t p) { return std::optional<uint8_t>(e.payload[p - eb]); });
            if (at)
                clash(plan, o.package_id, o.feature_id, " collides at ", plan_write_target_name(o.target, *at),
                      e.package_id, e.feature_id);
            else
                dropped = false;  // equal bytes in the overlap are no clash
        }
        if (!dropped) overlays.push_back(std::move(o));
    }
    plan.overlays = std::move(overlays);
}

}  // namespace KestrelixV4

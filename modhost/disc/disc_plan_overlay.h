// The mod plan's changes to the game disc, applied to each sector in the read
// buffer just after it was read: guarded writes and overlays in the raw
// (2352-byte) and user-data (2048-byte) views, and the user-data replacement
// ranges of the mod disc layer. The image itself never changes. A guard that
// finds other bytes than expected switches the overlay off for the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct DiscPlanWrite {
    bool disc = false, raw = false;   // a disc write, and in which view
    uint64_t offset = 0;
    std::vector<uint8_t> expected, replacement;                    // replacement empty for a sparse write
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> sparse;  // {offset from the write, bytes}
};

struct DiscPlanOverlay {
    uint64_t offset = 0;
    std::vector<uint8_t> payload;
};

using DiscSectorLists = std::map<uint32_t, std::vector<uint64_t>>;   // LBA -> indexes

// What the overlay reads of the session: the committed plan's writes and
// overlays with the four sector indexes the disc layer built from them.
struct DiscPlanView {
    bool mods_on = false;
    std::string fingerprint;
    std::vector<DiscPlanWrite> writes;
    std::vector<DiscPlanOverlay> overlays;
    DiscSectorLists raw_writes, user_writes, raw_overlays, user_overlays;
};

// Replaces the view and clears the guard's switch (the selection was applied again).
void set_disc_plan_view(DiscPlanView view);
bool disc_plan_overlay_disabled();
// The drive's reads are patched once the session's disc-plan flag is set
// (mod_cd_read_hook); the ISO9660 lookup's reads always are
// (mod_disc_apply_edits). The disc access calls both through its mod hooks.
void mod_cd_read_hook(uint32_t lba, int raw, uint8_t* buffer, size_t length);
void mod_disc_apply_edits(uint32_t lba, int raw, uint8_t* buffer, size_t length);

void apply_disc_plan_to_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length);

// Fills the view from a session plan (its `mods_on`, committed `plan` with
// `plan_fingerprint`, `writes`, `overlays`, and the four indexes), given the
// plan's two disc write targets.
template <class Session, class Target>
DiscPlanView disc_plan_view_from(const Session& s, Target disc_raw, Target disc_user) {
    DiscPlanView v;
    v.mods_on = s.mods_on;
    v.fingerprint = s.plan.plan_fingerprint;
    for (const auto& w : s.plan.writes) {
        DiscPlanWrite d;
        d.disc = w.target == disc_raw || w.target == disc_user;
        d.raw = w.target == disc_raw;
        d.offset = static_cast<uint64_t>(w.offset);
        d.expected = w.expected;
        d.replacement = w.replacement;
        for (const auto& sub : w.sparse) d.sparse.push_back({static_cast<uint64_t>(sub.offset), sub.bytes});
        v.writes.push_back(std::move(d));
    }
    for (const auto& o : s.plan.overlays) v.overlays.push_back({static_cast<uint64_t>(o.offset), o.payload});
    v.raw_writes = s.raw_writes;
    v.user_writes = s.user_writes;
    v.raw_overlays = s.raw_overlays;
    v.user_overlays = s.user_overlays;
    return v;
}

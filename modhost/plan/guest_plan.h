// The committed mod plan's writes to guest memory: written once, when the
// game's entry point is first called and only if every guarded byte still
// holds what the plan expects; written again after a save-state restore
// through a guard that also accepts bytes already patched. The host fills
// the view at each session start from its session plan with
// guest_plan_view_from, so this code does not depend on the plan's headers.
// Disc writes ride along only so that a plan of disc patches alone still
// reports itself as applied; the disc read path writes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct GuestPlanField {
    uint32_t offset = 0;  // from the patch's target
    std::vector<uint8_t> value;
};

struct GuestPlanPatch {
    bool main_exe = false;          // a guest memory write (else a disc write, skipped here)
    uint32_t target = 0;            // guest address
    std::vector<uint8_t> expected;  // the guard; empty: no guard
    std::vector<uint8_t> replace;   // written when there are no fields
    std::vector<GuestPlanField> fields;
};

struct GuestPlanView {
    bool catalog_ready = false;  // mods are on and the plan was committed
    bool ok = false;
    bool own_view = false;
    std::string id;              // the plan's fingerprint
    uint32_t entry_address = 0;  // physical
    std::vector<GuestPlanPatch> patches;  // plan order
};

// Replaces the view and clears the applied flag and the remembered boot
// rejection (a plan was committed); arms the call hook while the plan waits
// for the game's entry.
void set_guest_plan_view(GuestPlanView view);
const GuestPlanView& guest_plan_view();
bool guest_plan_applied();
// A guard failed at the game's entry in this run.
bool guest_plan_rejected_at_boot();

// First thing on every guest call (while armed): the boot application.
void apply_mod_plan(uint32_t address);
void mod_plan_write_block(const GuestPlanPatch& patch);
// After every state load: the patches again, then the plugins' restore callbacks.
void reapply_mod_plan_after_restore();

// Fills the view from a session (its `mods_on`, `committed`, `own_view_mode`,
// `plan_address` and committed `plan` with `ok`, `plan_fingerprint` and
// `writes`), given the plan's main-executable target.
template <class Session, class Target>
GuestPlanView guest_plan_view_from(const Session& s, Target main_exe) {
    GuestPlanView v;
    v.catalog_ready = s.mods_on && s.committed;
    v.ok = s.plan.ok;
    v.own_view = s.own_view_mode;
    v.id = s.plan.plan_fingerprint;
    v.entry_address = s.plan_address & 0x1FFFFFFFu;
    for (const auto& w : s.plan.writes) {
        GuestPlanPatch p;
        p.main_exe = w.target == main_exe;
        p.target = static_cast<uint32_t>(w.offset);
        p.expected = w.expected;
        p.replace = w.replacement;
        for (const auto& f : w.sparse) p.fields.push_back({static_cast<uint32_t>(f.offset), f.bytes});
        v.patches.push_back(std::move(p));
    }
    return v;
}

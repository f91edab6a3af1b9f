// The mod plan's guest memory writes at the game's entry and after restores.
#include "modhost/plan/guest_plan.h"

#include <cstdio>
#include <map>
#include <utility>

#include "core/mem/bus.h"
#include "core/hooks/mod_hooks.h"
#include "core/run/dispatch/call_hook.h"
#include "modhost/hooks/guest_hooks.h"
#include "modhost/runtime/mod_runtime.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

GuestPlanView view;
bool plan_applied = false;
bool rejected_at_boot = false;

// The call hook asks for the plan only while the entry call is still to come.
void update_call_arm() {
    mod_guest_hooks.apply_mod_plan = apply_mod_plan;
    call_path_arm(kCallArmModPlan, view.catalog_ready && !plan_applied);
}

void set_applied(bool applied) {
    plan_applied = applied;
    update_call_arm();
}

// Written bytes are guest code as far as the translated-code machinery
// knows: the range is reported at its mirror-folded RAM offset.
void report_rewritten(uint32_t address, uint32_t length) {
    uint32_t phys = address & kPhysMask;
    if (phys < 0x00800000u) phys &= ram_mask;
    bus_invalidate_code_range(phys, length);
}

void write_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) mod_hooked_write8(address + static_cast<uint32_t>(i), bytes[i]);
}

// Every main-executable byte the plan writes, later patches winning.
std::map<uint32_t, uint8_t> planned_bytes() {
    std::map<uint32_t, uint8_t> bytes;
    for (const GuestPlanPatch& p : view.patches) {
        if (!p.main_exe) continue;
        if (p.fields.empty()) {
            for (size_t i = 0; i < p.replace.size(); ++i) bytes[p.target + static_cast<uint32_t>(i)] = p.replace[i];
            continue;
        }
        for (const GuestPlanField& f : p.fields)
            for (size_t i = 0; i < f.value.size(); ++i)
                bytes[p.target + f.offset + static_cast<uint32_t>(i)] = f.value[i];
    }
    return bytes;
}

// The first guarded address whose byte is neither the expected one nor (with
// `patched`) the byte the plan writes there; true when every guard holds.
bool guards_hold(const std::map<uint32_t, uint8_t>* patched, uint32_t& mismatch) {
    for (const GuestPlanPatch& p : view.patches) {
        if (!p.main_exe) continue;
        for (size_t i = 0; i < p.expected.size(); ++i) {
            const uint32_t address = p.target + static_cast<uint32_t>(i);
            const uint8_t byte = static_cast<uint8_t>(mod_hooked_read8(address));
            if (byte == p.expected[i]) continue;
            if (patched != nullptr) {
                const auto at = patched->find(address);
                if (at != patched->end() && at->second == byte) continue;
            }
            mismatch = address;
            return false;
        }
    }
    return true;
}

// Writes every main-executable patch; the number written.
size_t write_all() {
    size_t written = 0;
    for (const GuestPlanPatch& p : view.patches)
        if (p.main_exe) {
            mod_plan_write_block(p);
            ++written;
        }
    return written;
}

}  // namespace

void set_guest_plan_view(GuestPlanView v) {
    view = std::move(v);
    rejected_at_boot = false;
    set_applied(false);
}
const GuestPlanView& guest_plan_view() { return view; }
bool guest_plan_applied() { return plan_applied; }
bool guest_plan_rejected_at_boot() { return rejected_at_boot; }

void mod_plan_write_block(const GuestPlanPatch& p) {
    if (p.fields.empty()) {
        write_bytes(p.target, p.replace);
        report_rewritten(p.target, static_cast<uint32_t>(p.replace.size()));
        return;
    }
    for (const GuestPlanField& f : p.fields) {
        write_bytes(p.target + f.offset, f.value);
        report_rewritten(p.target + f.offset, static_cast<uint32_t>(f.value.size()));
    }
}

void apply_mod_plan(uint32_t address) {
    if (!view.catalog_ready || plan_applied || (address & kPhysMask) != view.entry_address) return;
    uint32_t mismatch = 0;
    if (!guards_hold(nullptr, mismatch)) {
        std::fprintf(stderr, "kestrelix: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     view.id.c_str(), mismatch);
        rejected_at_boot = true;
        set_applied(true);
        return;
    }
    write_all();
    set_applied(true);
    if (!view.patches.empty()) std::printf("kestrelix: applied mod plan %s\n", view.id.c_str());
}

// A rejection at boot is remembered: the game was promised to run without the
// plan, so a restore writes the patches only when the restored memory passes
// the guards, never because the entry call already happened.
void reapply_mod_plan_after_restore() {
    if (!view.catalog_ready || !view.ok || view.own_view) return;
    if (!plan_applied || rejected_at_boot) {
        const std::map<uint32_t, uint8_t> patched = planned_bytes();
        uint32_t mismatch = 0;
        if (!guards_hold(&patched, mismatch)) {
            std::fprintf(stderr,
                         "kestrelix: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                         view.id.c_str(), mismatch);
            // Before the entry call the entry still tries, and nothing else
            // runs; after a boot rejection the game stays unmodified and
            // the plugins still hear of the restore.
            if (rejected_at_boot) run_plugin_restore_callbacks();
            return;
        }
    }
    const size_t written = write_all();
    rejected_at_boot = false;
    set_applied(true);
    run_plugin_restore_callbacks();
    if (written != 0) std::printf("kestrelix: reapplied mod plan %s after savestate restore\n", view.id.c_str());
}

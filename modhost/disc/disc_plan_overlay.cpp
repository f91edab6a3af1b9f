// The disc plan overlay on sector reads.
#include "modhost/disc/disc_plan_overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdrom/image/access/disc_feed.h"
#include "cdrom/neighbours.h"
#include "state/plan/session_plan.h"

namespace {

DiscPlanView plan;
bool overlay_disabled = false;

// Copies the part of [offset, offset + size) that falls in the sector window
// [start, start + length) into the buffer at the same relative place.
void copy_overlap(uint64_t offset, const uint8_t* data, size_t size, uint64_t start, uint8_t* buffer, size_t length) {
    const uint64_t lo = std::max(offset, start), hi = std::min(offset + size, start + length);
    if (lo >= hi) return;
    std::memcpy(buffer + (lo - start), data + (lo - offset), static_cast<size_t>(hi - lo));
}

// The write lies wholly inside the window (writes never straddle sectors).
bool inside(const DiscPlanWrite& w, uint64_t start, size_t length) {
    return w.offset >= start && w.offset + w.expected.size() <= start + length;
}

}  // namespace

void set_disc_plan_view(DiscPlanView view) {
    plan = std::move(view);
    overlay_disabled = false;
}

bool disc_plan_overlay_disabled() { return overlay_disabled; }

void apply_disc_plan_to_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    for (int pass = 0; pass < 2; ++pass) {
        if (!plan.mods_on || length == 0 || buffer == nullptr || overlay_disabled) return;
        // A raw Mode 2 Form 1 sector carries its user data at offset 24.
        const bool user_pass_follows = raw && length >= 2072 && buffer[15] == 2 && (buffer[18] & 0x20) == 0;
        const uint64_t start = static_cast<uint64_t>(lba) * length;
        if (!raw)
            for (const DiscPatch& p : disc_sector_feed().patches)
                copy_overlap(p.position, p.bytes.data(), p.bytes.size(), start, buffer, length);

        const DiscSectorLists& write_index = raw ? plan.raw_writes : plan.user_writes;
        const DiscSectorLists& overlay_index = raw ? plan.raw_overlays : plan.user_overlays;
        const auto w = write_index.find(lba);
        const auto o = overlay_index.find(lba);
        if (w != write_index.end() || o != overlay_index.end()) {
            if (w != write_index.end()) {
                // Every guard of the sector is checked before any write lands.
                for (const uint64_t i : w->second) {
                    if (i >= plan.writes.size()) continue;
                    const DiscPlanWrite& d = plan.writes[i];
                    if (!d.disc || d.raw != (raw != 0) || !inside(d, start, length)) continue;
                    const size_t rel = static_cast<size_t>(d.offset - start);
                    if (std::memcmp(buffer + rel, d.expected.data(), d.expected.size()) != 0) {
                        std::fprintf(stderr,
                                     "kestrelix: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; "
                                     "disc overlay disabled)\n",
                                     plan.fingerprint.c_str(), lba, rel);
                        overlay_disabled = true;
                        return;
                    }
                }
                for (const uint64_t i : w->second) {
                    if (i >= plan.writes.size()) continue;
                    const DiscPlanWrite& d = plan.writes[i];
                    if (!d.disc || d.raw != (raw != 0) || !inside(d, start, length)) continue;
                    const size_t rel = static_cast<size_t>(d.offset - start);
                    if (d.sparse.empty()) {
                        std::memcpy(buffer + rel, d.replacement.data(),
                                    std::min(d.replacement.size(), length - rel));
                    } else {
                        for (const auto& [off, bytes] : d.sparse)
                            if (rel + off + bytes.size() <= length)
                                std::memcpy(buffer + rel + off, bytes.data(), bytes.size());
                    }
                }
            }
            if (o != overlay_index.end())
                for (const uint64_t i : o->second)
                    if (i < plan.overlays.size())
                        copy_overlap(plan.overlays[i].offset, plan.overlays[i].payload.data(),
                                     plan.overlays[i].payload.size(), start, buffer, length);
        }
        if (!user_pass_follows) return;
        buffer += 24;
        length = 2048;
        raw = 0;
    }
}

// The drive's sector reads, while the host has the disc layer on.
// The drive's reads: edited once the session's disc-plan flag says the disc
// is mounted and the plan applied.
void mod_cd_read_hook(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    if (mod_session_disc_plan_armed()) apply_disc_plan_to_sector(lba, raw, buffer, length);
}

// The ISO9660 lookup's reads.
void mod_disc_apply_edits(uint32_t lba, int raw, uint8_t* buffer, size_t length) {
    apply_disc_plan_to_sector(lba, raw, buffer, length);
}

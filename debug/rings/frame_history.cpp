// The frame history ring (36000 frames of CPU, interrupt, display and pad
// state with four small guest-memory snapshots) and the display ring (64
// pictures of VRAM as displayed). Written once per host frame while the debug
// server has allocated the ring; read by the history and display-ring commands.
// An idle server costs little: the rings are zeroed by the system as their
// pages are first written rather than all at start, the snapshots' bytes
// have a ring of their own made when a snapshot is first on, and the display
// ring (a 1 MiB copy a frame) starts with the first request a client makes.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "debug/diag.h"
#include "debug/rings/frame_digest.h"
#include "debug/rings/timing_rings.h"
#include "debug/neighbours.h"
#include "debug/reports/safe_text.h"
#include "debug/server/server.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "input/pad.h"
#include "input/sio.h"

namespace {

FrameHistoryRecord* ring = nullptr;
uint64_t ring_count = 0;
using SnapshotBytes = uint8_t[4][kSnapshotBytes];
SnapshotBytes* snapshots = nullptr;   // beside the ring, slot for slot
const SnapshotBytes no_snapshots{};
SnapshotRegion regions[4];
DisplayRingSlot display[kDisplayRingSize];
uint16_t* display_pool = nullptr;
bool display_started = false;
bool display_frozen = false;
bool display_wanted = false;
int display_switch = -1;  // PSX_DISPLAY_RING, read once

// A snapshot byte read straight from RAM, the scratchpad or the BIOS image:
// snapshots are taken every frame and must not touch device registers.
uint8_t peek_memory(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) {
        const uint8_t* ram = bus_ram_base();
        const uint32_t off = phys & ram_mask;
        return ram && off < bus_ram_size() ? ram[off] : 0;
    }
    if (phys >= 0x1F800000u && phys < 0x1F800400u) {
        const uint8_t* pad = bus_scratchpad_base();
        return pad ? pad[phys - 0x1F800000u] : 0;
    }
    if (phys >= 0x1FC00000u && phys < 0x1FC80000u) {
        const uint8_t* bios = bus_bios_base();
        return bios ? bios[phys - 0x1FC00000u] : 0;
    }
    return 0;
}

void record_display(uint32_t f) {
    if (display_switch < 0) {
        const char* v = std::getenv("PSX_DISPLAY_RING");
        display_switch = v && v[0] == '0' ? 0 : 1;
    }
    if (!display_switch || display_frozen || !display_wanted) return;
    if (!display_pool) {
        display_pool = new (std::nothrow) uint16_t[size_t(kDisplayRingSize) * kVramWidth * kVramHeight];
        if (!display_pool) return;
        for (int i = 0; i < kDisplayRingSize; ++i) {
            display[i] = DisplayRingSlot{};
            display[i].vram = display_pool + size_t(i) * kVramWidth * kVramHeight;
        }
        display_started = true;
    }
    DisplayRingSlot& slot = display[f & (kDisplayRingSize - 1)];
    slot.frame = f;
    slot.ready = false;
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    if (g.disabled || g.width <= 0 || g.visible_height <= 0) return;
    slot.geometry = g;
    gpu_timeline_record(8, 0, uint32_t(g.display_y) * 65536u + uint32_t(g.display_x));
    // The OpenGL renderer draws into VRAM of its own: a read through the
    // backend brings what it drew into the CPU copy before the copy is kept.
    (void)gpu_backend_vram_read(0, 0);
    std::memcpy(slot.vram, gpu_vram(), size_t(kVramWidth) * kVramHeight * sizeof(uint16_t));
    slot.ready = true;
}

}  // namespace

FrameHistoryRecord* dbg_frame_history() { return ring; }
uint64_t dbg_frame_history_count() { return ring_count; }
SnapshotRegion* dbg_snapshot_regions() { return regions; }
const DisplayRingSlot* dbg_display_ring() { return display_started ? display : nullptr; }
void dbg_display_ring_freeze(bool frozen) { display_frozen = frozen; }
void dbg_display_ring_start() { display_wanted = true; }

const uint8_t* dbg_frame_history_snapshot(const FrameHistoryRecord* r, int i) {
    const SnapshotBytes& s = snapshots && ring ? snapshots[r - ring] : no_snapshots;
    return s[i & 3];
}

void dbg_frame_history_allocate() {
    // calloc: zero pages the system commits as the frames reach them.
    if (!ring) ring = static_cast<FrameHistoryRecord*>(std::calloc(kFrameHistorySize, sizeof(FrameHistoryRecord)));
    if (snapshots) std::memset(snapshots, 0, sizeof(SnapshotBytes) * kFrameHistorySize);
    ring_count = 0;
    std::memset(regions, 0, sizeof regions);
    // The display ring's pictures belong to the history just dropped.
    for (DisplayRingSlot& d : display) d.ready = false;
}

// The per-frame step: the host frame calls it right after advancing its
// counter, so the frame it records is the one that just ended.
void dbg_frame_history_record() {
    if (!ring) return;
    const uint64_t next = host_frame_counter();
    if (next == 0) return;
    const uint32_t f = static_cast<uint32_t>(next - 1);
    const CpuState* cpu = dbg_cpu();
    if (cpu) {
        FrameHistoryRecord& r = ring[(next - 1) % kFrameHistorySize];
        r.frame = f;
        r.verify_pass = -1;
        r.diff_count = 0;
        std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
        r.hi = cpu->hi;
        r.lo = cpu->lo;
        r.sr = cpu->cop0[COP0_SR];
        r.cause = cpu->cop0[COP0_CAUSE];
        r.epc = cpu->cop0[COP0_EPC];
        r.i_stat = irq_ctl.i_stat;
        r.i_mask = irq_ctl.i_mask;
        DisplayGeometry g{};
        gpu_display_geometry(&g);
        r.disp_x = static_cast<uint16_t>(g.display_x);
        r.disp_y = static_cast<uint16_t>(g.display_y);
        r.disp_w = static_cast<uint16_t>(g.width);
        r.disp_h = static_cast<uint16_t>(g.visible_height);
        r.disp_off = g.disabled ? 1 : 0;
        r.pad_buttons = pad_buttons_raw();
        r.sio_stat = sio_stat_reg();
        r.sio_ctrl = sio_ctrl_reg();
        r.dispatch_count = 0;
        r.total_dispatches = next;
        std::strcpy(r.last_func, "(no tracking)");
        const size_t slot = static_cast<size_t>(&r - ring);
        for (int i = 0; i < 4; ++i) {
            const uint32_t a = regions[i].active ? regions[i].address : 0;
            // Bytes are kept once a snapshot is on; until then every
            // snapshot of every record is zeros, as no_snapshots reads.
            if (a && !snapshots)
                snapshots = static_cast<SnapshotBytes*>(std::calloc(kFrameHistorySize, sizeof(SnapshotBytes)));
            r.snap_addr[i] = snapshots ? regions[i].address : 0;
            if (snapshots)
                for (uint32_t k = 0; k < kSnapshotBytes; ++k) snapshots[slot][i][k] = a ? peek_memory(a + k) : 0;
        }
        record_display(f);
        dbg_frame_digest_record(static_cast<uint32_t>(next), sched_current_cycle());
        ring_count = next;
    }
}

void freeze_dump_frame_history_text(SafeText& t, uint32_t limit) {
    if (!ring || limit == 0 || ring_count == 0) {
        t.str("[]");
        return;
    }
    uint64_t from = ring_count > limit ? ring_count - limit : 0;
    if (ring_count > kFrameHistorySize && from < ring_count - kFrameHistorySize) from = ring_count - kFrameHistorySize;
    t.chr('[');
    bool first = true;
    for (uint64_t i = from; i < ring_count; ++i) {
        const FrameHistoryRecord& r = ring[i % kFrameHistorySize];
        if (r.frame != static_cast<uint32_t>(i)) continue;
        if (!first) t.chr(',');
        first = false;
        t.str("{\"frame\":").u64(r.frame).str(",\"verify\":").i64(r.verify_pass);
        t.str(",\"sr\":").qhex32(r.sr).str(",\"cause\":").qhex32(r.cause).str(",\"epc\":").qhex32(r.epc);
        t.str(",\"i_stat\":").qhex32(r.i_stat).str(",\"i_mask\":").qhex32(r.i_mask);
        t.str(",\"pad\":\"").hex16(r.pad_buttons).str("\",\"sio_stat\":\"").hex16(r.sio_stat);
        t.str("\",\"sio_ctrl\":\"").hex16(r.sio_ctrl).str("\",\"dispatch_count\":").u64(r.dispatch_count);
        t.str(",\"total_dispatches\":").u64(r.total_dispatches);
        t.str(",\"disp\":{\"x\":").u64(r.disp_x).str(",\"y\":").u64(r.disp_y).str(",\"w\":").u64(r.disp_w);
        t.str(",\"h\":").u64(r.disp_h).str(",\"off\":").u64(r.disp_off).str("},\"last_func\":\"");
        t.escaped(r.last_func, 64).str("\"}");
    }
    t.chr(']');
}

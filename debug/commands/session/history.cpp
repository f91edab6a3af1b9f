// Frame-history queries, the RAM snapshot regions the recorder copies, and
// the one-shot dirty-break capture window.
#include <cstdio>
#include <string>

#include "core/cpu/cpu_state.h"
#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"

namespace {

// State of the one-shot capture: cmd_dirty_break_range arms it, dbg_dirty_break_check fills it on
// the first match, and cmd_dirty_break_state reports it.
struct DbgDirtyBreak {
    int32_t active = 0;
    // The window includes `lo` and excludes `hi`.
    uint32_t lo = 0, hi = 0;
    // Counts captures across windows; arming a new one keeps it, while all other fields start
    // again from zero.
    uint64_t hits = 0;
    uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0;
    uint32_t frame = 0;
} dirty_break;

// Gives the first frame number the ring can still hold. With a ring of N frames, a count of N + 10
// gives 10, so frames 10 to N + 9 are in reach.
uint64_t oldest_frame(uint64_t count) { return count < kFrameHistorySize ? 0 : count - kFrameHistorySize; }

// The record of frame f when it is in the ring and its slot still holds it.
const FrameHistoryRecord* record_of(long long f) {
    const FrameHistoryRecord* ring = dbg_frame_history();
    const uint64_t count = dbg_frame_history_count();
    // The negative test must come before the casts, which would turn -1 into a huge unsigned
    // number.
    if (!ring || f < 0 || static_cast<uint64_t>(f) < oldest_frame(count) || static_cast<uint64_t>(f) >= count)
        return nullptr;
    const FrameHistoryRecord& r = ring[static_cast<uint64_t>(f) % kFrameHistorySize];
    // A slot serves every frame number with the same remainder, so the number stored in the record
    // decides whether it is the one asked for.
    return r.frame == static_cast<uint32_t>(f) ? &r : nullptr;
}

// start and end of frame_range / frame_timeseries; false after the refusal.
bool read_span(int id, const char* request, long* start, long* end) {
    *start = dbg_json_int(request, "start", -1);
    *end = dbg_json_int(request, "end", -1);
    // An absent field reads as -1, so missing and negative bounds get the same refusal.
    if (*start < 0 || *end < 0) {
        dbg_reply_error(id, "missing start/end");
        return false;
    }
    // Both ends are inclusive, so a difference of 199 is 200 frames: 0 to 199 passes and 0 to 200
    // does not. An end before the start also passes and yields an empty list.
    if (*end - *start > 199) {
        dbg_reply_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

// Returns 1 only for the call that makes the capture, otherwise 0. The cycle watch is checked
// first, on every call, whether or not a window is armed.
int dbg_dirty_break_check(uint32_t pc, const CpuState* cpu) {
    dbg_cycle_watch_check(pc);
    DbgDirtyBreak& d = dirty_break;
    // With `lo` 0x80010000 and `hi` 0x80010010, a pc of 0x8001000C matches and 0x80010010 does
    // not.
    if (!d.active || pc < d.lo || pc >= d.hi) return 0;
    // Disarming here is what makes the capture one-shot: later matches cannot overwrite the stored
    // registers until a new window is armed.
    d.active = 0;
    ++d.hits;
    d.target = pc;
    // By the MIPS convention, register 31 is ra, 4 to 7 are a0 to a3 and 29 is sp. Without a CPU
    // state they are stored as 0, but the capture still counts.
    d.ra = cpu ? cpu->gpr[31] : 0;
    d.a0 = cpu ? cpu->gpr[4] : 0;
    d.a1 = cpu ? cpu->gpr[5] : 0;
    d.a2 = cpu ? cpu->gpr[6] : 0;
    d.a3 = cpu ? cpu->gpr[7] : 0;
    d.sp = cpu ? cpu->gpr[29] : 0;
    d.frame = static_cast<uint32_t>(host_frame_counter());
    return 1;
}

// Arms a new window and discards the previous capture. All checks come before the reset, so a
// refused request leaves an armed window or an earlier capture intact.
void cmd_dirty_break_range(int id, const char* request) {
    uint32_t lo = 0, hi = 0;
    if (!dbg_json_hex(request, "lo", &lo)) return dbg_reply_error(id, "missing lo");
    if (!dbg_json_hex(request, "hi", &hi)) return dbg_reply_error(id, "missing hi");
    if (lo >= hi) return dbg_reply_error(id, "invalid range");
    // The assignment below resets the whole structure, so the hit count is saved first and put
    // back after it.
    const uint64_t hits = dirty_break.hits;
    dirty_break = DbgDirtyBreak{};
    dirty_break.hits = hits;
    dirty_break.lo = lo;
    dirty_break.hi = hi;
    dirty_break.active = 1;
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Only disarms; the bounds and the last captured registers stay readable through
// cmd_dirty_break_state.
void cmd_dirty_break_clear(int id, const char*) {
    dirty_break.active = 0;
    dbg_reply_ok(id);
}

void cmd_dirty_break_state(int id, const char*) {
    const DbgDirtyBreak& d = dirty_break;
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
              "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
              "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
              id, d.active ? "true" : "false", d.lo, d.hi, static_cast<unsigned long long>(d.hits), d.target, d.ra,
              d.a0, d.a1, d.a2, d.a3, d.sp, d.frame);
}

// An empty history and one holding just frame 0 both report oldest 0 and newest 0, so `count` is
// what tells them apart.
void cmd_history(int id, const char*) {
    const uint64_t count = dbg_frame_history_count();
    dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(oldest_frame(count)),
              static_cast<unsigned long long>(count ? count - 1 : 0));
}

void cmd_get_frame(int id, const char* request) {
    const long f = dbg_json_int(request, "frame", -1);
    if (f < 0) return dbg_reply_error(id, "missing frame");
    const FrameHistoryRecord* ring = dbg_frame_history();
    const uint64_t count = dbg_frame_history_count();
    // record_of repeats this range test, but its null result does not say why. Testing here first
    // separates a frame outside the ring from a slot that holds another frame.
    if (!ring || static_cast<uint64_t>(f) < oldest_frame(count) || static_cast<uint64_t>(f) >= count)
        return dbg_reply_error(id, "frame not in buffer");
    const FrameHistoryRecord* r = record_of(f);
    if (!r) return dbg_reply_error(id, "frame record mismatch");
    char buf[8192];
    int n = std::snprintf(
        buf, sizeof buf,
        "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"last_func\":\"%s\",\"gpr\":[",
        id, r->frame, r->verify_pass, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->disp_x,
        r->disp_y, r->disp_w, r->disp_h, r->disp_off, r->pad_buttons, r->sio_stat, r->sio_ctrl, r->dispatch_count,
        static_cast<unsigned long long>(r->total_dispatches), dbg_json_escape(r->last_func).c_str());
    // `n` is the write position carried over from the header. The 32 registers add 12 characters
    // for the first and 13 for each other one, 415 in all.
    for (int i = 0; i < 32; ++i) n += std::snprintf(buf + n, sizeof buf - n, "%s\"0x%08X\"", i ? "," : "", r->gpr[i]);
    std::snprintf(buf + n, sizeof buf - n, "]}");
    dbg_reply_line(buf);
}

// Gives every frame of the span an entry, with a marker for those not held, so the entry for frame
// f is at index f - start.
void cmd_frame_range(int id, const char* request) {
    long start, end;
    if (!read_span(id, request, &start, &end)) return;
    std::string out;
    char item[160];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"frames\":[", id);
    out += item;
    // Since no frame is skipped, `f > start` is enough to place the commas.
    for (long f = start; f <= end; ++f) {
        if (const FrameHistoryRecord* r = record_of(f))
            std::snprintf(item, sizeof item,
                          "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                          f > start ? "," : "", r->frame, r->verify_pass, r->sr, r->i_stat, r->pad_buttons);
        else
            std::snprintf(item, sizeof item, "%s{\"frame\":%ld,\"available\":false}", f > start ? "," : "", f);
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

// Works like cmd_frame_range with shorter keys and two more fields. A frame that is not held
// becomes null, which keeps the array positions aligned with the frame numbers.
void cmd_frame_timeseries(int id, const char* request) {
    long start, end;
    if (!read_span(id, request, &start, &end)) return;
    std::string out;
    char item[200];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"ts\":[", id);
    out += item;
    for (long f = start; f <= end; ++f) {
        if (const FrameHistoryRecord* r = record_of(f))
            std::snprintf(item, sizeof item,
                          "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\","
                          "\"pad\":\"0x%04X\",\"dc\":%u}",
                          f > start ? "," : "", r->frame, r->verify_pass, r->sr, r->i_stat, r->i_mask,
                          r->pad_buttons, r->dispatch_count);
        else
            std::snprintf(item, sizeof item, "%snull", f > start ? "," : "");
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

// Searches from the oldest held frame upwards, so the answer is the earliest failure still in the
// ring, not necessarily the first of the run.
void cmd_first_failure(int id, const char*) {
    const uint64_t count = dbg_frame_history_count();
    for (uint64_t f = oldest_frame(count); f < count; ++f) {
        const FrameHistoryRecord* r = record_of(static_cast<long long>(f));
        // Only a `verify_pass` of exactly 0 counts as a failure; other values and unavailable
        // records are passed over.
        if (r && r->verify_pass == 0) {
            dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame, r->diff_count);
            return;
        }
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void cmd_read_frame_ram(int id, const char* request) {
    const long f = dbg_json_int(request, "frame", -1);
    if (f < 0) return dbg_reply_error(id, "missing frame");
    if (!dbg_frame_history()) return dbg_reply_error(id, "ring buffer not allocated");
    uint32_t addr = 0;
    if (!dbg_json_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    long len = dbg_json_int(request, "len", 1);
    // The length is brought into the range 1 to kSnapshotBytes, the size of one region, so the
    // reply may cover fewer bytes than requested.
    len = len < 1 ? 1 : len > static_cast<long>(kSnapshotBytes) ? kSnapshotBytes : len;
    const uint64_t count = dbg_frame_history_count();
    if (static_cast<uint64_t>(f) < oldest_frame(count) || static_cast<uint64_t>(f) >= count)
        return dbg_reply_error(id, "frame not in buffer");
    // The slot may already hold a newer frame; its bytes are not this frame's.
    const FrameHistoryRecord* r = record_of(f);
    if (!r) return dbg_reply_error(id, "frame record mismatch");
    for (int i = 0; i < 4; ++i) {
        const uint32_t a = r->snap_addr[i];
        // The whole request must lie inside one region; two adjoining regions are not joined. An
        // address of 0 marks an unused region, and the 64-bit sums keep ranges near 0xFFFFFFFF
        // from wrapping round to a false match.
        if (a == 0 || a > addr || uint64_t(addr) + uint64_t(len) > uint64_t(a) + kSnapshotBytes) continue;
        std::string hex;
        char b[3];
        for (long k = 0; k < len; ++k) {
            // The test above keeps this index below kSnapshotBytes: `addr - a` is the offset into
            // the region, and `k` stays under `len`.
            std::snprintf(b, sizeof b, "%02x", dbg_frame_history_snapshot(r, i)[addr - a + static_cast<uint32_t>(k)]);
            hex += b;
        }
        dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"addr\":\"0x%08X\",\"len\":%ld,\"hex\":\"%s\"}", id, f,
                  addr, len, hex.c_str());
        return;
    }
    dbg_reply_error(id, "address not in any snapshot region for this frame");
}

// Sets one of the four regions. cmd_read_frame_ram goes by the addresses stored in each frame's
// record, so a change here does not affect lookups in frames already recorded.
void cmd_set_snapshot(int id, const char* request) {
    const long slot = dbg_json_int(request, "slot", -1);
    if (slot < 0 || slot > 3) return dbg_reply_error(id, "invalid slot (0-3)");
    uint32_t addr = 0;
    if (!dbg_json_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    SnapshotRegion* regions = dbg_snapshot_regions();
    // Address 0 switches the slot off, so a region cannot start at address 0.
    regions[slot] = SnapshotRegion{addr, addr != 0 ? 1u : 0u};
    dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%ld,\"addr\":\"0x%08X\"}", id, slot, addr);
}

// Shows the regions as currently configured, which may differ from those stored with older frames.
void cmd_get_snapshots(int id, const char*) {
    const SnapshotRegion* r = dbg_snapshot_regions();
    dbg_reply("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%u},{\"slot\":1,"
              "\"addr\":\"0x%08X\",\"active\":%u},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%u},{\"slot\":3,"
              "\"addr\":\"0x%08X\",\"active\":%u}]}",
              id, r[0].address, r[0].active, r[1].address, r[1].active, r[2].address, r[2].active, r[3].address,
              r[3].active);
}

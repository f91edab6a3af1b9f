// The last-run report: psx_last_run_report.json, rewritten at every exit,
// stop signal, fault signal and fatal halt. Built in static storage with the
// async-signal-safe text builder, since it is also written from the fault
// handler.
#include <time.h>

#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interpreter.h"
#include "core/mem/bus.h"
#include "core/run/dispatch/call_hook.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/time/clock.h"
#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/reports/safe_text.h"
#include "debug/server/server.h"
#include "modules/overlay/overlay.h"

namespace {

// Builds the JSON report of a run in this static buffer and writes it to a file in one go.
// run_report_write emits the sections in order: the first opens the outer object, the last closes
// it, and those between end with a comma, so moving or adding one must keep that pattern. The
// helpers for registers, memory windows and dirty blocks take the text builder as an argument,
// because the freeze dump uses them on a buffer of its own. Guest memory is reached through
// window_bytes, which cuts each window to what exists.
char report_buffer[8388608];

// The date and time are those of compiling this source file, so they do not move when only other
// files are rebuilt.
constexpr char kBuild[] = "v0.1.0 (" __DATE__ " " __TIME__ ")";

// Host bytes of a guest window: scratchpad or RAM, cut at their end.
const uint8_t* window_bytes(uint32_t address, int* length) {
    // Drops the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys < 0x1F800400u) {
        const uint8_t* pad = bus_scratchpad_base();
        if (!pad) return *length = 0, nullptr;
        const uint32_t off = phys - 0x1F800000u;
        // A window of 64 bytes at 0x1F8003F0 starts at offset 1008 and is cut to 16.
        if (*length > static_cast<int>(1024 - off)) *length = static_cast<int>(1024 - off);
        return pad + off;
    }
    if (phys < 0x800000u) {
        const uint8_t* ram = bus_ram_base();
        const uint32_t size = bus_ram_size();
        if (!ram || size == 0) return *length = 0, nullptr;
        // Addresses in the 8 MiB range are folded by ram_mask onto the RAM present, so mirrors
        // show the same bytes. The size check after it guards against a mask wider than the
        // memory.
        const uint32_t off = phys & ram_mask;
        if (off >= size) return *length = 0, nullptr;
        if (*length > static_cast<int>(size - off)) *length = static_cast<int>(size - off);
        return ram + off;
    }
    *length = 0;
    // Addresses outside scratchpad and RAM, such as I/O registers, are not read: the caller gets
    // null and length 0.
    return nullptr;
}

}  // namespace

// One memory window: ,"name":{"addr":"0x...","len":n,"hex":"..."}
void run_report_hex_window(SafeText& t, const char* name, uint32_t address, int length, bool comma) {
    // length is cut here, before it is printed, so "len" agrees with the hex digits. "addr" stays
    // the address asked for, segment bits included.
    const uint8_t* bytes = window_bytes(address, &length);
    if (comma) t.chr(',');
    // A null name means that the caller has already written the key.
    if (name) t.chr('"').str(name).str("\":");
    t.str("{\"addr\":").qhex32(address).str(",\"len\":").i64(length).str(",\"hex\":\"");
    if (bytes) t.hex_bytes(bytes, static_cast<size_t>(length));
    t.str("\"}");
}

// The ra, s0 and jal_target windows of the last-run report and freeze dump.
void run_report_ram_peeks(SafeText& t, bool keyed) {
    const CpuState* cpu = dbg_cpu();
    // Register 31 is ra and 16 is s0, both rounded down to a word. Without a CPU state they count
    // as 0, and the windows start at address 0.
    const uint32_t ra = cpu ? cpu->gpr[31] & ~3u : 0;
    const uint32_t s0 = cpu ? cpu->gpr[16] & ~3u : 0;
    // The window begins 32 bytes before ra, to show code on both sides of the return address: ra
    // 0x80010008 starts at 0x8000FFE8. A ra below 32 is used as it is, since the subtraction would
    // wrap around. s0 gets 16 bytes of lead in the same way.
    const uint32_t ra_start = ra < 32 ? ra : ra - 32;
    const uint32_t s0_start = s0 < 16 ? s0 : s0 - 16;
    if (keyed) {
        run_report_hex_window(t, "ra", ra_start, 64, false);
        run_report_hex_window(t, "s0", s0_start, 48, true);
    } else {
        t.str("\"ra\":");
        run_report_hex_window(t, nullptr, ra_start, 64, false);
        t.str(",\"s0\":");
        run_report_hex_window(t, nullptr, s0_start, 48, false);
    }
    bool have_target = false;
    uint32_t target = 0;
    // A MIPS call returns past its delay slot, so the call instruction lies 8 bytes before ra. The
    // test keeps the subtraction from wrapping.
    if (ra >= 8) {
        int four = 4;
        // All four bytes must be there; a word cut off by the end of memory is not decoded.
        if (const uint8_t* p = window_bytes(ra - 8, &four); p && four == 4) {
            const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            const uint32_t top = word >> 24;
            // The opcode is the top six bits, so 0x08 to 0x0B is j and 0x0C to 0x0F is jal. A call
            // through a register (jalr) has no target in the instruction and is left out.
            if (top >= 0x08 && top <= 0x0F) {
                have_target = true;
                // The 26-bit field counts words, and the top four bits come from the address of
                // the call. With ra 0x80010008 and the word 0x0C005000, the target is 0x80014000.
                target = ((ra - 8) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
            }
        }
    }
    if (keyed) {
        // Without a decoded target an empty window is written, so the key is present either way.
        if (have_target) run_report_hex_window(t, "jal_target", target, 64, true);
        else t.str(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    } else {
        t.str(",\"jal_target\":");
        if (have_target) run_report_hex_window(t, nullptr, target, 64, false);
        else t.str("{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    }
}

// The latest dirty-block record: the report's short form (target, ra, a0,
// a1) or the freeze dump's full one (a2, a3, t0, t1 and sp as well).
void run_report_dirty_block(SafeText& t, bool full) {
    // A seq of 0 means that no block was recorded; both callers test it first and leave the list
    // empty.
    const DirtyBlockRecord& r = dirty_last_block;
    t.str("{\"seq\":").u64(r.seq).str(",\"target\":").qhex32(r.target).str(",\"ra\":").qhex32(r.ra);
    t.str(",\"a0\":").qhex32(r.a0).str(",\"a1\":").qhex32(r.a1);
    if (full) {
        t.str(",\"a2\":").qhex32(r.a2).str(",\"a3\":").qhex32(r.a3).str(",\"t0\":").qhex32(r.t0);
        t.str(",\"t1\":").qhex32(r.t1).str(",\"sp\":").qhex32(r.sp);
    }
    t.str(",\"frame\":").u64(r.frame).chr('}');
}

// The three strings set the layout: the report passes an indent and line breaks, the freeze dump
// puts everything on one line. Without a CPU state all registers print as zero.
void run_report_cpu_registers(SafeText& t, const char* indent, const char* between, const char* colon) {
    const CpuState* cpu = dbg_cpu();
    static const CpuState zero{};
    const CpuState& c = cpu ? *cpu : zero;
    const uint32_t sr = c.cop0[COP0_SR];
    const char* keys[6] = {"pc", "hi", "lo", "sr", "cause", "epc"};
    const uint32_t values[6] = {c.pc, c.hi, c.lo, sr, c.cop0[COP0_CAUSE], c.cop0[COP0_EPC]};
    for (int i = 0; i < 6; ++i)
        t.str(i ? between : "").str(indent).chr('"').str(keys[i]).chr('"').str(colon).qhex32(values[i]);
    // Bit 0 of the status register is the current interrupt enable, bit 10 the mask of the
    // hardware interrupt line. A value of 0x401 gives 1 for both.
    t.str(between).str(indent).str("\"iec\"").str(colon).u64(sr & 1);
    t.str(between).str(indent).str("\"im2\"").str(colon).u64((sr >> 10) & 1);
    t.str(between).str(indent).str("\"gpr\"").str(colon).chr('[');
    // Both arms yield the same builder; the first merely puts a comma in front of every register
    // but the first.
    for (int i = 0; i < 32; ++i) (i ? t.chr(',') : t).qhex32(c.gpr[i]);
    t.chr(']');
}

// Each call starts again at the front of the buffer and writes to the same file name, so a later
// report replaces an earlier one.
void run_report_write(const char* reason) {
    SafeText t(report_buffer, sizeof report_buffer);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char stamp[21];
    safe_utc_timestamp(now.tv_sec, stamp);
    const char* origin = exc_exit_origin();

    size_t m = t.begin();
    t.str("{\n  \"reason\": \"");
    // A null or empty reason is replaced; any other is escaped, since a quote in it would break
    // the JSON.
    if (!reason || !*reason) t.str("(unknown)");
    else t.escaped(reason, 383);
    t.str("\",\n  \"exit_origin\": \"").escaped(origin ? origin : "unknown", 383);
    // The first overlay toolchain warning of the run, if any.
    const char* degraded = overlay_toolchain_message();
    t.str("\",\n  \"autocompile_degraded\": ")
        .str(degraded ? "1" : "0")
        .str(",\n  \"autocompile_degraded_reason\": \"")
        .escaped(degraded ? degraded : "", 599)
        .str("\",\n  \"build\": \"")
        .str(kBuild)
        .str("\",\n  \"timestamp\": \"")
        .str(stamp)
        .str("\",\n  \"frame\": ")
        .u64(host_frame_counter())
        .str(",\n  \"dispatch_depth\": ")
        .i64(dispatch_depth)
        .str(",\n  \"last_func_addr\": ")
        .qhex32(current_func)
        .str(",\n  \"last_store_pc\": ")
        .qhex32(last_store_pc)
        .str(",\n  \"interp_unsupported\": {\n    \"midblock_count\": 0,\n    \"pc\": \"0x00000000\",\n"
             "    \"insn\": \"0x00000000\",\n    \"reason\": \"(none)\",\n    \"block_entry\": \"0x00000000\",\n"
             "    \"entry_ra\": \"0x00000000\",\n    \"entry_sp\": \"0x00000000\",\n    \"insns_into_block\": 0\n  },\n");
    t.end(m);

    m = t.begin();
    // Tested here so that a missing CPU state shows as null instead of a row of zero registers,
    // which is what the helper would print.
    if (dbg_cpu()) {
        t.str("  \"cpu\": {\n");
        run_report_cpu_registers(t, "    ", ",\n", ": ");
        t.str("\n  },\n");
    } else {
        t.str("  \"cpu\": null,\n");
    }
    t.end(m);

    m = t.begin();
    t.str("  \"ram_peeks\": {");
    run_report_ram_peeks(t, true);
    const uint8_t* pad = bus_scratchpad_base();
    // This window follows the ones from run_report_ram_peeks in the same object, hence the leading
    // comma.
    run_report_hex_window(t, "scratchpad", 0x1F800000u, pad ? 1024 : 0, true);
    t.str("},\n");
    t.end(m);

    m = t.begin();
    {
        const OverlayNativeCounters c = overlay_native_counters();
        uint64_t shadow_calls = 0, divergences = 0;
        overlay_shadow_stats(&shadow_calls, &divergences, nullptr);
        // The arguments must keep the order and types of the format; 64-bit counters are cast to
        // match it. c.active fills both "active" and "valid_count", and "loads_allowed" is the
        // inverse of the load freeze.
        char text[1024];
        std::snprintf(text, sizeof text,
                      "  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n"
                      "    \"resimulating\": 0,\n    \"loads_allowed\": %d,\n    \"active\": %lld,\n"
                      "    \"valid_count\": %lld,\n    \"registered\": %u,\n    \"regions_checked\": 0,\n"
                      "    \"last_crc\": \"0x%08X\",\n    \"last_file_found\": %d,\n    \"loads\": %u,\n"
                      "    \"invalidations\": %llu,\n    \"revalidations\": %llu,\n    \"stale_blocked\": %llu,\n"
                      "    \"disp_native\": %llu,\n    \"disp_interp\": %llu,\n    \"blacklisted\": %llu,\n"
                      "    \"shadow_calls\": %llu,\n    \"shadow_divergences\": %llu\n  },\n",
                      overlay_current_native_pc(), overlay_load_freeze(), overlay_load_freeze() ? 0 : 1,
                      static_cast<long long>(c.active), static_cast<long long>(c.active), c.registered, c.last_crc,
                      c.file_found, c.loaded_shards, static_cast<unsigned long long>(c.invalidations),
                      static_cast<unsigned long long>(c.revalidations), static_cast<unsigned long long>(c.stale),
                      // Dispatches into native overlay code, and those the
                      // interpreter served (no translation or shard ran them).
                      static_cast<unsigned long long>(c.entries),
                      static_cast<unsigned long long>(dirty_must_interpret_entries()),
                      static_cast<unsigned long long>(c.blacklisted), static_cast<unsigned long long>(shadow_calls),
                      static_cast<unsigned long long>(divergences));
        t.str(text);
    }
    t.str("  \"recursion_func\": \"0x00000000\",\n  \"recent_fn\": {\n    \"total\": 0,\n    \"count\": 0,\n"
          "    \"addrs\": []\n  },\n");
    t.end(m);

    m = t.begin();
    // Constant text: no counter is read for these keys, so their values say nothing about the run.
    t.str("  \"ce_profile\": {\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,"
          "\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]},\n"
          "  \"dispatch_tail\": {\n    \"total\": 0,\n    \"count\": 0,\n    \"addrs\": []\n  },\n");
    // The next section starts with a key and no comma, so the text added here has to end with one.
    run_report_unknown_dispatch_text(t);
    t.end(m);

    m = t.begin();
    // Parallel arrays: index i describes the same target in all four.
    uint32_t pcs[50], homes[50], kinds[50];
    uint64_t hits[50];
    const uint32_t n = dispatch_top_targets(pcs, homes, hits, kinds, 50);
    t.str("  \"segment_misses\": {\n    \"total\": ")
        .u64(dispatch_trace_count())
        .str(",\n    \"unique\": ")
        .u64(dispatch_target_count())
        .str(",\n    \"top\": [");
    // The second bound keeps the loop inside the arrays should n be larger than the 50 asked for.
    for (uint32_t i = 0; i < n && i < 50; ++i) {
        if (i) t.chr(',');
        t.str("{\"pc\":").qhex32(pcs[i]).str(",\"home\":").qhex32(homes[i]).str(",\"count\":").u64(hits[i]);
        t.str(",\"kind\":\"").str(kinds[i] == 1 ? "bios" : "game").str("\"}");
    }
    t.str("]\n  },\n");
    t.end(m);

    // The run's work, counted in every run (the debug server's profiles
    // only while it listens): bodies of translated code entered, counted as
    // each starts (through the tables, by calls between bodies and on their
    // returns), entries into the interpreter and the instructions it ran;
    // then the same for the game's code and the BIOS's apart, with the
    // guest cycles the interpreter's stints took. cpu_cycles is the run's:
    // 1 - (game + bios interpreted_cycles) / cpu_cycles is the share of
    // the run that went outside the interpreter (translated code and what
    // it waited for).
    m = t.begin();
    // Read once, so the game's figure and the BIOS's, found by subtraction, rest on the same
    // value. With 1000 translated entries of which 900 are the game's, the BIOS gets 100.
    const uint64_t game_hits = game_dispatch_hits;
    t.str("  \"work\": {\n    \"translated_entries\": ")
        .u64(static_dispatch_hits)
        .str(",\n    \"interpreted_entries\": ")
        .u64(dirty_must_interpret_entries())
        .str(",\n    \"interpreted_insns\": ")
        .u64(interp_insns_run)
        .str(",\n    \"cpu_cycles\": ")
        .u64(sched_current_cycle());
    // The game comes first, and each side brings its own leading comma. If cpu_cycles is 1000000
    // and the interpreted cycles are 50000 and 150000, 80 percent of the run went outside the
    // interpreter.
    for (uint32_t side : {kWorkGame, kWorkBios}) {
        const InterpWork& w = interp_work[side];
        t.str(side == kWorkGame ? ",\n    \"game\": {" : ",\n    \"bios\": {")
            .str("\"translated_entries\": ")
            .u64(side == kWorkGame ? game_hits : static_dispatch_hits - game_hits)
            .str(", \"interpreted_entries\": ")
            .u64(w.entries)
            .str(", \"interpreted_insns\": ")
            .u64(w.insns)
            .str(", \"interpreted_cycles\": ")
            .u64(w.cycles)
            .str("}");
    }
    t.str("\n  },\n");
    t.end(m);

    m = t.begin();
    // The sequence number of the latest block serves as the total, but that one record is all
    // there is to list: seq 7 gives a total of 7 and a count of 1.
    const uint64_t blocks = dirty_last_block.seq;
    t.str("  \"dirty_block_tail\": {\n    \"total\": ").u64(blocks).str(",\n    \"count\": ").u64(blocks ? 1 : 0);
    t.str(",\n    \"entries\": [");
    if (blocks) run_report_dirty_block(t, false);
    t.str("]\n  }\n}\n");
    t.end(m);
    char path[1100];
    // The text goes to disk only here, after the outer object is closed; if no path can be formed,
    // nothing is written.
    if (report_file_path("psx_last_run_report.json", path, sizeof path)) safe_write_file(path, t);
}

// Event-block and interrupt-mask commands: the BIOS's event control block
// table read out of guest RAM, and the trace of interrupt-mask writes. The
// EvCB walk trace has no recorder in this build and answers empty. Replies
// the formats spread over several lines are written as one line.
#include <cstdio>
#include <string>

#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "debug/commands/commands.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"

namespace {

// Builds the word from four byte reads, lowest address in the low bits, so bytes 78 56 34 12 give
// 0x12345678. Going byte by byte means the address need not be aligned. Each byte is widened to
// uint32_t before its shift so the top byte cannot shift into the sign bit of an int.
uint32_t read_le32(uint32_t address) {
    return uint32_t(bus_read8(address)) | uint32_t(bus_read8(address + 1)) << 8 |
           uint32_t(bus_read8(address + 2)) << 16 | uint32_t(bus_read8(address + 3)) << 24;
}

}  // namespace

// The table is read live from guest RAM at the moment of the command; the CPU state is needed just
// for the three registers in the header.
void cmd_evcb_snapshot(int id, const char*) {
    const CpuState* cpu = dbg_cpu();
    if (!cpu) return dbg_reply_error(id, "no cpu ptr");
    // The table's address and its length in bytes are themselves guest words, so both are
    // untrusted numbers: the cap on count and the RAM check below keep odd values from running
    // away.
    const uint32_t base = read_le32(0x120);
    const uint32_t size = read_le32(0x124);
    // An entry takes 28 bytes and at most 32 are listed. A size of 448 gives 16 entries, while
    // 1000 gives 35 and is cut to 32; a size below 28 gives none.
    const uint32_t count = size / 28 < 32 ? size / 28 : 32;
    std::string out;
    char item[512];
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"snapshot\":{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,"
                  "\"tag\":\"entry\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,"
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\","
                  "\"flag_75C0\":\"0x%08X\",\"frame\":%llu,\"entries\":[",
                  id, base, size, count, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], read_le32(0x7514),
                  unsigned(bus_read8(0x755A)), read_le32(0x75C0), static_cast<unsigned long long>(host_frame_counter()));
    out += item;
    // Strips the segment bits to get an offset into RAM; the 0x7FFFFF mask alone turns 0xA000E028
    // into 0xE028.
    const uint32_t start = base & ram_mask & 0x7FFFFFu;
    for (uint32_t i = 0; size >= 28 && i < count; ++i) {
        // Zeroed for each entry, so one lying past the end of RAM prints as zeros and keeps its
        // index instead of repeating the previous entry's words.
        uint32_t w[5] = {};
        const uint32_t at = start + i * 28;
        // The whole 28-byte entry must fit in RAM, though just its first five words (20 bytes) are
        // read and printed.
        if (at + 28 <= bus_ram_size())
            for (int k = 0; k < 5; ++k) w[k] = read_le32(0x80000000u | (at + 4 * k));
        std::snprintf(item, sizeof item,
                      "%s{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                      "\"fhandler\":\"0x%08X\"}",
                      i ? "," : "", i, w[0], w[1], w[2], w[3], w[4]);
        out += item;
    }
    out += "]}}\n";
    dbg_reply_line(out.c_str());
}

void cmd_evcb_walk_dump(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[]}\n", id);
}

void cmd_evcb_walk_stats(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
              "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}\n",
              id);
}

void cmd_imask_trace(int id, const char* request) {
    const long count = dbg_json_int(request, "count", 64);
    const bool only_b7c = dbg_json_int(request, "only_b7c", 0) != 0;
    uint32_t index = 0;
    uint64_t total = 0;
    const ImaskWriteRecord* ring = nullptr;
    imask_trace_last(&index, &total, &ring);
    uint64_t sets = 0, clears = 0;
    imask_trace_counts(&sets, &clears);
    // The request is limited to what has been recorded: count 64 with a total of 10 gives 10.
    uint64_t n = total < static_cast<uint64_t>(count < 0 ? 0 : count) ? total : static_cast<uint64_t>(count);
    // Keeps n between 1 and the ring's 4096 slots, so the index arithmetic below cannot reach back
    // more than one lap.
    n = n < 1 ? 1 : n > 4096 ? 4096 : n;
    std::string out;
    char item[256];
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"bit7_sets\":%llu,\"bit7_clears\":%llu,\"total\":%llu,\"count\":%llu,"
                  "\"entries\":[",
                  id, static_cast<unsigned long long>(sets), static_cast<unsigned long long>(clears),
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(n));
    out += item;
    bool first = true;
    // With nothing written yet the single candidate slot is empty: list nothing.
    for (uint64_t k = 0; ring && total && k < n; ++k) {
        // Treats index as the slot after the newest record, so the walk runs oldest first. With
        // index 2 and n 4 it visits slots 4094, 4095, 0 and 1.
        const ImaskWriteRecord& r = ring[(index + 4096 - n + k) % 4096];
        // The filter works inside the chosen window, so fewer than n entries may be listed while
        // the header's count still says n. This is also why the comma depends on first and not on
        // k.
        if (only_b7c && !r.sio_disabled) continue;
        std::snprintf(item, sizeof item,
                      "%s{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,"
                      "\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                      first ? "" : ",", r.old_mask & 0x7FF, r.new_mask & 0x7FF, r.func, r.store_pc,
                      unsigned(r.width_bits), unsigned(r.sio_enabled), unsigned(r.sio_disabled),
                      unsigned(r.in_handler));
        out += item;
        first = false;
    }
    out += "]}\n";
    dbg_reply_line(out.c_str());
}

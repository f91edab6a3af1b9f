// Dirty-RAM execution commands: what the dispatch fallback did with code in
// rewritten RAM (counters, the last abort, the per-PC table), the
// code-written pages and the text image guard, and the dirty-RAM block, flow
// and instruction logs. Only reads; successful replies end with a newline of
// their own.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cpu/interp/interpreter.h"
#include "core/mem/track/code_track.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/server/server.h"

namespace {

using ull = unsigned long long;

// Both the initial reservation and a soft limit: the loops stop adding near this size, while the
// string itself could grow further.
constexpr size_t kStatsBuffer = 65536;
constexpr uint32_t kMaxBitmapWords = 64;

// An address argument: hexadecimal, "0x" optional; the fallback when absent.
uint32_t address_arg(const char* request, const char* key, uint32_t fallback) {
    uint32_t value = fallback;
    // value is used only on success, so whatever a failed lookup may have left in it cannot reach
    // the caller.
    return dbg_json_hex(request, key, &value) ? value : fallback;
}

uint32_t bitmap_words() {
    const uint32_t n = bus_page_bitmap_words();
    return n < kMaxBitmapWords ? n : kMaxBitmapWords;
}

// Asks the callback for one word per index. It begins with a comma, so it must follow another
// member. The closing bracket is added even if the size test ends the list early.
void bitmap(std::string& out, const char* key, uint32_t (*word)(uint32_t)) {
    char item[64];
    std::snprintf(item, sizeof item, ",\"%s\":[", key);
    out += item;
    for (uint32_t i = 0; i < bitmap_words() && out.size() < kStatsBuffer - 64; ++i) {
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", word(i));
        out += item;
    }
    out += "]";
}

// No dispatch path records into the three dirty-RAM logs: their totals stay 0.
constexpr uint64_t kDirtyLogTotal = 0;

// The bounds are only echoed, under key names chosen by the caller. extra must be empty or begin
// with a comma, since it goes straight after the second bound.
void empty_log(int id, const char* name_lo, const char* name_hi, uint32_t lo, uint32_t hi, const char* extra) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"%s\":\"0x%08X\",\"%s\":\"0x%08X\"%s,"
              "\"entries\":[],\"emitted\":0}\n",
              id, ull(kDirtyLogTotal), kDirtyLogTotal != 0 ? 1 : 0, name_lo, lo, name_hi, hi, extra);
}

void empty_log_file(int id, const char* request, const char* fallback) {
    char path[512];
    if (!dbg_json_arg(request, "path", path, sizeof path)) std::snprintf(path, sizeof path, "%s", fallback);
    const char* error = nullptr;
    std::FILE* f = dbg_open_output(path, dbg_overwrite_arg(request), "open failed", &error);
    if (!f) {
        dbg_reply_error(id, error);
        // The newline is sent separately after an error; the success format carries its own.
        dbg_reply("\n");
        return;
    }
    // The result is kept rather than acted on at once, because the file has to be closed even
    // after a failed write.
    const bool ok = std::fputs("[]\n", f) >= 0;
    // fclose stands on the left so that it runs in both cases. With the operands swapped, a failed
    // write would skip it and leave the file open.
    if (std::fclose(f) != 0 || !ok) {
        dbg_reply_error(id, "write failed");
        dbg_reply("\n");
        return;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":0}\n", id, dbg_json_escape(path).c_str());
}

}  // namespace

// Prints the global counters, then the per-PC table filtered by address and paged by "skip", then
// the page bitmaps and the text guard figures.
void cmd_dirty_ram_stats(int id, const char* request) {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    if (dbg_json_hex(request, "lo", &lo)) lo &= 0x1FFFFFFFu;
    // Bounds are compared as physical addresses, so 0x80100000 becomes 0x00100000. The default hi
    // is left unmasked and admits the whole range, whereas a given 0x80000000 becomes 0 and
    // matches nothing.
    if (dbg_json_hex(request, "hi", &hi)) hi &= 0x1FFFFFFFu;
    long skip = dbg_json_int(request, "skip", 0);
    // skip is compared as uint64_t below; a negative number would turn into a huge one and hide
    // all rows.
    if (skip < 0) skip = 0;
    const DirtyCounters& c = dirty_counters;
    std::string out;
    out.reserve(kStatsBuffer);
    char item[320];
    // Every mid-block stop of the fallback is an abort.
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
                  "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                  id, ull(c.blocks_run), ull(interp_insns_run), ull(c.midblock), ull(c.guard_yields),
                  ull(c.native_handoffs), bus_code_page_bitmap_word(0));
    out += item;
    const DirtyBlockStat* table = dirty_block_table();
    uint64_t matching = 0, emitted = 0;
    // A null table gives an empty list, not an error.
    for (uint32_t i = 0; table && i < kDirtyBlockSlots; ++i) {
        const DirtyBlockStat& s = table[i];
        if (s.pc == 0 || s.hits == 0) continue;
        const uint32_t phys = s.pc & 0x1FFFFFFFu;
        if (phys < lo || phys >= hi) continue;
        // The increment comes first, so matches that are skipped or no longer fit are counted too.
        // The size limit leaves 2049 bytes of the buffer for the last row and the tail. A client
        // can page on with skip plus per_pc_emitted: after skip 100 and 250 rows, the next request
        // uses 350.
        if (matching++ < uint64_t(skip) || out.size() > 63487) continue;
        std::snprintf(item, sizeof item,
                      "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                      "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                      emitted ? "," : "", s.pc, ull(s.hits), ull(s.insns), ull(s.entries), s.occ_crc, s.occ_ok,
                      s.ext_ra);
        out += item;
        ++emitted;
    }
    // The skipped number is capped by the matches: skip 50 with 8 matches reports 8.
    std::snprintf(item, sizeof item, "],\"per_pc_matching\":%llu,\"per_pc_skipped\":%llu,\"per_pc_emitted\":%llu",
                  ull(matching), ull(matching < uint64_t(skip) ? matching : uint64_t(skip)), ull(emitted));
    out += item;
    bitmap(out, "dirty_bitmap_words", bus_code_page_bitmap_word);
    // Copied once, so the five "last" members below describe the same mismatch.
    const TextMismatch m = bus_text_last_mismatch();
    std::snprintf(item, sizeof item,
                  ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                  "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":\"0x%08X\","
                  "\"text_exact_last_mismatch\":\"0x%08X\",\"text_exact_last_live\":\"0x%08X\","
                  "\"text_exact_last_ref\":\"0x%08X\"",
                  ull(bus_text_diff_checks()), bus_text_diff_counts(), ull(bus_text_diff_total()), m.range_start,
                  m.range_length, m.address, m.ram, m.pristine);
    out += item;
    // Formatted apart from the item above, which can reach 304 characters at full width. This
    // member adds up to 39, and together they would exceed the 319 that item can hold.
    std::snprintf(item, sizeof item, ",\"text_range_asks\":%llu", ull(bus_text_range_asks()));
    out += item;
    bitmap(out, "text_modified_bitmap_words", bus_text_modified_word);
    bitmap(out, "text_diverged_bitmap_words", bus_text_diff_word);
    out += "}\n";
    dbg_reply_line(out.c_str());
}

// "aborts" and "midblock" print the same counter. A null reason becomes an empty string before it
// is escaped.
void cmd_dirty_ram_unsupported(int id, const char*) {
    const DirtyAbortRecord& a = dirty_last_abort;
    dbg_reply("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
              "\"entry_sp\":\"0x%08X\",\"entry_insns\":%llu,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
              "\"reason\":\"%s\"}\n",
              id, ull(dirty_counters.midblock), ull(dirty_counters.midblock), a.entry, a.entry_ra, a.entry_sp,
              ull(a.entry_insns), a.last_pc, a.last_insn, dbg_json_escape(a.reason ? a.reason : "").c_str());
}

// Both bounds are full 32-bit addresses without a mask, and by default they span the whole address
// space.
void cmd_dirty_block_log(int id, const char* request) {
    empty_log(id, "target_lo", "target_hi", address_arg(request, "target_lo", 0),
              address_arg(request, "target_hi", 0xFFFFFFFFu), "");
}

void cmd_dirty_flow_log(int id, const char* request) {
    empty_log(id, "target_lo", "target_hi", address_arg(request, "target_lo", 0),
              address_arg(request, "target_hi", 0xFFFFFFFFu), "");
}

void cmd_dirty_insn_log(int id, const char* request) {
    // Large enough for any long: 16 characters of key and punctuation plus at most 20 for the
    // number.
    char extra[48];
    std::snprintf(extra, sizeof extra, ",\"changed_only\":%ld", dbg_json_int(request, "changed_only", 0));
    empty_log(id, "pc_lo", "pc_hi", address_arg(request, "pc_lo", 0), address_arg(request, "pc_hi", 0xFFFFFFFFu),
              extra);
}

// The name given here is used only when the request has no "path".
void cmd_dirty_insn_dump_file(int id, const char* request) { empty_log_file(id, request, "dirty_insn_log.json"); }

void cmd_dirty_block_dump_file(int id, const char* request) { empty_log_file(id, request, "dirty_block_log.json"); }

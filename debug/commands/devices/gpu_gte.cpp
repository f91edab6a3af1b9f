// GPU and GTE trace commands: GP0 opcode counts, the CPU-to-VRAM upload log,
// the VRAM-to-CPU read ring, the quad capture and the GTE registers. The GPU
// command ring and the GTE trace rings are kept by no one in this build: their
// commands answer empty.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "core/cpu/cpu_state.h"
#include "debug/commands/commands.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"
#include "gpu/record/gpu_probes.h"
#include "gte/nclip.h"

namespace {

// Tests the lower bound first, then the upper, and returns values inside the range unchanged.
long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// An entries-and-total reply of a ring that holds nothing here.
void empty_ring(int id, const char* request, const char* count_key, long lo, long hi) {
    clamp(dbg_json_int(request, count_key, 64), lo, hi);
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}", id);
}

}  // namespace

// Lists only the GP0 opcodes that were counted at least once, keyed by two-digit hex, so a reader
// must take a missing key as zero.
void cmd_gpu_opcodes(int id, const char*) {
    std::string out;
    char item[64];  // the head holds an id of up to 11 characters
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    out += item;
    // The loop index cannot decide the comma, because opcode 0 may be skipped; the flag falls only
    // once an item is written.
    bool first = true;
    for (int op = 0; op < 256; ++op) {
        const uint32_t n = gpu_opcode_count(op);
        if (!n) continue;
        std::snprintf(item, sizeof item, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
        out += item;
        first = false;
    }
    out += "}}";
    dbg_reply_line(out.c_str());
}

// A fixed reply: the zero capacity tells the client that there is no ring to page through, while
// the keys stay in place for its parser.
void cmd_gpu_ring_stats(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}",
              id);
}

void cmd_gpu_frame_dump(int id, const char* request) {
    const long frame = dbg_json_int(request, "frame", -1);
    // Frame 0 is valid, so the default of -1 marks a missing frame, and negative frames get the
    // same error.
    if (frame < 0) return dbg_reply_error(id, "missing frame");
    const long count = clamp(dbg_json_int(request, "count", 8192), 1, 65536);
    (void)count;
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":0,\"max_words\":12,\"entries\":[]}", id,
              static_cast<unsigned>(frame));
}

// Writes one object per logged upload, joining three lookups for the same index: the rectangle and
// command words, the calling context with its stack, and further registers.
void cmd_a0_history(int id, const char*) {
    const int count = upload_log_count();
    std::string out;
    char item[512];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    out += item;
    // The size is tested before an entry starts, so an entry is never cut by this limit and the
    // text may run past 65036 by the last one. `count` in the head is the size of the log, which
    // can then be larger than the number of uploads listed.
    for (int i = 0; i < count && out.size() < 65036; ++i) {
        // Everything starts at zero, so a field that a lookup leaves unset prints as 0 and not as
        // stale stack contents.
        int x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
        uint32_t stack[10] = {};
        upload_log_entry(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        upload_log_context(i, &func, &sp, &ra, &s1, stack);
        upload_log_registers(i, &s2, &a0, &a1, &frame);
        std::snprintf(item, sizeof item,
                      "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\","
                      "\"words\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\","
                      "\"s2\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                      i ? "," : "", i, x, y, w, h, fw0, fw1, static_cast<int>(words), func, sp, ra, s1, s2, a0, a1,
                      frame);
        out += item;
        // The ten stack words are appended one at a time, so `item` only has to hold the fixed
        // part of an entry or a single word.
        for (int k = 0; k < 10; ++k) {
            std::snprintf(item, sizeof item, "%s\"0x%08X\"", k ? "," : "", stack[k]);
            out += item;
        }
        out += "]}";
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

// Works like the upload log: `count` is the number of entries that can be listed, while `total`
// comes from a separate counter in the log.
void cmd_c0_history(int id, const char*) {
    const int count = readback_log_count();
    std::string out;
    char item[320];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
                  static_cast<unsigned long long>(readback_log_total()));
    out += item;
    // As with uploads, the limit is tested between entries, so the last one is written whole and
    // the array always gets its closing bracket.
    for (int i = 0; i < count && out.size() < 65236; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        readback_log_entry(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        std::snprintf(item, sizeof item,
                      "%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                      i ? "," : "", i, readback_log_frame(i), x, y, w, h, func, sp, s1, fw0, fw1,
                      static_cast<int>(reads));
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

// Only starts the capture and answers at once; the quads are fetched later with cmd_get_quads.
void cmd_capture_quads(int id, const char*) {
    quad_capture_start();
    dbg_reply_ok(id);
}

void cmd_get_quads(int id, const char*) {
    const GpuQuadCapture* quads = nullptr;
    // The capture module hands back a pointer to its own records, and they are formatted straight
    // from there without a copy.
    const int count = quad_capture_take(&quads);
    std::string out;
    char item[256];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    out += item;
    // A null pointer gives an empty list. The list also stops growing at 7936 characters, so
    // `count` can exceed the number of quads sent.
    for (int i = 0; i < count && quads && out.size() < 7936; ++i) {
        const GpuQuadCapture& q = quads[i];
        // Corners are flattened as x, y pairs in stored order, so corner 2 is at positions 4 and 5
        // of `v` and its colour at position 2 of `c`. Colours are padded to six hex digits: 0xFF
        // prints as 0x0000FF.
        std::snprintf(item, sizeof item,
                      "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                      i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.colour[0],
                      q.colour[1], q.colour[2], q.colour[3]);
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_gte_state(int id, const char*) {
    const CpuState* cpu = dbg_cpu();
    // The registers live in the CPU state, so without a CPU there is nothing to show, and an error
    // is sent instead of zeros.
    if (!cpu) return dbg_reply_error(id, "no cpu");
    std::string out;
    char item[64];
    // The GTE keeps no count of the commands it executed.
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"gte_exec\":0,\"gte_ctrl\":[", id);
    out += item;
    for (int i = 0; i < 32; ++i) {
        // Takes the stored words straight from the CPU state, so asking for them runs no guest
        // instruction and changes no register.
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", cpu->gte_ctrl[i]);
        out += item;
    }
    out += "],\"gte_data\":[";
    for (int i = 0; i < 32; ++i) {
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", cpu->gte_data[i]);
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_gte_ring_dump(int id, const char* request) { empty_ring(id, request, "count", 1, 4096); }

// Has its own reply instead of the shared empty one because it also returns the offset, with
// negative values shown as 0.
void cmd_gte_intpl_dump(int id, const char* request) {
    const long offset = dbg_json_int(request, "offset", 0);
    clamp(dbg_json_int(request, "count", 64), 1, 512);
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":%ld,\"entries\":[]}", id,
              offset < 0 ? 0 : offset);
}

// The list is named `frames` here and has no total, so the shared empty reply does not fit.
void cmd_gte_frame_stats(int id, const char* request) {
    clamp(dbg_json_int(request, "frames", 120), 1, 512);
    dbg_reply("{\"id\":%d,\"ok\":true,\"emitted\":0,\"frames\":[]}", id);
}

// Same shape as the shared empty reply except that the total is called `latch_total`.
void cmd_gte_latch_dump(int id, const char* request) {
    clamp(dbg_json_int(request, "count", 64), 1, 256);
    dbg_reply("{\"id\":%d,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}", id);
}

// The geometry engine's NCLIP telemetry: totals and the per-function and
// per-site tables as they stood before this request's reset or mode change.
void cmd_nclip_stats(int id, const char* request) {
    const long reset = dbg_json_int(request, "reset", 0);
    // The default of -1 means leave the mode alone, which keeps a missing `exact` distinct from an
    // explicit 0.
    const long exact = dbg_json_int(request, "exact", -1);
    // The tables go on the heap, and the nothrow form turns a failed allocation into a null
    // pointer, which becomes an error reply below instead of an exception. Both are freed on every
    // return.
    std::unique_ptr<NclipFuncEntry[]> funcs(new (std::nothrow) NclipFuncEntry[256]);
    std::unique_ptr<NclipSiteEntry[]> sites(new (std::nothrow) NclipSiteEntry[256]);
    if (!funcs || !sites) return dbg_reply_error(id, "alloc failed");
    const size_t nf = nclip_func_entries(funcs.get(), 256);
    const size_t ns = nclip_site_entries(sites.get(), 256);
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    nclip_stats_read(&hits, &fallbacks, &disagreements);
    std::string text;
    // A row takes at most 59 characters: 15 for the opening and the key, 40 for four ten-digit
    // numbers, 3 commas and a bracket. At 72 per row plus 256 for the rest, appending rows should
    // not need to grow the string.
    text.reserve(72 * (nf + ns) + 256);
    char row[96];
    std::snprintf(row, sizeof row, "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,", id,
                  ws_nclip_widening_active() ? 1 : 0, nclip_exact());
    text += row;
    std::snprintf(row, sizeof row, "\"hits\":%llu,\"fallbacks\":%llu,\"disagreements\":%llu,\"funcs\":[",
                  static_cast<unsigned long long>(hits), static_cast<unsigned long long>(fallbacks),
                  static_cast<unsigned long long>(disagreements));
    text += row;
    for (size_t i = 0; i < nf; ++i) {
        const NclipFuncEntry& e = funcs[i];
        // Rows are arrays without names, so the order is part of the format: key, count,
        // disagreements, saturated, last frame.
        std::snprintf(row, sizeof row, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", e.key, e.count,
                      e.disagreements, e.saturated, e.last_frame);
        text += row;
    }
    text += "],\"sites\":[";
    for (size_t i = 0; i < ns; ++i) {
        const NclipSiteEntry& e = sites[i];
        // Site rows have the same length as function rows, but their third and fourth values are
        // corrections and misses.
        std::snprintf(row, sizeof row, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", e.key, e.count, e.corrections,
                      e.misses, e.last_frame);
        text += row;
    }
    text += "]}";
    // Must stay below the reads above, or the reply would show counters already cleared.
    if (reset != 0) nclip_stats_reset();
    // Any positive value is stored as 1. The `exact` in this reply was formatted earlier, so it
    // shows the old mode and the next request shows the new one.
    if (exact >= 0) nclip_set_exact(exact != 0 ? 1 : 0);
    // Sent last, so a client that has the reply can rely on the reset or mode change having been
    // applied.
    dbg_reply_line(text.c_str());
}

// PGXP inspection: its switches and counters, the triangle ring (each drawn
// polygon with its precise vertices), the store ring (each SWC2 store of a
// screen position), the miss ring (each failed lookup of a packet word) and
// the shadow slots of registers and memory words.
#include "debug/commands/devices/pgxp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug/server/server.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/neighbours.h"
#include "gte/pgxp/pgxp.h"
#include "render_gl/gl/draw/gl_pgxp.h"

namespace {

using ull = unsigned long long;

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// Appends printf-formatted text to out.
template <typename... Args>
void add(std::string& out, const char* format, Args... args) {
    // One call adds at most 511 characters, because the text passes through this buffer; longer
    // replies are built from several calls.
    char item[512];
    const int n = std::snprintf(item, sizeof item, format, args...);
    // snprintf returns the length the full text would have had. A result of 600 means that only
    // 511 characters are in item, so appending 600 would read past its end. A negative result, a
    // formatting error, appends nothing.
    if (n > 0) out.append(item, static_cast<size_t>(n) < sizeof item ? static_cast<size_t>(n) : sizeof item - 1);
}

// The tolerance, a number or a number in quotes (one that starts with '-',
// a digit or '.'). False when there is none.
bool tolerance_of(const char* request, double* value) {
    char text[64];
    if (!dbg_json_arg(request, "tolerance", text, sizeof text)) return false;
    const char* p = text;
    // Checking the first character keeps words such as null or true away from strtod, which would
    // turn them into 0 and so change the setting. The cast is needed because isdigit is undefined
    // for negative char values.
    if (!(*p == '-' || *p == '.' || std::isdigit(static_cast<unsigned char>(*p)))) return false;
    *value = std::strtod(p, nullptr);
    return true;
}

// Shared by cmd_geom_correction and cmd_pgxp so that both report the switches under the same keys.
// It writes no comma before or after its fields; the callers supply them.
void switches(std::string& out) {
    add(out, "\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,\"preserve_projection\":%d,"
             "\"culling\":%d",
        pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, static_cast<double>(pgxp_tolerance()),
        pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0, pgxp_culling() ? 1 : 0);
}

// Indexed by counter number, so the order must follow the counter constants. A name left out at
// the end would be a null pointer, not a compile error. Entries from PGXP_C_WORD_LOOKUPS on are
// printed inside the nested "word" object, which lets a name occur in both parts.
const char* const kCounterNames[PGXP_COUNTER_COUNT] = {
    "lookups",    "dataflow_hit", "fallback_hit",  "native",       "value_mismatch",      "trunc_reject",
    "tolerance_reject", "depth_only", "w_valid",   "produced",     "swc2_stores",         "ppp_produced",
    "ppp_window_fallback", "tri_precise", "tri_mixed", "tri_native", "rect_bypass",       "rect_partial",
    "nclip_precise", "nclip_disagree", "nclip_corrected", "lookups", "hit", "untracked", "mismatch", "partial",
    "no_z",
};

// Answers for a handler whose string or vector could not grow. The handlers send their normal
// reply as the last step of the try block, so a failure while building it leaves nothing half
// sent.
void reply_oom(int id) { dbg_reply_error(id, "oom"); }

}  // namespace

void cmd_geom_correction(int id, const char*) {
    // The reply renames these: grid_hits becomes geometry_vertex_hits, grid_total becomes lookups,
    // grid_stale becomes miss_unrecorded and grid_conflicts becomes miss_ambiguous. All four are
    // cut to 32 bits there.
    uint64_t grid_total = 0, grid_hits = 0, grid_stale = 0, grid_conflicts = 0;
    pgxp_tri_ring_stats(&grid_total, &grid_hits, &grid_stale, &grid_conflicts);
    uint64_t tc[5] = {};
    gpu_texcorr_counters(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    // The array is not initialised, so pgxp_counters_copy has to fill all PGXP_COUNTER_COUNT
    // entries before the loops below print them.
    uint64_t c[PGXP_COUNTER_COUNT];
    pgxp_counters_copy(c);
    try {
        std::string out;
        add(out,
            "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
            "\"perspective_triangles\":%u,",
            id, pgxp_geometry_correction_value(), pgxp_texture_correction_value(), static_cast<unsigned>(grid_hits),
            gpu_perspective_triangle_count());
        add(out, "\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,"
                 "\"no_depth\":%llu},",
            ull(tc[0]), ull(tc[1]), ull(tc[2]), ull(tc[3]), ull(tc[4]));
        add(out, "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{",
            static_cast<unsigned>(grid_total), static_cast<unsigned>(grid_stale), static_cast<unsigned>(grid_conflicts));
        switches(out);
        // switches ends without a comma, so each counter here brings its own in front. The second
        // loop starts a new object and leaves the comma off its first entry.
        for (int i = 0; i < PGXP_C_WORD_LOOKUPS; ++i) add(out, ",\"%s\":%llu", kCounterNames[i], ull(c[i]));
        out += ",\"word\":{";
        for (int i = PGXP_C_WORD_LOOKUPS; i < PGXP_COUNTER_COUNT; ++i)
            add(out, "%s\"%s\":%llu", i == PGXP_C_WORD_LOOKUPS ? "" : ",", kCounterNames[i], ull(c[i]));
        // The three braces close "word", "pgxp" and the reply, in that order.
        out += "}}}";
        dbg_reply_line(out.c_str());
    } catch (const std::bad_alloc&) {
        reply_oom(id);
    }
}

void cmd_pgxp(int id, const char* request) {
    // -1 stands for "not given", for this and the other integer switches. A missing key leaves its
    // setting alone, 0 turns it off and a positive number turns it on; an explicit negative number
    // counts as missing.
    const long geometry = dbg_json_int(request, "geometry", -1);
    const long texture = dbg_json_int(request, "texture", -1);
    if (geometry >= 0) pgxp_set_tri_ring(geometry != 0);
    if (texture >= 0)
        pgxp_set_texture_correction(texture != 0);
    else if (geometry >= 0)
        pgxp_set_texture_correction(pgxp_texture_correction_value());   // re-decides whether tracking runs
    const long cpu_mode = dbg_json_int(request, "cpu_mode", -1);
    const long fallback = dbg_json_int(request, "position_fallback", -1);
    const long preserve = dbg_json_int(request, "preserve_projection", -1);
    const long culling = dbg_json_int(request, "culling", -1);
    if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
    if (fallback >= 0) pgxp_set_position_fallback(fallback != 0);
    if (preserve >= 0) pgxp_set_preserve_projection(preserve != 0);
    if (culling >= 0) pgxp_set_culling(culling != 0);
    double tolerance = 0;
    if (tolerance_of(request, &tolerance)) pgxp_set_tolerance(static_cast<float>(tolerance));
    try {
        std::string out;
        add(out, "{\"id\":%d,\"ok\":true,", id);
        // The switches are read back after the setters have run, so the reply shows the state now
        // in force. A request without arguments changes nothing and serves as a query.
        switches(out);
        // The depth buffer and seam counters of the OpenGL renderer's precise depth.
        uint64_t tris = 0, clears = 0, seams = 0, reasons[5] = {};
        pgxp_render_stats(&tris, &clears, &seams);
        // The reply names the five reasons by position: 0 is config, 1 area, 2 fill, 3 threshold
        // and 4 present.
        pgxp_depth_clear_reasons(reasons);
        add(out,
            ",\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%llu,\"depth_clears\":%llu,"
            "\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,\"area\":%llu,\"fill\":%llu,"
            "\"threshold\":%llu,\"present\":%llu}}",
            static_cast<unsigned>(pgxp_suspend_depth()), pgxp_live() ? 1 : 0, gl_depth_buffer_active(),
            static_cast<unsigned long long>(tris), static_cast<unsigned long long>(clears),
            static_cast<unsigned long long>(seams), static_cast<unsigned long long>(reasons[0]),
            static_cast<unsigned long long>(reasons[1]), static_cast<unsigned long long>(reasons[2]),
            static_cast<unsigned long long>(reasons[3]), static_cast<unsigned long long>(reasons[4]));
        dbg_reply_line(out.c_str());
    } catch (const std::bad_alloc&) {
        reply_oom(id);
    }
}

void cmd_pgxp_tri_ring(int id, const char* request) {
    const long frame = dbg_json_int(request, "frame", -1);
    const long pass = dbg_json_int(request, "pass", -1);
    const long x0 = dbg_json_int(request, "x0", -2048), y0 = dbg_json_int(request, "y0", -2048);
    const long x1 = dbg_json_int(request, "x1", 2047), y1 = dbg_json_int(request, "y1", 2047);
    const long count = clamp(dbg_json_int(request, "count", 4096), 1, 16384);
    char given[2];
    // The presence of x0 alone turns the box filter on; corners left out then take their defaults
    // of -2048 or 2047. The text of the argument is not used here, so a two-byte buffer is enough.
    const bool box = dbg_json_arg(request, "x0", given, sizeof given) != nullptr;
    const PgxpTriangleLogEntry* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_tri_log(&ring, &capacity);
    try {
        std::vector<const PgxpTriangleLogEntry*> picked;
        picked.reserve(static_cast<size_t>(count));
        // total counts what was logged, while the ring keeps at most capacity entries, so the
        // smaller number is what can be read. A null ring or a capacity of 0 gives 0, and the loop
        // then never reaches the modulo by capacity.
        const uint64_t held = ring == nullptr ? 0 : total < capacity ? total : capacity;
        for (uint64_t k = 0; k < held && picked.size() < static_cast<size_t>(count); ++k) {
            // Walks from the newest entry backwards, so count limits the result to the newest
            // matches. With total 10 and capacity 4, k from 0 to 3 visits slots 1, 0, 3 and 2.
            const PgxpTriangleLogEntry& e = ring[(total - 1 - k) % capacity];
            if (frame >= 0 && e.frame != static_cast<uint32_t>(frame)) continue;
            if (pass >= 0 && e.in_render_pass != pass) continue;
            // A triangle passes when at least one vertex lies in the box, edges included. One that
            // covers the box with all three vertices outside it is not listed.
            if (box) {
                bool inside = false;
                for (int v = 0; v < 3 && !inside; ++v)
                    inside = e.sx[v] >= x0 && e.sx[v] <= x1 && e.sy[v] >= y0 && e.sy[v] <= y1;
                if (!inside) continue;
            }
            // Only a pointer into the ring is kept, so the entry must stay unchanged until the
            // reply has been built.
            picked.push_back(&e);
        }
        std::string out;
        // An estimate of 400 characters per triangle, to spare repeated growth; it is no limit.
        out.reserve(picked.size() * 400 + 256);
        add(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, ull(total),
            static_cast<int>(picked.size()));
        // picked runs from newest to oldest, so reading it from the back prints the oldest first.
        // The test happens before the decrement, so the unsigned index ends at 0 cleanly and an
        // empty list prints nothing. The first entry printed has index size - 1 and is the one
        // without a comma.
        for (size_t i = picked.size(); i-- > 0;) {
            const PgxpTriangleLogEntry& e = *picked[i];
            add(out, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                i + 1 == picked.size() ? "" : ",", ull(e.sequence), e.frame, e.packet_address, e.opcode,
                e.in_render_pass);
            // Each vertex is a bare array, so clients depend on the order: word index, packet
            // word, sx, sy, x, y, hit, z.
            for (int v = 0; v < 3; ++v)
                add(out, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", e.word_index[v], e.word[v], e.sx[v],
                    e.sy[v], e.x[v], e.y[v], e.hit[v], e.z[v]);
            out += "]}";
        }
        out += "]}";
        dbg_reply_line(out.c_str());
    } catch (const std::bad_alloc&) {
        reply_oom(id);
    }
}

void cmd_pgxp_store_ring(int id, const char* request) {
    const PgxpStoreRingEntry* ring = nullptr;
    uint32_t capacity = 0;
    const uint32_t held = pgxp_store_ring_entries(&ring, &capacity);
    // Leaving here also protects the modulo by capacity in the loop below.
    if (ring == nullptr || capacity == 0)
        return dbg_reply_error(id, "pgxp store ring not allocated (engine never armed)");
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    // The defaults are set again when the lookup fails, so the range does not depend on what a
    // failed call leaves in the variable.
    if (!dbg_json_hex(request, "addr_lo", &lo)) lo = 0;
    if (!dbg_json_hex(request, "addr_hi", &hi)) hi = 0xFFFFFFFFu;
    const bool by_pc = dbg_json_hex(request, "pc", &pc);
    const long frame = dbg_json_int(request, "frame", -1);
    const long count = clamp(dbg_json_int(request, "count", 1024), 1, 65536);
    const uint64_t total = pgxp_store_ring_total();
    try {
        std::vector<const PgxpStoreRingEntry*> picked;
        picked.reserve(static_cast<size_t>(count));
        for (uint64_t k = 0; k < held && picked.size() < static_cast<size_t>(count); ++k) {
            // Newest first, as in cmd_pgxp_tri_ring. The index is valid as long as held exceeds
            // neither total nor capacity.
            const PgxpStoreRingEntry& e = ring[(total - 1 - k) % capacity];
            if (frame >= 0 && e.frame != static_cast<uint32_t>(frame)) continue;
            // The range is half open: addr_lo is included and addr_hi is not. From 0x80010000 to
            // 0x80010008 it matches the words at 0x80010000 and 0x80010004.
            if (e.address < lo || e.address >= hi) continue;
            if (by_pc && e.pc != pc) continue;
            picked.push_back(&e);
        }
        std::string out;
        out.reserve(picked.size() * 200 + 256);
        add(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, ull(total),
            static_cast<int>(picked.size()));
        for (size_t i = picked.size(); i-- > 0;) {
            const PgxpStoreRingEntry& e = *picked[i];
            add(out,
                "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                i + 1 == picked.size() ? "" : ",", ull(e.sequence), e.frame, e.pc, e.address, e.value, e.operation,
                e.reg, e.source_current, e.source_flags, e.result_flags, e.x, e.y);
        }
        out += "]}";
        dbg_reply_line(out.c_str());
    } catch (const std::bad_alloc&) {
        reply_oom(id);
    }
}

void cmd_pgxp_shadow(int id, const char* request) {
    char space_text[16] = "";
    dbg_json_arg(request, "space", space_text, sizeof space_text);
    // The buffer starts out empty, so a missing space argument matches neither word and selects 0,
    // memory. Unrecognised text does the same.
    const int space = std::strcmp(space_text, "gpr") == 0 ? 1 : std::strcmp(space_text, "gte") == 0 ? 2 : 0;
    uint32_t key = 0;
    // Memory slots are picked by "addr" in hexadecimal, register slots by "index".
    if (space == 0) {
        if (!dbg_json_hex(request, "addr", &key)) key = 0;
    } else {
        key = static_cast<uint32_t>(dbg_json_int(request, "index", 0));
    }
    const long count = clamp(dbg_json_int(request, "count", 1), 1, 256);
    std::string out;
    add(out, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // The key moves on by 4 in memory and by 1 in the register spaces: addr 0x80010000 with count
    // 3 visits 0x80010000, 0x80010004 and 0x80010008. The size is tested before each slot, so the
    // text can pass 28672 by one slot at most, and a large count may come back shortened.
    for (long n = 0; n < count && out.size() < 28672; ++n, key += space == 0 ? 4 : 1) {
        bool live = false;
        uint32_t value = 0;
        uint16_t flags = 0;
        int32_t x = 0, y = 0;
        int16_t z = 0;
        // A failed peek ends the list instead of skipping the slot, so the keys listed have no
        // gaps.
        if (!pgxp_shadow_peek(space, key, &live, &value, &flags, &x, &y, &z)) break;
        // z is signed but shown as 16 raw bits: -1 prints as 65535. Without the step through
        // uint16_t, sign extension would make it 4294967295.
        add(out, "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
            n ? "," : "", key, live ? 1 : 0, value, flags, x, y, static_cast<unsigned>(static_cast<uint16_t>(z)));
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_pgxp_miss_ring(int id, const char* request) {
    // Indexed by the entry's reason code. Code 0 and codes from 5 up both print "?".
    static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    long count = dbg_json_int(request, "count", 256);
    // Without this, a negative count would turn into a huge unsigned number in the comparison
    // below and select the whole ring.
    if (count < 0) count = 0;
    const PgxpMissEntry* ring = nullptr;
    uint32_t capacity = 0;
    const uint32_t held = pgxp_miss_ring_entries(&ring, &capacity);
    const uint64_t total = pgxp_miss_ring_total();
    const uint64_t n = held < static_cast<uint64_t>(count) ? held : static_cast<uint64_t>(count);
    try {
        std::string out;
        out.reserve(static_cast<size_t>(n) * 160 + 96);
        add(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
        for (uint64_t k = 0; k < n; ++k) {
            // There is no filter here, so the loop can start n entries before the end and go
            // forwards, which lists the oldest first in one pass. With total 10, n 3 and capacity
            // 8 it reads slots 7, 0 and 1.
            const PgxpMissEntry& e = ring[(total - n + k) % capacity];
            add(out,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                "\"live\":%u,\"reason\":\"%s\"}",
                k ? "," : "", ull(e.sequence), e.address, e.word, e.record_value, e.flags, e.live,
                e.reason < 5 ? kReasons[e.reason] : "?");
        }
        out += "]}";
        dbg_reply_line(out.c_str());
    } catch (const std::bad_alloc&) {
        reply_oom(id);
    }
}

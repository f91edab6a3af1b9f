// Widescreen commands: the squash aspect, the session's display aspect and
// native-wide switch, the forced margin, the HUD tag switch, tag statistics,
// aspect-cone sites, the backdrop ring, the UI groups, the primitive census,
// the backdrop margin and stretch settings, far geometry, the sky dome with
// its probe, and the 2D layers' ring refresh.
#include "debug/commands/devices/widescreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <new>
#include <string>

#include "debug/diag.h"
#include "debug/server/server.h"
#include "gpu/record/gpu_probes.h"
#include "gte/transform.h"
#include "gte/widescreen/widescreen.h"
#include "modhost/presentation.h"

namespace {

using ull = unsigned long long;
// Default for arguments where -1 or -2 is a real value, so that a missing key can be told from a
// negative setting. A request that sends this very number is treated as if it had left the key
// out.
constexpr long kAbsent = -123456789;

// The arguments are 32-bit, so a number has at most 10 digits: seven of them plus 100 characters
// of fixed text make 170, well inside the buffer. The casts to ull match the %llu in the format. A
// new counter needs that sum checked again.
std::string group_json(uint32_t calls, uint32_t rejected, uint32_t hit, uint32_t stale, uint32_t guard,
                       uint32_t last_tag, uint32_t last_hit)
{
    char text[320];
    std::snprintf(text, sizeof text,
                  "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                  "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                  ull(calls), ull(rejected), ull(hit), ull(stale), ull(guard), last_tag, last_hit);
    return text;
}

// `{"id":N,"ok":true,` + the engine's JSON text + `}`, built in a buffer of `size` bytes.
void reply_fragment(int id, size_t size, size_t (*fill)(char*, size_t))
{
    // The nothrow form returns null when memory is short, so a failed allocation becomes an error
    // reply and not an exception in the server.
    char* buffer = new (std::nothrow) char[size];
    if (!buffer) {
        dbg_reply_error(id, "alloc failed");
        return;
    }
    // The length that fill returns is not used. The reply prints the buffer with %s, so fill has
    // to leave a terminated string that holds JSON members without outer braces.
    fill(buffer, size);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, buffer);
    delete[] buffer;
}

}  // namespace

// A missing term reads as -1 and fails the same test as zero or a negative one, so both terms have
// to be given on each call.
void cmd_ws_aspect(int id, const char* request)
{
    const long num = dbg_json_int(request, "num", -1), den = dbg_json_int(request, "den", -1);
    if (num <= 0 || den <= 0) {
        dbg_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    // The squash pair lives in the projection mode; a game without a mode gets it.
    const int mode = ws_mode() == kWsOff ? kWsProjection : ws_mode();
    // ws_configure takes the whole set of values at once, so the current sprite anchor address and
    // HUD squash are read back and passed in again. That way this command changes the aspect pair
    // and, if the mode was off, the mode.
    ws_configure(int32_t(num), int32_t(den), ws_sprite_anchor_addr(), ws_hud_sprt_squash(), mode);
    dbg_reply("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, int(num), int(den));
}

void cmd_display_aspect(int id, const char* request)
{
    const long num = dbg_json_int(request, "num", -1), den = dbg_json_int(request, "den", -1);
    const long adaptive = dbg_json_int(request, "adaptive", 0);
    // The range test must come before the call: with || a failed test skips
    // select_display_aspect_checked, and a missing num of -1 is never cast to 4294967295. A zero
    // term passes this test and is left for the callee to judge.
    const bool in_range = num >= 0 && num <= 99 && den >= 0 && den <= 99;
    if (!in_range || !select_display_aspect_checked(uint32_t(num), int32_t(den), adaptive != 0 ? 1 : 0)) {
        dbg_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
        return;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, int(num), int(den),
              adaptive != 0 ? 1 : 0);
}

// Either switch changes only if its key is present, so a request with neither is a plain query.
// The status is read after the changes and shows their result.
void cmd_ws_nw(int id, const char* request)
{
    const long on = dbg_json_int(request, "on", -1), correction = dbg_json_int(request, "projection_correction", -1);
    if (on >= 0) set_widescreen_enabled(on != 0);
    if (correction >= 0) ws_set_projection_correction(correction != 0 ? 1 : 0);
    WsStatus s;
    ws_status(&s);
    uint64_t vertices = 0;
    // Called in its own statement because it also fills vertices. Inside the reply's argument list
    // the order of evaluation is not fixed, and vertices could be read before it was written.
    const int projection = ws_projection_correction(&vertices);
    // The oversize-triangle recovery belongs to the OpenGL renderer's wide
    // draws; the software renderer has none to count.
    dbg_reply("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
              "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
              id, widescreen_enabled() ? 1 : 0, s.mode, s.nw_extra, projection, ull(vertices),
              ull(ws_nclip_rescues()), 0ull);
}

// Has two uses: action "on" or "off" switches the census and returns at once, and any other
// request is taken as a capture of the range start..end to a CSV file.
void cmd_ws_census(int id, const char* request)
{
    char action[16] = "";
    dbg_json_arg(request, "action", action, sizeof action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // The comparison above let through only "on" and "off", so the second letter is enough to
        // tell them apart: 'n' against 'f'.
        ws_census_enable(action[1] == 'n' ? 1 : 0);
        dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, ws_census_enabled(), ull(ws_census_rows()));
        return;
    }
    const long start = dbg_json_int(request, "start", -1), end = dbg_json_int(request, "end", -1);
    if (start < 0 || end < 0) {
        dbg_reply_error(id, "missing start/end (or action on|off)");
        return;
    }
    // The default file name stands for a request without "out", which relies on dbg_json_arg
    // leaving the buffer alone when the key is missing.
    char out[256] = "psx_census.csv";
    dbg_json_arg(request, "out", out, sizeof out);
    const char* error = nullptr;
    std::FILE* f = dbg_open_output(out, dbg_overwrite_arg(request), "census dump: cannot open file", &error);
    if (!f) {
        dbg_reply_error(id, error);
        return;
    }
    int rows = ws_capture_csv(uint32_t(start), uint32_t(end), f);
    // Buffered rows may reach the disk only at fclose, so its result counts as part of the write.
    // Setting rows to -1 sends a failed close down the same error path as a failed capture.
    if (std::fclose(f) != 0) rows = -1;
    if (rows < 0) {
        dbg_reply_error(id, "census dump: write failed");
        return;
    }
    // The path came from the request and is escaped before it goes back into JSON. The temporary
    // string lives until the end of this statement, so c_str() stays valid for the call.
    dbg_reply("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows,
              dbg_json_escape(out).c_str(), ull(ws_census_rows()));
}

// Accepts 0 or more to force a margin and -1 to clear it; -2 and below are refused. The status is
// read after the override is set, so the reply shows the margins alongside the value just given.
void cmd_ws_margin(int id, const char* request)
{
    const long value = dbg_json_int(request, "value", kAbsent);
    if (value == kAbsent || value < -1) {
        dbg_reply_error(id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    ws_set_x_margin_override(int32_t(value));
    WsStatus s;
    ws_status(&s);
    dbg_reply("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id,
              int(value), s.x_margin, s.activation_margin, s.active);
}

void cmd_ws_hud_mode(int id, const char* request)
{
    const long v = dbg_json_int(request, "tag_rects", -1);
    if (v < 0) {
        dbg_reply_error(id, "missing tag_rects (0|1)");
        return;
    }
    // Any positive tag_rects counts as 1, and the reply prints what ws_hud_mode returns, not the
    // number from the request.
    const int on = ws_hud_mode(1, v != 0 ? 1 : 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, on);
}

void cmd_ws_tag_stats(int id, const char*)
{
    WsTagStatsHud h;
    WsTagStatsBackdrop b;
    ws_tag_stats(&h, &b);
    // Both role groups print this same all-zero text. The HUD group likewise passes zeros for
    // hits, stale entries, guard mismatches and last hit frame; the background group fills in all
    // seven values.
    const std::string zero = group_json(0, 0, 0, 0, 0, 0, 0);
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s,\"hud_roles\":%s,\"world_roles\":%s}",
              id, ull(ws_frame()), group_json(h.calls, h.rejections, 0, 0, 0, h.last_tag_frame, 0).c_str(),
              group_json(b.calls, b.rejections, b.hits, b.stale, b.guard_mismatch, b.last_tag_frame,
                         b.last_hit_frame)
                  .c_str(),
              zero.c_str(), zero.c_str());
}

void cmd_ws_aspect_cone_site(int id, const char* request)
{
    uint32_t address = 0;
    if (!dbg_json_hex(request, "address", &address)) {
        dbg_reply_error(id, "missing address");
        return;
    }
    WsAspectConeCounters c;
    // The return value is 0 when no site matches, and otherwise the address that the reply prints.
    // The counters start uninitialised, so they must not be read before that check.
    const uint32_t found = ws_aspect_cone_site_info(address, &c);
    if (found == 0) {
        dbg_reply_error(id, "aspect-cone site not configured");
        return;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
              "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
              "\"queue_reject\":%llu}",
              id, found, ull(c.calls), ull(c.identity_43), ull(c.vanilla_keep), ull(c.visible_keep),
              ull(c.guard_keep), ull(c.hysteresis_keep), ull(c.outside_reject), ull(c.queue_reject));
}

// The fill function gets 65536 bytes here, and cmd_ws_ui_groups below gives its own eight times as
// much. A failed allocation is answered by reply_fragment.
void cmd_ws_backdrop_ring(int id, const char*) { reply_fragment(id, 64 * 1024, ws_backdrop_ring_json); }

void cmd_ws_ui_groups(int id, const char*) { reply_fragment(id, 512 * 1024, ws_ui_groups_json); }

void cmd_ws_backdrop_margin(int id, const char* request)
{
    // Negative margins are modes, so kAbsent marks a missing key and not -1. Without "m" the
    // command only reports.
    const long m = dbg_json_int(request, "m", kAbsent);
    if (m != kAbsent) ws_set_backdrop_margin_value(int32_t(m));
    const int32_t v = ws_backdrop_margin_mode();
    // The test for -2 has to stay ahead of v < 0, or adaptive would be named whole-row. So -2 is
    // adaptive, -1 or -3 is whole-row, 0 is off and 5 is widen-cols.
    const char* name = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
    dbg_reply("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, name);
}

void cmd_ws_backdrop_stretch(int id, const char* request)
{
    const long on = dbg_json_int(request, "on", -1), pct = dbg_json_int(request, "pct", -1),
               thresh = dbg_json_int(request, "thresh", -1), mode = dbg_json_int(request, "mode", -1);
    // A reference to the shared settings, so the assignments below change them in place. The on
    // and pct values are separate globals outside this structure. Since -1 means a missing key, a
    // negative value cannot be set from here.
    WsStretchSettings& s = ws_stretch_settings();
    if (on >= 0) ws_backdrop_stretch_on = int32_t(on);
    if (pct >= 0) ws_backdrop_stretch_pct = int32_t(pct);
    if (thresh >= 0) s.threshold = int32_t(thresh);
    if (mode >= 0) s.mode = int32_t(mode);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
              "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
              "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
              id, ws_backdrop_stretch_on, ws_backdrop_stretch_pct, s.threshold, s.mode, s.applied, s.prims, s.wide_cur,
              s.base, s.wide_w, s.off, s.bd_lo, s.bd_hi, s.src_lo, s.src_hi);
}

void cmd_ws_dbg_stretch(int id, const char* request)
{
    const long mode = dbg_json_int(request, "mode", -1), pct = dbg_json_int(request, "pct", -1);
    WsStretchSettings& s = ws_stretch_settings();
    // Choosing a debug mode also switches the stretch on and sets the ordinary mode to 1, even for
    // mode 0. The "mode" in this reply is debug_mode, whereas cmd_ws_backdrop_stretch reports
    // s.mode under that key.
    if (mode >= 0) {
        s.debug_mode = int32_t(mode);
        ws_backdrop_stretch_on = 1;
        s.mode = 1;
    }
    if (pct >= 0) ws_backdrop_stretch_pct = int32_t(pct);
    // Returns false for a missing key and leaves *out alone, so the matching setting keeps its
    // value. Text that does not begin with a hex number gives 0 from strtoul and still counts as
    // present.
    auto hex_arg = [&](const char* key, uint32_t* out) {
        char text[32];
        if (!dbg_json_arg(request, key, text, sizeof text)) return false;
        const char* p = text;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
        *out = uint32_t(std::strtoul(p, nullptr, 16));
        return true;
    };
    uint32_t v = 0;
    // The mask drops the top three address bits, which on the MIPS memory map turns a KSEG0 or
    // KSEG1 address into a physical one: 0x80100000 is stored as 0x00100000. Both bounds get the
    // same mask, so they stay comparable.
    if (hex_arg("lo", &v)) s.debug_lo = v & 0x1FFFFFFFu;
    if (hex_arg("hi", &v)) s.debug_hi = v & 0x1FFFFFFFu;
    if (hex_arg("clut", &v)) s.debug_clut = uint16_t(v);
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
              "\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
              id, s.debug_mode, ws_backdrop_stretch_on, ws_backdrop_stretch_pct, s.debug_lo, s.debug_hi,
              unsigned(s.debug_clut), s.matched, s.matched_tagged, s.applied);
}

void cmd_yarb_freshfix(int id, const char* request)
{
    const long on = dbg_json_int(request, "on", -1), validate = dbg_json_int(request, "validate", 0);
    if (on >= 0) ws_refill_fix_set(on != 0 ? 1 : 0);
    // These starting values are what the reply shows when no validation was asked for: a total of
    // 0 and a bad value of -1. Validation runs after the switch has been set.
    int32_t total = 0, bad = -1;
    if (validate > 0) total = ws_refill_validate(&bad);
    dbg_reply("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
              "\"validate_bad\":%d}",
              id, ws_refill_fix_get(), long(ws_refill_last_cols()), total, bad);
}

void cmd_ws_far_threshold(int id, const char* request)
{
    // kAbsent lets a negative threshold through as a real setting. The statistics below are
    // fetched on each call, whether or not the threshold changed.
    const long t = dbg_json_int(request, "t", kAbsent);
    if (t != kAbsent) ws_far_threshold_set(int32_t(t));
    int32_t smallest = 0, largest = 0;
    uint64_t tests = 0, far = 0;
    ws_far_size_stats_take(&smallest, &largest, &tests, &far);
    dbg_reply("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
              ws_far_threshold_get(), smallest, largest, unsigned(tests), unsigned(far));
}

// This command has no query form: a request without arguments switches the dome on at 16:9, and
// {"on":0} still passes 16 and 9 along with the switch.
void cmd_ws_dome(int id, const char* request)
{
    const long on = dbg_json_int(request, "on", 1), num = dbg_json_int(request, "num", 16),
               den = dbg_json_int(request, "den", 9);
    ws_dome_set(on != 0, int32_t(num), int32_t(den));
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0 ? 1 : 0, int(num), int(den));
}

void cmd_ws_dome_probe(int id, const char* request)
{
    const long on = dbg_json_int(request, "on", -1), thr = dbg_json_int(request, "thr", -1);
    // The threshold is applied only together with "on"; a thr sent alone has no effect. A missing
    // or negative thr becomes 0.
    if (on >= 0) ws_dome_probe_set(int(on), thr > 0 ? int32_t(thr) : 0);
    constexpr int kMax = 48;
    uint32_t keys[kMax], counts[kMax];
    int32_t largest[kMax];
    const int n = ws_dome_probe_table(keys, counts, largest, kMax);
    int order[kMax];
    for (int i = 0; i < n; ++i) order[i] = i;
    // Sorts indices and not the data, so the three parallel arrays stay aligned. The largest count
    // comes first and ties keep their table order: counts 5, 9, 5 give the order 1, 0, 2.
    std::stable_sort(order, order + n, [&](int a, int b) { return counts[a] > counts[b]; });
    std::string text = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"n\":" + std::to_string(n) + ",\"funcs\":[";
    // Caps the reply's length. A row takes at most 56 characters, so 48 rows come to about 2700
    // and the cap is not reached; it starts to matter if kMax grows.
    for (int i = 0; i < n && text.size() < 4016; ++i) {
        char item[96];
        std::snprintf(item, sizeof item, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", keys[order[i]],
                      counts[order[i]], largest[order[i]]);
        text += item;
    }
    text += "]}";
    dbg_reply_line(text.c_str());
}

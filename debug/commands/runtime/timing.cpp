// Commands over the timing rings: frame latency statistics, the GPU
// timeline of a range of frames, the renderer's frame-performance summary
// and batch-ending sites, and the guest cycle profile (summary, CSV export,
// or the heaviest addresses of one field).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/server/server.h"
#include "debug/rings/timing_rings.h"
#include "render_gl/gl/context/gl_settings.h"

// Replies with the latency summary alone unless `raw` is nonzero, in which case a per-frame list
// is added. `window` goes to the summary and `count` to the list, so `count` has no effect without
// `raw`.
void cmd_latency(int id, const char* request) {
    const int window = static_cast<int>(dbg_json_int(request, "window", 240));
    const long raw = dbg_json_int(request, "raw", 0);
    const int count = static_cast<int>(dbg_json_int(request, "count", 120));
    char summary[2048];
    frame_timing_stats_json(summary, sizeof summary, window);
    if (raw == 0) return dbg_reply("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
    // The nothrow allocation turns a lack of memory into an "oom" reply instead of an exception
    // leaving the command.
    std::unique_ptr<char[]> frames(new (std::nothrow) char[16384]);
    if (!frames) return dbg_reply_error(id, "oom");
    frame_timing_frames_json(frames.get(), 16384, count);
    dbg_reply("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames.get());
}

// Walks the ring by sequence number from the oldest event it can still hold up to the total read
// at entry, so events added during the walk are left out. Frames act only as a filter on that
// walk.
void cmd_gpu_timeline(int id, const char* request) {
    const uint64_t total = gpu_timeline_count();
    // Sequence numbers start at 0 and the ring keeps the last kGpuTimelineSize of them. With a
    // size of N, a total of N + 5 gives 5 as the oldest, and a total below N gives 0.
    const uint64_t oldest = total >= kGpuTimelineSize ? total - kGpuTimelineSize : 0;
    GpuTimelineEvent e{};
    // Testing `total` first keeps `total - 1` from wrapping to a huge sequence number when the
    // ring is empty.
    const int32_t newest_frame = total && gpu_timeline_read(total - 1, &e) ? int32_t(e.frame) : 0;
    const int32_t to = static_cast<int32_t>(dbg_json_int(request, "to", newest_frame));
    // Both ends are inclusive, so the default covers eight frames: `to` = 100 gives 93 to 100.
    // With `to` = 5 the result is -2, which the next line raises to 0.
    int32_t from = static_cast<int32_t>(dbg_json_int(request, "from", int64_t(to) - 7));
    if (from < 1) from = 0;
    // `from` is at least 0 by now, so a negative `to` is refused here as well.
    if (to < from) return dbg_reply_error(id, "to < from");
    std::string text;
    try {
        text.reserve(0x50100);
    } catch (const std::bad_alloc&) {
        return dbg_reply_error(id, "alloc failed");
    }
    // The "frames" pair in the reply describes what the ring holds, from its oldest event to its
    // newest, not the range that was asked for.
    const uint32_t first_frame = gpu_timeline_read(oldest, &e) ? e.frame : 0;
    char head[160];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                  static_cast<unsigned long long>(total), first_frame, static_cast<uint32_t>(newest_frame));
    text = head;
    int written = 0;
    char one[160];
    for (uint64_t seq = oldest; seq < total; ++seq) {
        // The limits on text size and on event count are tested before an event is added, so the
        // last one may carry the text slightly past the size limit.
        if (text.size() > 327807 || written >= 4096) break;
        // An event that cannot be read is passed over and the walk goes on with the next sequence
        // number.
        if (!gpu_timeline_read(seq, &e)) continue;
        if (int32_t(e.frame) < from || int32_t(e.frame) > to) continue;
        // The comma depends on `written` and not on `seq`, because skipped events would otherwise
        // leave a comma at the start of the array. Only the low byte of `kind` selects the name.
        std::snprintf(one, sizeof one, "%s[%llu,%llu,%u,\"%s\",%u,%u]", written ? "," : "",
                      static_cast<unsigned long long>(seq), static_cast<unsigned long long>(e.cycle), e.frame,
                      gpu_timeline_kind_name(e.kind & 0xFF), e.a, e.b);
        text += one;
        ++written;
    }
    text += written >= 4096 ? "],\"truncated\":true}" : "],\"truncated\":false}";
    dbg_reply_line(text.c_str());
}

// Answers in one of three ways: with `path` it writes a CSV file, otherwise with `key` it totals
// the sample weights per address, and with neither it returns just the ring's state. `path` wins
// when both are given.
void cmd_gcp_ring(int id, const char* request) {
    long lo = dbg_json_int(request, "frame_lo", 0);
    long hi = dbg_json_int(request, "frame_hi", -1);
    if (lo < 0) lo = 0;
    // A negative upper bound becomes -1, which the cast to uint32_t turns into 0xFFFFFFFF, so no
    // frame is above it.
    if (hi < 0) hi = -1;
    const uint32_t frame_lo = static_cast<uint32_t>(lo), frame_hi = static_cast<uint32_t>(hi);
    const int top = static_cast<int>(std::clamp(dbg_json_int(request, "top", 32), 1L, 256L));
    const uint64_t total = gcp_count();
    GcpSample first{}, last{};
    // The order of the tests matters: `total - 1` is valid only once `total` is known to be above
    // 0. If either end cannot be read, both are reported as zeros rather than as a mixed pair.
    const bool both = total > 0 && gcp_read(gcp_oldest(), &first) && gcp_read(total - 1, &last);
    if (!both) first = last = GcpSample{};
    char prefix[320];
    // The prefix has no braces because the replies put it inside their own object and append
    // further members.
    std::snprintf(prefix, sizeof prefix,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, gcp_period(), static_cast<unsigned long long>(total), kGcpCapacity, first.frame, last.frame,
                  static_cast<unsigned long long>(first.cycle), static_cast<unsigned long long>(last.cycle));
    char path[512];
    if (dbg_json_arg(request, "path", path, sizeof path) && path[0]) {
        const char* error = nullptr;
        std::FILE* f = dbg_open_output(path, dbg_overwrite_arg(request), "cannot open path", &error);
        if (!f) return dbg_reply_error(id, error);
        uint64_t rows = 0, weight = 0;
        bool ok = gcp_dump_csv(f, frame_lo, frame_hi, &rows, &weight);
        // fclose stands first in the expression so that the file is closed even when the dump
        // failed. Its result counts too, since buffered data may fail to reach the file only at
        // that point.
        ok = std::fclose(f) == 0 && ok;
        if (!ok) return dbg_reply_error(id, "cannot open path");
        return dbg_reply("{%s,\"rows\":%llu,\"weight\":%llu}", prefix, static_cast<unsigned long long>(rows),
                         static_cast<unsigned long long>(weight));
    }
    char key[16];
    if (!dbg_json_arg(request, "key", key, sizeof key) || !key[0]) return dbg_reply("{%s}", prefix);
    constexpr uint32_t kSlots = 16384;
    std::unique_ptr<uint32_t[]> values(new (std::nothrow) uint32_t[kSlots]);
    // `weights` and `used` start zeroed, but `values` does not: a slot of `values` may be read
    // only after `used` is set for it.
    std::unique_ptr<uint64_t[]> weights(new (std::nothrow) uint64_t[kSlots]());
    std::unique_ptr<uint8_t[]> used(new (std::nothrow) uint8_t[kSlots]());
    if (!values || !weights || !used) return dbg_reply_error(id, "oom");
    uint64_t rows = 0, weight = 0, drops = 0;
    GcpSample s{};
    for (uint64_t n = gcp_oldest(); n < total; ++n) {
        if (!gcp_read(n, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
        ++rows;
        weight += s.weight;
        // Only the first letter of `key` chooses the field, and a letter other than r, n, b or d
        // selects `fn`. So "ra" and "r" give the same result.
        const uint32_t v = key[0] == 'r' ? s.ra : key[0] == 'n' ? s.native : key[0] == 'b' ? s.block
                         : key[0] == 'd' ? s.disp : s.fn;
        // The product is taken in 64 bits so that it cannot overflow. Dividing by 4 drops the two
        // low bits, and the odd multiplier spreads neighbouring words: 0x80010000 lands in slot 0,
        // 0x80010004 in 14769 and 0x80010008 in 29538 - 16384 = 13154.
        const uint32_t h = static_cast<uint32_t>((uint64_t(v / 4) * 14769u) % kSlots);
        bool placed = false;
        // Linear probing over at most 64 slots, wrapping at the table's end. No slot is released
        // while samples are counted, so an address already stored is met before a free slot.
        for (uint32_t probe = 0; probe < 64 && !placed; ++probe) {
            const uint32_t slot = (h + probe) % kSlots;
            if (!used[slot]) {
                used[slot] = 1;
                values[slot] = v;
                weights[slot] = 0;
            }
            // A slot claimed just above passes this test too, so new and known addresses share the
            // same addition.
            if (values[slot] == v) {
                weights[slot] += s.weight;
                placed = true;
            }
        }
        // Weight that found no slot is still part of `weight`, so the shares printed below are
        // fractions of all matching samples, including the dropped ones.
        if (!placed) drops += s.weight;
    }
    std::string text = "{" + std::string(prefix) + ",\"key\":\"" + dbg_json_escape(key) + "\"";
    char one[128];
    std::snprintf(one, sizeof one, ",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[",
                  static_cast<unsigned long long>(rows), static_cast<unsigned long long>(weight),
                  static_cast<unsigned long long>(drops));
    text += one;
    // Each pass picks the heaviest remaining slot, and the list ends early once none is left. On
    // equal weights the lower slot wins, because the comparison is strict.
    for (int i = 0; i < top; ++i) {
        int best = -1;
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            if (used[slot] && (best < 0 || weights[slot] > weights[best])) best = static_cast<int>(slot);
        if (best < 0) break;
        std::snprintf(one, sizeof one, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", i ? "," : "",
                      values[best], static_cast<unsigned long long>(weights[best]),
                      weight ? double(weights[best]) / double(weight) : 0.0);
        text += one;
        // Releasing the slot takes it out of the next pass. This spoils the table for lookups, so
        // it must come after all counting.
        used[best] = 0;
    }
    text += "]}";
    dbg_reply_line(text.c_str());
}

namespace {

// A zero divisor yields 0, which keeps infinity and NaN, neither of them valid JSON, out of the
// reply.
double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

// The renderer's GPU-timed frame records summarised for all frames, wide
// (16:9) presents and 4:3 presents. The records time the whole frame on the
// GPU and the wide re-render draws apart (the "mirror"); what they do not
// measure (the emulation's own CPU time, the present alone on the GPU, the
// CPU flush and wide times, wide-surface selections, framebuffer creations)
// is reported as 0.
void cmd_frame_perf(int id, const char*) {
    GlPerfAggregate all{}, wide{}, narrow{};
    // The first argument selects the frames: -1 for all, 1 for wide and 0 for 4:3.
    const int samples = perf_aggregate(-1, &all);
    if (samples <= 0) return dbg_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    const int n_wide = perf_aggregate(1, &wide);
    const int n_narrow = perf_aggregate(0, &narrow);
    double tex_frac = 0;
    perf_prim_split(&tex_frac);
    uint64_t diag[9] = {};
    batch_diag(diag);
    // The arguments are matched to the format by position, so the literal 0.0 values must stay in
    // place. Per-primitive times are milliseconds scaled to microseconds: 4 ms over 2000
    // primitives gives 2.000. The "canon" time is the wide GPU time less the mirror's, held at 0
    // or above.
    dbg_reply("{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
              "\"ws_ablate\":%d,\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],"
              "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
              "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,"
              "\"prims_avg\":%.0f},"
              "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
              "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
              "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
              "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
              "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
              "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
              "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
              "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
              id, samples, n_wide, n_narrow, tex_frac, ws_ablate_mode(), static_cast<unsigned long long>(diag[0]),
              static_cast<unsigned long long>(diag[1]), static_cast<unsigned long long>(diag[2]),
              static_cast<unsigned long long>(diag[3]), static_cast<unsigned long long>(diag[4]),
              static_cast<unsigned long long>(diag[5]), static_cast<unsigned long long>(diag[6]),
              static_cast<unsigned long long>(diag[7]), static_cast<unsigned long long>(diag[8]), all.frame_ms_mean,
              all.frame_ms_max, 0.0, all.present_ms_mean, all.gpu_ms_mean, all.gpu_ms_max, 0.0, 0.0,
              all.primitives_mean, n_wide, wide.frame_ms_mean, 0.0, wide.gpu_ms_mean, wide.gpu_ms_max, 0.0,
              wide.primitives_mean, 1000.0 * ratio(wide.gpu_ms_mean, wide.primitives_mean), wide.pass_gpu_ms_mean,
              wide.pass_gpu_ms_max, std::max(0.0, wide.gpu_ms_mean - wide.pass_gpu_ms_mean), wide.passes_mean,
              1000.0 * ratio(wide.pass_gpu_ms_mean, wide.passes_mean), 0.0, 0.0, wide.batches_mean, 0.0, 0.0,
              n_narrow, narrow.frame_ms_mean, 0.0, narrow.gpu_ms_mean, narrow.gpu_ms_max, 0.0,
              narrow.primitives_mean, 1000.0 * ratio(narrow.gpu_ms_mean, narrow.primitives_mean), 0.0,
              narrow.batches_mean);
}

// Lists pairs of site id and count from two tables, table 0 under "tex" and table 1 under "flat",
// with at most 128 pairs each.
void cmd_batch_sites(int id, const char*) {
    std::string text = "{\"id\":" + std::to_string(id) + ",\"ok\":true";
    for (int table = 0; table < 2; ++table) {
        int ids[128];
        uint64_t counts[128];
        const int n = batch_sites(table, ids, counts, 128);
        text += table == 0 ? ",\"tex\":[" : ",\"flat\":[";
        // The size limit applies to the whole text, so a long first table can leave the second one
        // empty. The closing brackets are added outside this loop, which keeps the JSON well
        // formed after a cut.
        for (int i = 0; i < n && text.size() <= 8127; ++i) {
            char row[48];
            std::snprintf(row, sizeof row, "%s[%d,%llu]", i == 0 ? "" : ",", ids[i],
                          static_cast<unsigned long long>(counts[i]));
            text += row;
        }
        text += "]";
    }
    text += "}";
    dbg_reply_line(text.c_str());
}

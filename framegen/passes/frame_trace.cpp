// The stereo frame trace ring and its exports.
#include "framegen/passes/frame_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Collects one timing record per frame in a ring and exports the ring as JSON, Chrome trace events
// or CSV. frame_trace_open starts a record, the setters fill it, and frame_trace_close stamps its
// age and flags and stores it. Most setters do nothing unless a record is open, and a record opens
// only while tracing is enabled, so callers need no check of their own. All functions share one
// TraceState, which has no locking. The exports read closed records only and can measure their
// output before writing it.
const char* const kTraceStageNames[kTraceStages] = {
    "guest_sim",      "pair_total",       "eye_begin_l",   "eye_guest_l", "eye_end_l",   "eye_restore_l",
    "eye_begin_r",    "eye_guest_r",      "eye_end_r",     "eye_restore_r", "xr_wait_frame", "xr_begin_frame",
    "xr_acquire",     "xr_wait_image",    "xr_copy",       "xr_release",  "xr_end_frame", "pose_age",
    "hud_capture",    "hud_draw",         "hud_readback",  "game_env",    "game_world",  "game_text",
    "game_traverse",  "game_icon",        "game_submit",   "game_laser",  "game_select", "snapshot_extract",
    "snapshot_publish", "xr_locate",      "host_prep"};

namespace {

// Indexed by bit number: entry b names flag 1 << b. The order therefore has to follow the kTrace
// flag values, and flag_text stops after ten bits.
const char* const kFlagNames[10] = {"published", "stale", "shed",         "failed",          "xr_empty",
                                    "scene",     "io",    "no_telemetry", "baseline_reused", "xr_repeat"};

// `sequence` counts opened records and `count` closed ones. Only one can be open at a time, so
// `sequence` is equal to `count` or one ahead of it. `capacity` must stay a power of two, because
// slots are found by masking with capacity - 1.
struct TraceState {
    bool initialised = false;
    bool enabled = false;
    uint32_t capacity = 2048;
    FrameTraceRecord ring[kTraceMaxCapacity];
    uint64_t count = 0;
    uint64_t sequence = 0;
    uint64_t missing = 0;
    bool open = false;
    FrameTraceRecord rec{};
    uint64_t highest_open_ms = 0;
    uint64_t last_published_ms = 0;
    bool seen_publication = false;
    char runtime[128] = {};
    uint32_t target_period_us = 0;
    uint64_t (*clock)() = nullptr;
};
// Taken zeroed from calloc (a block this size is fresh pages) and
// default-initialised in place: the ring reads as zero without being
// written, so its pages become resident only as records are written.
TraceState* trace_state() {
    static TraceState* s = [] {
        void* block = std::calloc(1, sizeof(TraceState));
        return block != nullptr ? new (block) TraceState : new TraceState();
    }();
    return s;
}
// Each use calls trace_state(), so the block is allocated by whichever function runs first.
#define T (*trace_state())

// Only the first character decides: unset, empty, "0" and "01" are off, while "1" and "yes" are
// on.
bool env_switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != 0 && v[0] != '0';
}

uint32_t sat32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Cuts to cap - 1 characters and always terminates; null becomes an empty string.
void copy_text(char* dst, size_t cap, const char* text) {
    std::snprintf(dst, cap, "%s", text ? text : "");
}

// Flag names joined by "|", in bit order, cut to `limit` characters.
std::string flag_text(uint32_t flags, size_t limit) {
    std::string s;
    for (int b = 0; b < 10; ++b) {
        if (!(flags & (1u << b))) continue;
        const std::string add = (s.empty() ? "" : "|") + std::string(kFlagNames[b]);
        // Stops before a name that would pass the limit, so no name is cut in half. All ten names
        // with their separators take 84 characters and fit the 95 that the exports allow.
        if (s.size() + add.size() > limit) break;
        s += add;
    }
    return s;
}

// A text sink that counts everything and stores only what fits.
struct Out {
    char* buf;
    long size;
    long len = 0;
    void put(const char* s, size_t n) {
        if (buf) {
            for (size_t i = 0; i < n; ++i) {
                // Stops one short of `size` to keep room for the terminator that finish() writes.
                if (len + static_cast<long>(i) < size - 1) buf[len + i] = s[i];
            }
        }
        len += static_cast<long>(n);
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    void fmt(const char* f, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[512];
        va_list ap;
        va_start(ap, f);
        const int n = std::vsnprintf(tmp, sizeof tmp, f, ap);
        va_end(ap);
        // One call emits at most 511 characters, and `len` counts only those. Long records are
        // therefore split over several calls, and text of open length goes through put().
        if (n > 0) put(tmp, std::min<size_t>(static_cast<size_t>(n), sizeof tmp - 1));
    }
    long finish() {
        if (buf && size > 0) buf[std::min(len, size - 1)] = 0;
        return len;
    }
};

// JSON text escape: '"' and '\' get a backslash, a line feed becomes \n,
// other control characters \u00xx; stops where the next would pass `limit`.
std::string json_escape(const char* text, size_t limit) {
    std::string s;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        std::string esc;
        if (c == '"' || c == '\\') {
            esc = std::string("\\") + static_cast<char>(c);
        } else if (c == '\n') {
            esc = "\\n";
        } else if (c < 0x20) {
            char tmp[8];
            std::snprintf(tmp, sizeof tmp, "\\u%04x", c);
            esc = tmp;
        } else {
            esc = std::string(1, static_cast<char>(c));
        }
        // An escape goes in whole or not at all. With a limit of 55 and 54 characters present, a
        // quote needs two more and ends the text, so the output cannot stop behind a lone
        // backslash.
        if (s.size() + esc.size() > limit) break;
        s += esc;
    }
    return s;
}

// A CSV field inside its quotes: an embedded quote is doubled (RFC 4180), so
// a note or failure text holding one cannot end the field early.
std::string csv_quote(const char* text) {
    std::string s;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '"') s += '"';
        s += *p;
    }
    return s;
}

// The records an export visits, oldest first.
template <class F>
void for_each_exported(uint32_t max, F&& f) {
    uint64_t n = std::min<uint64_t>(T.count, T.capacity);
    if (max > 0 && max < n) n = max;
    for (uint64_t seq = T.count - n + 1; seq <= T.count; ++seq) {
        const FrameTraceRecord& r = T.ring[(seq - 1) & (T.capacity - 1)];
        // A slot is used only if it really holds the expected record. The numbers can disagree
        // after the capacity was changed by a new initialisation, since the same sequence number
        // then maps to another slot.
        if (r.seq == seq) f(r);
    }
}

// A null buffer with a size of zero or more is accepted as a request for the length. A real buffer
// of size 0 has no room even for the terminator.
bool export_refused(const char* buffer, long size) { return size < 0 || (buffer != nullptr && size == 0); }

}  // namespace

void frame_trace_init_from_env() {
    T.initialised = true;
    T.enabled = env_switch_on("PSX_FRAME_TRACE");
    T.capacity = 2048;
    if (const char* v = std::getenv("PSX_FRAME_TRACE_CAP"); v && *v) {
        // Base 0 accepts decimal, hexadecimal and octal text. Text that is not a number gives 0,
        // which is below 64 and leaves the default of 2048.
        const long n = std::strtol(v, nullptr, 0);
        if (n >= 64) {
            const uint32_t want = static_cast<uint32_t>(std::min<long>(n, kTraceMaxCapacity));
            // Rounds up to a power of two by doubling from 64, so 1000 becomes 1024. The ring
            // array has kTraceMaxCapacity entries, so that constant must itself be a power of two
            // for the rounded value to stay inside it.
            uint32_t c = 64;
            while (c < want) c <<= 1;
            T.capacity = c;
        }
    }
}

int frame_trace_enabled() {
    if (!T.initialised) frame_trace_init_from_env();
    return T.enabled ? 1 : 0;
}

// Initialises first, because a later first-use initialisation would overwrite the value set here
// with the one from the environment.
void frame_trace_set_enabled(int on) {
    if (!T.initialised) frame_trace_init_from_env();
    T.enabled = on != 0;
}

void frame_trace_set_clock(uint64_t (*fn)()) { T.clock = fn; }

// Also discards an open record. The enabled state, the capacity and the clock are kept.
void frame_trace_clear() {
    // Record n went to slot (n - 1) & (capacity - 1), below both n and the
    // largest capacity: only slots below the last sequence number (or the
    // largest capacity) were written since the last clear.
    std::memset(T.ring, 0, std::min<uint64_t>(T.sequence, kTraceMaxCapacity) * sizeof T.ring[0]);
    // The two counters restart together; for_each_exported needs the newest closed record's number
    // to equal `count`.
    T.count = T.sequence = T.missing = 0;
    T.open = false;
    T.rec = FrameTraceRecord{};
    T.highest_open_ms = T.last_published_ms = 0;
    T.seen_publication = false;
    T.runtime[0] = 0;
    T.target_period_us = 0;
}

int frame_trace_open() {
    // Returns 0 when tracing is off or a record is already open; the open one then continues
    // unchanged.
    if (!frame_trace_enabled() || T.open) return 0;
    T.rec = FrameTraceRecord{};
    T.rec.seq = ++T.sequence;
    T.rec.eye_failed = -1;
    const uint64_t now = T.clock ? T.clock() : 0;
    // Keeps open times from running backwards: if the clock gives 500 after a record at 510, the
    // new record also gets 510. The subtraction in frame_trace_close relies on this to stay at
    // zero or above. Without a clock the time does not advance.
    T.rec.open_ms = std::max(T.highest_open_ms, now);
    T.highest_open_ms = T.rec.open_ms;
    T.open = true;
    return 1;
}

int frame_trace_is_open() { return T.open ? 1 : 0; }

void frame_trace_close() {
    if (!T.open) return;
    FrameTraceRecord& r = T.rec;
    bool any = false;
    for (uint32_t s : r.stages_us) any |= s != 0;
    // A record without any stage time counts as missing telemetry, unless the frame was shed and
    // no timings were to be expected.
    if (!any && !(r.flags & kTraceShed)) {
        ++T.missing;
        r.flags |= kTraceNoTelemetry;
    }
    if (r.flags & kTracePublished) {
        T.last_published_ms = r.open_ms;
        T.seen_publication = true;
        r.pair_age_ms = 0;
    } else if (T.seen_publication) {
        // The age runs from the opening of the last published record: published at 1000 and now
        // 1033 gives 33 ms. Before the first publication the field keeps its initial value.
        r.pair_age_ms = r.open_ms - T.last_published_ms;
    }
    // Written only here, so exports never see a half-filled record. When the ring is full this
    // replaces the oldest one.
    T.ring[(r.seq - 1) & (T.capacity - 1)] = r;
    ++T.count;
    T.open = false;
}

void frame_trace_add_stage(int index, uint64_t us) {
    if (!T.open || index < 0 || index >= kTraceStages) return;
    // Times for the same stage add up within a record. The sum is formed in 64 bits and then
    // capped, so 4294967000 + 1000 is stored as 4294967295 instead of wrapping to a small number.
    T.rec.stages_us[index] = sat32(uint64_t(T.rec.stages_us[index]) + us);
}

void frame_trace_set_frame(uint64_t guest_frame, uint64_t guest_cycle) {
    if (!T.open) return;
    T.rec.guest_frame = guest_frame;
    T.rec.guest_cycle = guest_cycle;
}

void frame_trace_set_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms) {
    if (!T.open) return;
    T.rec.attempt = attempt;
    T.rec.shed = shed;
    T.rec.shed_ms = shed_ms;
    if (shed) T.rec.flags |= kTraceShed;
}

// The failure text is used only when nothing was published. An unpublished record is marked stale
// in any case, and failed only if a text is given.
void frame_trace_set_result(int published, uint64_t pair_id, int eye, const char* failure) {
    if (!T.open) return;
    T.rec.pair_id = pair_id;
    T.rec.eye_failed = eye < 0 ? -1 : eye;
    if (published) {
        T.rec.flags |= kTracePublished;
        T.rec.source = 1;
    } else {
        T.rec.flags |= kTraceStale;
        if (failure && *failure) {
            T.rec.flags |= kTraceFailed;
            copy_text(T.rec.failure, sizeof T.rec.failure, failure);
        }
    }
}

void frame_trace_set_source(uint32_t source) {
    // The first nonzero source wins, and a published result has already set 1, so this call cannot
    // replace it.
    if (T.open && T.rec.source == 0) T.rec.source = static_cast<uint8_t>(source);
}

void frame_trace_set_prims(int eye, uint32_t prims, uint32_t tex_prims) {
    if (!T.open || eye < 0 || eye > 1) return;
    (eye ? T.rec.prims_r : T.rec.prims_l) = prims;
    (eye ? T.rec.tex_prims_r : T.rec.tex_prims_l) = tex_prims;
    // The fields without an eye suffix hold the values of the latest call and not a sum: 900 for
    // eye 0 followed by 950 for eye 1 leaves 950.
    T.rec.prims = prims;
    T.rec.tex_prims = tex_prims;
}

void frame_trace_set_cycles(int eye, uint32_t cycles) {
    if (!T.open || eye < 0 || eye > 1) return;
    (eye ? T.rec.cycles_r : T.rec.cycles_l) = cycles;
}

void frame_trace_add_tex(uint64_t bytes, uint32_t leaks) {
    if (!T.open) return;
    T.rec.tex_bytes += bytes;
    T.rec.vram_leaks = sat32(uint64_t(T.rec.vram_leaks) + leaks);
}

void frame_trace_set_gpu(uint32_t scene_us, uint32_t present_us, uint32_t sample_age_frames) {
    if (!T.open) return;
    T.rec.gpu_scene_us = scene_us;
    T.rec.gpu_present_us = present_us;
    T.rec.gpu_sample_age_frames = sample_age_frames;
}

void frame_trace_set_xr(uint32_t display_delta_us, int fresh) {
    if (!T.open) return;
    T.rec.xr_display_delta_us = display_delta_us;
    T.rec.xr_submit_fresh = fresh ? 1 : 0;
    // The repeat flag is only ever added, so a later fresh call on the same record leaves it set.
    if (!fresh) T.rec.flags |= kTraceXrRepeat;
}

void frame_trace_add_flags(uint32_t bits) {
    if (T.open) T.rec.flags |= bits;
}

// Shares the text field with frame_trace_note_io. The later text replaces the earlier one, while
// the flags of both calls remain.
void frame_trace_note(const char* text) {
    if (!T.open) return;
    copy_text(T.rec.note, sizeof T.rec.note, text);
    T.rec.flags |= kTraceScene;
}

void frame_trace_note_io(const char* text) {
    if (!T.open) return;
    copy_text(T.rec.note, sizeof T.rec.note, text);
    T.rec.flags |= kTraceIo;
}

void frame_trace_set_runtime(const char* name, uint32_t target_period_us) {
    // Describes the session and not a frame, so it needs tracing enabled but no open record. It is
    // lost at frame_trace_clear.
    if (!frame_trace_enabled()) return;
    copy_text(T.runtime, sizeof T.runtime, name);
    T.target_period_us = target_period_us;
}

uint32_t frame_trace_capacity() {
    if (!T.initialised) frame_trace_init_from_env();
    return T.capacity;
}
uint64_t frame_trace_count() { return T.count; }
// Records overwritten in the ring: 3000 closed with a capacity of 2048 gives 952.
uint64_t frame_trace_dropped() { return T.count > T.capacity ? T.count - T.capacity : 0; }
uint64_t frame_trace_missing() { return T.missing; }

// `out` must have room for `max` records. Here 0 copies nothing, while in the text exports it
// stands for all records.
uint32_t frame_trace_copy(FrameTraceRecord* out, uint32_t max) {
    if (!out || max == 0) return 0;
    uint32_t n = 0;
    for_each_exported(max, [&](const FrameTraceRecord& r) { out[n++] = r; });
    return n;
}

// Returns the length of the whole document without the terminator, or 0 if refused. A caller can
// pass null first, allocate that length plus one, and call again; a return of `size` or more means
// the text was cut and is not valid JSON.
long frame_trace_json(char* buffer, long size, uint32_t max) {
    if (export_refused(buffer, size)) return 0;
    Out o{buffer, size};
    o.fmt("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"",
          frame_trace_enabled(), frame_trace_capacity(), static_cast<unsigned long long>(T.count),
          static_cast<unsigned long long>(frame_trace_dropped()), static_cast<unsigned long long>(T.missing));
    o.put(json_escape(T.runtime, 255));
    o.fmt("\",\"target_period_us\":%u,\"records\":[", T.target_period_us);
    bool first = true;
    for_each_exported(max, [&](const FrameTraceRecord& r) {
        if (!first) o.put(",", 1);
        first = false;
        o.fmt("{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
              "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,",
              static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.open_ms),
              static_cast<unsigned long long>(r.guest_frame), static_cast<unsigned long long>(r.guest_cycle),
              static_cast<unsigned long long>(r.attempt), static_cast<unsigned long long>(r.pair_id),
              static_cast<unsigned long long>(r.pair_age_ms), r.source, r.eye_failed, r.shed, r.shed_ms);
        o.fmt("\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
              "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,",
              r.prims, r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l, r.cycles_r,
              r.vram_leaks, static_cast<unsigned long long>(r.tex_bytes), r.flags);
        o.fmt("\"gpu_scene_us\":%u,\"gpu_present_us\":%u,\"gpu_sample_age_frames\":%u,\"xr_display_delta_us\":%u,"
              "\"xr_submit_fresh\":%u,\"failure\":\"",
              r.gpu_scene_us, r.gpu_present_us, r.gpu_sample_age_frames, r.xr_display_delta_us, r.xr_submit_fresh);
        o.put(json_escape(r.failure, 55));
        // The explicit lengths passed to put() must match their literals and be changed along with
        // them.
        o.put("\",\"note\":\"", 10);
        o.put(json_escape(r.note, 55));
        o.put("\",\"stages_us\":{", 15);
        for (int s = 0; s < kTraceStages; ++s) o.fmt("%s\"%s\":%u", s ? "," : "", kTraceStageNames[s], r.stages_us[s]);
        o.put("}}", 2);
    });
    o.put("]}", 2);
    return o.finish();
}

long frame_trace_chrome_json(char* buffer, long size, uint32_t max) {
    if (export_refused(buffer, size)) return 0;
    Out o{buffer, size};
    o.put("{\"traceEvents\":[", 16);
    bool first = true;
    for_each_exported(max, [&](const FrameTraceRecord& r) {
        const std::string flags = flag_text(r.flags, 95);
        // Only durations are recorded, so the stages are laid end to end in index order from the
        // opening time. With open_ms 1000 and stages of 300, 0 and 200 us, the events start at
        // 1000000 and 1000300; the zero stage is skipped. Start times in the viewer are thus not
        // measured ones.
        uint64_t ts = r.open_ms * 1000;
        for (int s = 0; s < kTraceStages; ++s) {
            if (r.stages_us[s] == 0) continue;
            if (!first) o.put(",", 1);
            first = false;
            o.fmt("{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{\"seq\":%llu,"
                  "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                  kTraceStageNames[s], static_cast<unsigned long long>(ts),
                  static_cast<unsigned long long>(r.stages_us[s]), static_cast<unsigned long long>(r.seq),
                  static_cast<unsigned long long>(r.attempt), static_cast<unsigned long long>(r.pair_id),
                  flags.c_str());
            ts += r.stages_us[s];
        }
    });
    o.put("]}", 2);
    return o.finish();
}

long frame_trace_csv(char* buffer, long size, uint32_t max) {
    if (export_refused(buffer, size)) return 0;
    Out o{buffer, size};
    // The column order is kept by hand: these 27 names must match the row format below, followed
    // by the stages in array order and the two texts. The streak_ms column carries shed_ms.
    o.put(std::string("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,"
                      "streak_ms,prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,"
                      "tex_bytes,xr_display_delta_us,xr_submit_fresh,gpu_scene_us,gpu_present_us,"
                      "gpu_sample_age_frames"));
    for (const char* name : kTraceStageNames) o.fmt(",%s", name);
    o.put(",failure,note\n", 14);
    for_each_exported(max, [&](const FrameTraceRecord& r) {
        o.fmt("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%u,%u,%u",
              static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.open_ms),
              static_cast<unsigned long long>(r.guest_frame), static_cast<unsigned long long>(r.guest_cycle),
              static_cast<unsigned long long>(r.attempt), static_cast<unsigned long long>(r.pair_id),
              static_cast<unsigned long long>(r.pair_age_ms), r.source, r.eye_failed, flag_text(r.flags, 95).c_str(),
              r.shed, r.shed_ms, r.prims, r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l,
              r.cycles_r, r.vram_leaks, static_cast<unsigned long long>(r.tex_bytes), r.xr_display_delta_us,
              r.xr_submit_fresh, r.gpu_scene_us, r.gpu_present_us, r.gpu_sample_age_frames);
        for (uint32_t s : r.stages_us) o.fmt(",%u", s);
        // Both texts are put in quotes, so commas and line breaks inside them stay within the
        // field.
        o.put(",\"", 2);
        o.put(csv_quote(r.failure));
        o.put("\",\"", 3);
        o.put(csv_quote(r.note));
        o.put("\"\n", 2);
    });
    return o.finish();
}

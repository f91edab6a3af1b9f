// How frames reached the screen: the host frame's present decisions, the
// OpenGL renderer's VRAM-coherence events, the ring of small pictures of what
// was presented, the render status report, and the frame-generation and
// HD-upload statistics (this build has neither engine, so they report
// themselves off).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "framegen/control/fg_control.h"
#include <SDL.h>

#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/server/server.h"
#include "host/frame/frame_present.h"
#include "host/glue/host_control.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/present/images/present_image_ring.h"

namespace {

// A reply text of fixed capacity; rows stop once it reaches `limit`.
struct RingText {
    std::unique_ptr<char[]> buffer;
    size_t size = 0, length = 0;

    bool allocate(size_t bytes) {
        buffer.reset(new (std::nothrow) char[bytes]);
        size = buffer ? bytes : 0;
        if (buffer) buffer[0] = '\0';
        return buffer != nullptr;
    }
    void append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (length >= size) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer.get() + length, size - length, format, args);
        va_end(args);
        if (n > 0) length = std::min(size - 1, length + static_cast<size_t>(n));
    }
};

const char* decision_name(uint8_t kind) {
    static const char* const names[] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? names[kind] : "?";
}

const char* coherence_name(uint8_t kind) {
    static const char* const names[] = {"flush", "fill",   "copy_src", "copy", "draw", "pack",
                                        "ensure", "present", "upload",   "peek", "diff"};
    return kind >= 1 && kind <= 11 ? names[kind - 1] : "?";
}

// Present kinds as the present log stores them (a byte: -1 reads 255).
const char* present_kind_name(uint8_t kind) {
    static const char* const names[] = {"surface", "wide", "cpu", "blank", "blend", "stereo"};
    if (kind == 0xFF) return "invalidated";
    return kind < 6 ? names[kind] : "?";
}

}  // namespace

// The host frame's present decisions, newest `n`, oldest first.
void cmd_present_ring(int id, const char* request) {
    const long n = std::clamp(dbg_json_int(request, "n", 300), 1L, 4096L);
    const size_t limit = static_cast<size_t>(n) * 128 - 32;
    RingText t;
    if (!t.allocate(static_cast<size_t>(n) * 128 + 96)) return dbg_reply_error(id, "alloc failed");
    const uint64_t total = present_ring_count();
    t.append("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
    bool first = true;
    for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - n : 0; seq < total && t.length < limit; ++seq) {
        PresentLogEntry e{};
        if (!read_present_ring(seq, &e)) continue;
        t.append("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",",
                 static_cast<unsigned long long>(seq), e.ws_frame, decision_name(e.kind), e.value, e.width, e.height,
                 e.ws_flag_a, e.ws_flag_b, e.reserved, static_cast<long>(e.frames_since_tag), e.ws_count,
                 e.ws_count_b, e.ws_count_c, e.ws_flag_c);
        first = false;
    }
    t.append("]}");
    dbg_reply_line(t.buffer.get());
}

// The renderer's VRAM-coherence events, newest `n`, from frame `frame_min` on.
void cmd_gl_coh_ring(int id, const char* request) {
    const long n = std::clamp(dbg_json_int(request, "n", 200), 1L, 8192L);
    const long frame_min = dbg_json_int(request, "frame_min", -1);
    const size_t limit = static_cast<size_t>(n) * 64 - 64;
    RingText t;
    if (!t.allocate(static_cast<size_t>(n) * 64 + 64)) return dbg_reply_error(id, "alloc failed");
    const uint64_t total = coh_total();
    t.append("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
    bool first = true;
    for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - n : 0; seq < total && t.length < limit; ++seq) {
        uint8_t raw[16];
        if (!coh_get(seq, raw)) continue;
        uint32_t frame;
        int16_t rect[4];
        std::memcpy(&frame, raw, 4);
        std::memcpy(rect, raw + 6, 8);
        if (frame_min >= 0 && frame < static_cast<uint64_t>(frame_min)) continue;
        t.append("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", static_cast<unsigned long long>(seq), frame,
                 coherence_name(raw[4]), rect[0], rect[1], rect[2], rect[3]);
        first = false;
    }
    t.append("]}");
    dbg_reply_line(t.buffer.get());
}

// The renderer's present log, newest `n`: where each present went in the
// window, what part of VRAM it showed and, with probing on, the pixels seen.
void cmd_gl_present_ring(int id, const char* request) {
    const long n = std::clamp(dbg_json_int(request, "n", 300), 1L, 4096L);
    // The header alone is longer than one record's share, so the limit is
    // counted from the end of the header: n = 1 still lists the newest.
    RingText t;
    if (!t.allocate(static_cast<size_t>(n) * 112 + 256)) return dbg_reply_error(id, "alloc failed");
    const uint64_t total = pres_total();
    t.append("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
             static_cast<unsigned long long>(total), static_cast<unsigned>(SDL_GetTicks()));
    const size_t limit = t.length + static_cast<size_t>(n) * 112 - 64;
    bool first = true;
    for (uint64_t seq = total > static_cast<uint64_t>(n) ? total - n : 0; seq < total && t.length < limit; ++seq) {
        uint8_t raw[36];
        if (!pres_get(seq, raw)) continue;
        GlPresentRecord r;
        std::memcpy(&r, raw, sizeof r);
        t.append("%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", first ? "" : ",",
                 static_cast<unsigned long long>(seq), r.frame, present_kind_name(r.kind), r.ticks_ms, r.viewport[0],
                 r.viewport[1], r.viewport[2], r.viewport[3], r.src[0], r.src[1], r.src[2], r.src[3],
                 r.window_rgb[0], r.window_rgb[1], r.window_rgb[2], static_cast<unsigned>(static_cast<uint16_t>(r.gl_error)),
                 r.surface_rgb[0], r.surface_rgb[1], r.surface_rgb[2], r.surface_probed);
        first = false;
    }
    t.append("]}");
    dbg_reply_line(t.buffer.get());
}

// A command that does nothing; it says so, as every command answers.
void cmd_synth_recurse(int id, const char*) { dbg_reply_ok(id); }

void cmd_present_image_ring_stats(int id, const char*) {
    uint32_t oldest = 0, newest = 0, count = 0, seq_lo = 0, seq_hi = 0;
    present_ring_frame_range(&oldest, &newest, &count);
    present_ring_seq_range(&seq_lo, &seq_hi);
    dbg_reply("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
              "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
              id, oldest, newest, static_cast<int>(count), seq_lo, seq_hi, present_ring_frozen() ? 1 : 0,
              kPresentRingSlots, kPresentRingRows);
}

// One picture of the ring, by sequence or frame, written as a PNG inside the
// output folder.
void cmd_present_image_ring_get(int id, const char* request) {
    const long frame = dbg_json_int(request, "frame", -1);
    const long sequence = dbg_json_int(request, "sequence", -1);
    char path[512];
    if (!dbg_json_arg(request, "path", path, sizeof path) || path[0] == '\0' || (frame < 0 && sequence < 0))
        return dbg_reply_error(id, "need frame or sequence and path");
    uint8_t* rgb = nullptr;
    int width = 0, height = 0;
    uint32_t found_frame = 0;
    bool found = false;
    if (sequence >= 0) {
        found = present_ring_find_seq(static_cast<uint32_t>(sequence), &rgb, &width, &height, &found_frame);
    } else {
        found_frame = frame < 1 ? 0u : static_cast<uint32_t>(frame);
        found = present_ring_find(found_frame, &rgb, &width, &height);
    }
    if (!found) return dbg_reply_error(id, "image not in presented-image ring");
    const std::unique_ptr<uint8_t[]> picture(rgb);
    const char* error = nullptr;
    std::FILE* f = dbg_open_output(path, dbg_overwrite_arg(request), "png write failed", &error);
    if (!f) return dbg_reply_error(id, error);
    bool ok = dbg_png_write(f, picture.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return dbg_reply_error(id, "png write failed");
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, found_frame,
              sequence >= 0 ? static_cast<int>(sequence) : -1, width, height);
}

// The render status report: the render thread, render ring and present
// thread (idle in this build, which renders on the main thread) and the
// present path's count of presents.
void cmd_render_thread(int id, const char*) {
    char status[4096];
    const int n = render_status_json(status, sizeof status);
    if (n <= 0) return dbg_reply("{\"id\":%d,\"ok\":true,\"active\":0}", id);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, status);
}

// No frame generator runs in this build: it reports itself off in the form
// its statistics take when absent.
void cmd_frame_gen(int id, const char*) {
    char text[4096];
    const int n = framegen_stats_json(text, sizeof text);
    if (n <= 0 || text[0] == 0) {
        dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":0}", id);
        return;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, text);
}

// The OpenGL renderer's switches and readbacks: each switch command changes
// its feature when given a numeric argument >= 0 and then reports the value
// the renderer kept; the two readbacks look at the GPU's copy of VRAM. The
// renderer's entry points borrow the context themselves while its render
// thread runs, so these run at any poll point.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "gpu/backend/backend.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/present/temporal_blend.h"

namespace {

// The argument when present, numeric and >= 0; else -1 (report only).
int switch_arg(const char* request, const char* key) {
    const long v = dbg_json_int(request, key, -1);
    // A number too large for int counts as missing: 0x80000000 only reports, where a plain cast
    // could hand the setter a negative value.
    return v >= 0 && v <= 0x7FFFFFFF ? static_cast<int>(v) : -1;
}

// A decimal argument; -1 when missing or not a number.
float decimal_arg(const char* request, const char* key) {
    char text[64];
    if (dbg_json_arg(request, key, text, sizeof text) == nullptr) return -1.0f;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    // strtof leaves end at the start of the text when it finds no number there. "abc" therefore
    // gives -1, while "0.5x" gives 0.5 because trailing characters are not checked.
    return end != text ? v : -1.0f;
}

}  // namespace

void cmd_post_aa(int id, const char* request) {
    if (const int mode = switch_arg(request, "mode"); mode >= 0) set_post_aa(mode);
    // The counters start at zero, so a field the call does not fill is reported as 0.
    PostChainCounters c{};
    post_chain_counters(&c);
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id, post_aa_mode(),
              static_cast<unsigned long long>(c.aa_runs), 0.0);
}

void cmd_post_shader(int id, const char* request) {
    char path[512];
    // Only a null result counts as a missing path and leaves the shader alone; the text of the
    // path is not checked here.
    if (dbg_json_arg(request, "path", path, sizeof path) != nullptr) post_shader(path);
    char body[1536];
    // The body is pasted into the reply object after a comma, so it must be a list of JSON members
    // without outer braces. When nothing was written it is emptied, and the comma goes too.
    if (post_shader_debug(body, sizeof body) == 0) body[0] = 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"loaded\":%d%s%s}", id, post_shader_active(), body[0] != 0 ? "," : "",
              body);
}

void cmd_bloom(int id, const char* request) {
    const float strength = decimal_arg(request, "strength"), threshold = decimal_arg(request, "threshold");
    // Unlike the other switches, this call is made even when no argument was given. A missing
    // value arrives as -1, and it is left to set_bloom what to do with it.
    set_bloom(strength, threshold);
    PostChainCounters c{};
    post_chain_counters(&c);
    dbg_reply("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
              "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
              id, bloom_strength(), bloom_threshold(), static_cast<unsigned long long>(c.bloom_runs), 0ull, 0.0, 0ull,
              0.0, static_cast<unsigned long long>(c.passes_reused));
}

void cmd_texture_lod(int id, const char* request) {
    const int mode = switch_arg(request, "mode"), aniso = switch_arg(request, "aniso");
    if (mode >= 0 || aniso >= 0)
        texture_lod(mode >= 0 ? mode : (texture_lod_on() ? 1 : 0), aniso >= 0 ? aniso : texture_anisotropy());
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, texture_lod_on() ? 1 : 0, texture_anisotropy());
}

void cmd_accurate_blending(int id, const char* request) {
    // The number is handed over as given, so 5 reaches the setter as 5, while the reply folds the
    // state to 0 or 1.
    if (const int on = switch_arg(request, "on"); on >= 0) accurate_blending(on);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d}", id, accurate_blending_on() ? 1 : 0);
}

void cmd_texture_filter(int id, const char* request) {
    if (const int mode = switch_arg(request, "mode"); mode >= 0) gpu_backend_texture_filter(mode);
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gpu_backend_get_texture_filter());
}

void cmd_dithering(int id, const char* request) {
    if (const int mode = switch_arg(request, "mode"); mode >= 0) dithering(mode);
    // The mode is reported as the number the getter returns, not folded to 0 or 1, so a caller can
    // compare it with the one it asked for.
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, dithering_mode());
}

void cmd_gl_ws_ablate(int id, const char* request) {
    if (const int mode = switch_arg(request, "mode"); mode >= 0) set_ws_ablate(mode);
    dbg_reply("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, ws_ablate_mode());
}

void cmd_gl_interp(int id, const char*) {
    int enabled = 0, suspended = 0, history = 0, flip = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    uint32_t flip_period = 0;
    // The reply joins two separate readings: this call fills the rates, state flags and swap
    // count, the next one the capture source and its counts.
    interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    interpolation_source_diag(&flip, &flip_period, &captures, &duplicates);
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
              "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
              "\"duplicates\":%llu}",
              id, enabled, suspended, history, host_hz, target_hz, static_cast<unsigned long long>(swaps),
              flip ? "flip" : "vblank", flip_period, static_cast<unsigned long long>(captures),
              static_cast<unsigned long long>(duplicates));
}

void cmd_gl_wide_fast(int id, const char* request) {
    if (const int on = switch_arg(request, "on"); on >= 0) set_wide_fast(on);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d}", id, wide_fast_on() ? 1 : 0);
}

void cmd_gl_texwin_batch(int id, const char* request) {
    if (const int on = switch_arg(request, "on"); on >= 0) set_texture_window_batching(on);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d}", id, texture_window_batching_on() ? 1 : 0);
}

void cmd_fmv_chroma(int id, const char* request) {
    if (const int on = switch_arg(request, "on"); on >= 0) fmv_chroma(on);
    dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, fmv_chroma_on() ? 1 : 0,
              static_cast<unsigned long long>(fmv_chroma_stats()));
}

void cmd_gl_fbo_peek(int id, const char* request) {
    const int x = static_cast<int>(dbg_json_int(request, "x", 0)), y = static_cast<int>(dbg_json_int(request, "y", 0));
    // Limits a side to 1 to 128 while it is still a long, before the cast to int: 0 becomes 1 and
    // 500 becomes 128. x and y have no such limit here, and a rectangle out of range ends in the
    // error reply.
    auto side = [request](const char* key, long fallback) {
        const long v = dbg_json_int(request, key, fallback);
        return static_cast<int>(v < 2 ? 1 : v > 128 ? 128 : v);
    };
    const int w = side("w", 8), h = side("h", 1);
    // Sized for the largest rectangle that side() lets through, 128 * 128 = 16384 words. Raising
    // that limit without this array would let the peek write past its end.
    uint16_t words[128 * 128];
    // The peek returns once the words are in the buffer: on the render
    // thread through the ring (drained before it returns), else here.
    if (gpu_backend_kind() != 1 || fbo_peek_queued(x, y, w, h, words) == 0)
        return dbg_reply_error(id, "GL pipeline inactive or rect out of range");
    // Four digits per word and one byte for the terminator: the default 8 by 1 rectangle needs 33
    // bytes, the largest 65537.
    const std::unique_ptr<char[]> hex(new (std::nothrow) char[static_cast<size_t>(4 * w * h + 1)]);
    if (!hex) return dbg_reply_error(id, "alloc failed");
    // The size of 5 makes room for the terminator, which lands on the first digit of the next word
    // and is overwritten by it. With a size of 4 the last digit of each word would be lost.
    for (int i = 0; i < w * h; ++i) std::snprintf(hex.get() + 4 * i, 5, "%04x", words[i]);
    hex[static_cast<size_t>(4 * w * h)] = '\0';
    // Read after the peek, so the counts describe the state the readback left and not the one
    // before it.
    GlSyncDiag d{};
    diag(&d);
    // The boxes are printed as zeros when there is nothing pending or stale. In the reply,
    // "pending" starts with the number of uploads, but "pack" starts with this 0 or 1 and not with
    // the number of words.
    const int pend = d.pending_uploads > 0 ? 1 : 0, stale = d.stale_words > 0 ? 1 : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
              "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
              id, x, y, w, h, d.gpu_dirty, d.pending_uploads, pend ? d.pending_box[0] : 0,
              pend ? d.pending_box[1] : 0, pend ? d.pending_box[2] : 0, pend ? d.pending_box[3] : 0, stale,
              stale ? d.stale_box[0] : 0, stale ? d.stale_box[1] : 0, stale ? d.stale_box[2] : 0,
              stale ? d.stale_box[3] : 0, hex.get());
}

void cmd_gl_vram_diff(int id, const char*) {
    // The box starts inside out, with its low corner at the VRAM size and its high corner at -1,
    // so one that no mismatch has widened reads as empty.
    int count = 0, box[4] = {1024, 512, -1, -1};
    VramDiffSample samples[8];
    // The result is one more than the number of samples, which leaves 0 free to mean that nothing
    // was compared. A result of 1 is a comparison without samples, and 4 means samples 0 to 2,
    // hence the i + 1 in the loop.
    const int got = gpu_backend_kind() == 1 ? vram_diff(&count, box, samples) : 0;
    if (got == 0) return dbg_reply_error(id, "GL pipeline inactive");
    char text[512];
    size_t used = 0;
    text[0] = '\0';
    for (int i = 0; i + 1 < got; ++i) {
        const int n = std::snprintf(text + used, sizeof text - used, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "",
                                    samples[i].x, samples[i].y, samples[i].gpu, samples[i].cpu);
        // A row that does not fit is not added to used, so the terminator written after the loop
        // cuts off its partial text and the list ends on a whole row. The mismatch count in the
        // reply is not reduced by this.
        if (n < 0 || used + static_cast<size_t>(n) >= sizeof text) break;
        used += static_cast<size_t>(n);
    }
    text[used] = '\0';
    GlSyncDiag d{};
    diag(&d);
    dbg_reply("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
              "\"samples_xy_fbo_cpu\":[%s]}",
              id, static_cast<unsigned>(count), box[0], box[1], box[2], box[3], d.gpu_dirty, text);
}

// Changing the internal resolution and supersampling of a running game
// through the same presentation-settings record the in-game menu uses, the
// presentation report, and the dynamic-resolution status, force and level
// self-check.
#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "gpu/backend/backend.h"
#include "gpu/neighbours.h"
#include "host/frame/enhancements.h"
#include "host/glue/host_control.h"
#include "host/glue/host_glue.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"

namespace {

// 1 native, -1 match display, -2 automatic, 2..8640 lines.
bool valid_resolution(long r) { return r == -2 || r == -1 || (r >= 1 && r <= 8640); }

// FNV-1a over every VRAM pixel, low byte then high byte, row by row.
uint64_t vram_hash() {
    uint64_t h = 0x14650FB0739D0383ull;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            // Read through the backend rather than from the CPU copy, so the hash covers what the
            // renderer holds. One call makes 1024 * 512 = 524,288 such reads.
            const uint16_t p = gpu_backend_vram_read(x, y);
            // The bytes are split by value, so the hash does not depend on the machine's byte
            // order: pixel 0x1234 feeds 34 and then 12. The multiplication wraps at 64 bits, which
            // is well defined for an unsigned type.
            for (const uint8_t b : {static_cast<uint8_t>(p & 0xFF), static_cast<uint8_t>(p >> 8)}) {
                h ^= b;
                h *= 0x100000001b3ull;
            }
        }
    return h;
}

}  // namespace

// Changes one or both settings. Arguments are checked before the record is touched, so a bad
// supersample also stops a good resolution from being applied.
void cmd_video_set(int id, const char* request) {
    // An absent or non-numeric argument counts as not given.
    const long resolution = dbg_json_int(request, "internal_resolution", LONG_MIN);
    // LONG_MIN marks a missing argument because -1 and -2, the usual kind of default, are valid
    // resolutions.
    const long supersample = dbg_json_int(request, "supersample", LONG_MIN);
    const bool has_resolution = resolution != LONG_MIN, has_supersample = supersample != LONG_MIN;
    if (!has_resolution && !has_supersample)
        return dbg_reply_error(id, "video_set needs internal_resolution and/or supersample");
    if (has_resolution && !valid_resolution(resolution))
        return dbg_reply_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
    // Thousandths of a factor: 1500 stands for 1.5, and the accepted range is 1.0 to 4.0.
    if (has_supersample && (supersample < 1000 || supersample > 4000))
        return dbg_reply_error(id, "invalid supersample (1000..4000 thousandths)");
    PresentSettings settings{};
    // Fills the record with the current settings first, so a field the request leaves out keeps
    // its value when the whole record is applied.
    present_settings_publish(&settings);
    if (has_resolution) settings.internal_resolution = static_cast<int32_t>(resolution);
    if (has_supersample) settings.supersample = static_cast<int32_t>(supersample);
    const uint32_t restart = present_settings_apply(settings);
    int32_t applied_resolution = 0, applied_supersample = 0;
    int live = 0, pending = 0;
    // Asked after the apply: the reply carries the wanted values next to those in force, so a
    // client can see a change that still waits for a restart.
    host_live_resolution_state(&applied_resolution, &applied_supersample, &live, &pending);
    dbg_reply("{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
              "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
              "\"restart_pending\":%d}\n",
              id, restart, settings.internal_resolution, settings.supersample, applied_resolution,
              applied_supersample, live, pending);
}

void cmd_dynres(int id, const char*) {
    char body[2048];
    // The body holds bare JSON fields without braces; the reply below supplies the enclosing
    // object.
    format_dynres_status_json(body, sizeof body);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, body);
}

void cmd_dynres_force(int id, const char* request) {
    const long scale = dbg_json_int(request, "scale", -1);
    if (scale < 0) return dbg_reply_error(id, "need scale (0 releases)");
    // Capped at 32 while still a long, so a huge value cannot wrap when narrowed: 100 is passed on
    // as 32. Zero goes through as it is and releases the forced level.
    const int32_t level = dynres_force(static_cast<int32_t>(std::min(scale, 32L)));
    if (level < 0) return dbg_reply_error(id, "dynamic resolution is not on");
    dbg_reply("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

// Steps the renderer through the given levels and back, proving by hashes
// that the emulated VRAM stays the same at every level.
void cmd_dynres_check(int id, const char* request) {
    char seq[256];
    if (dbg_json_arg(request, "seq", seq, sizeof seq) == nullptr) return dbg_reply_error(id, "need seq");
    DynresSnapshot snap{};
    gl_dynres_snapshot(&snap);
    // With a ceiling below 2 there is no second level to step to, so the check would prove
    // nothing.
    if (snap.ceiling < 2) return dbg_reply_error(id, "runtime scale steps are not available");
    // The level and hash before the first step are the reference. The level is put back at the
    // end, and later hashes are compared with this one.
    const int32_t remembered = snap.level;
    const uint64_t hash0 = vram_hash();
    int mismatches = 0;
    std::string steps = "[";
    // strtok_r cuts seq in place and skips empty items, so "2,,3" gives two steps. An item adds at
    // most 127 characters, so the size test keeps the finished list within 3935 + 127 + 1 = 4063;
    // items after that point are not run.
    for (char* save = nullptr, *token = strtok_r(seq, ",", &save); token != nullptr && steps.size() <= 3935;
         token = strtok_r(nullptr, ",", &save)) {
        const int32_t to = static_cast<int32_t>(std::strtol(token, nullptr, 10));
        const int32_t ok = gl_dynres_apply_level(to);
        const uint64_t h = vram_hash();  // reading VRAM brings the step in
        // Taken after the hash, since that read is what completes the step. Earlier, the level and
        // the time could still be those of the step before.
        gl_dynres_snapshot(&snap);
        const bool same = h == hash0;
        if (!same) ++mismatches;
        char item[128];
        // A length of 1 means that just the opening bracket is there, so the first item gets no
        // comma before it.
        std::snprintf(item, sizeof item, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                      steps.size() > 1 ? "," : "", to, ok, snap.level, same ? 1 : 0, snap.last_ms, snap.rects);
        steps += item;
    }
    steps += "]";
    gl_dynres_apply_level(remembered);
    // The return to the old level is tested as well, so mismatches can be one higher than the
    // number of listed steps with same 0.
    if (vram_hash() != hash0) ++mismatches;
    gl_dynres_snapshot(&snap);
    dbg_reply("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}", id,
              static_cast<unsigned long long>(hash0), mismatches, snap.level, steps.c_str());
}

// The presentation side at a glance: dynamic resolution, the scales asked
// for and in force, the OpenGL limits and surface, the window, the guest
// display and the high-resolution window.
void cmd_video_info(int id, const char*) {
    host_vram_readback_sync();
    const DynresHost& d = dynres_host();
    DynresSnapshot snap{};
    gl_dynres_snapshot(&snap);
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    GlScaleInfo info{};
    const bool gl = gl_context_exists();
    // Without an OpenGL context info stays zeroed, so the fields taken from it read 0 in the
    // reply.
    if (gl) scale_info(&info, g.display_x, g.width);
    const int kind = gpu_backend_kind();
    const char* backend = kind == 1 ? "opengl" : kind == 2 ? "vulkan" : "software";
    const HostVideoState& v = host_video();
    const int effective = gpu_backend_get_scale();
    int window_w = 0, window_h = 0, drawable_w = 0, drawable_h = 0;
    if (present_path.window != nullptr) {
        SDL_GetWindowSize(present_path.window, &window_w, &window_h);
        SDL_GL_GetDrawableSize(present_path.window, &drawable_w, &drawable_h);
        // A drawable width of 0 means SDL gave no OpenGL drawable size; the window's size stands
        // in for it, which also makes the hidpi flag below 0.
        if (drawable_w == 0) drawable_w = window_w, drawable_h = window_h;
    }
    // The two sizes differ when a window unit covers more than one pixel: a 1280 x 720 window with
    // a 2560 x 1440 drawable sets the flag.
    const int hidpi = drawable_w != window_w || drawable_h != window_h ? 1 : 0;
    // The dynamic-resolution host keeps one floor for its cost mode and one for its load mode. The
    // one in use is reported, or 0 when it is not active.
    const int floor = d.active != 0 ? (d.cost_mode != 0 ? d.cost.floor : d.load.floor) : 0;
    // The resolution preset in force; automatic (-2) reads as display-sized.
    int preset = v.resolution_override != 0 ? v.resolution_override : v.session_resolution;
    if (preset == -2) preset = -1;
    // Keys and arguments are matched by position alone, so a new field must go in at the same
    // place in both lists, with a cast that fits its format. internal_lines is the scale times the
    // visible height, for example 4 * 240 = 960.
    dbg_reply("{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
              "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,"
              "\"texture_filter\":%d,\"internal_lines\":%d,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,"
              "\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%llu,"
              "\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,"
              "\"drawable_h\":%d,\"display_x\":%d,\"display_y\":%d,\"display_w\":%d,\"display_h\":%d,\"hr_scale\":%d,"
              "\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,"
              "\"hires_window_grows\":%llu,\"hires_window_tiles\":%d,\"hires_window_mib\":%llu}",
              id, d.active, snap.level, floor, gl ? info.vram_scale : 0, backend, preset,
              v.reference_lines, v.internal_scale, effective, gpu_backend_get_texture_filter(),
              std::max(effective, 1) * g.visible_height, gl ? 1 : 0, info.gpu_max_dim, info.largest,
              gl ? get_swap_interval() : 0, info.clamp_reasons, info.retries,
              static_cast<unsigned long long>(info.budget_mib), info.surface_w, info.surface_h, hidpi, window_w,
              window_h, drawable_w, drawable_h, g.display_x, g.display_y, g.width, g.visible_height,
              gl ? info.effective : 0, info.hires_window, info.display_x0, info.display_w, info.display_tex_w,
              info.display_tex_h, static_cast<unsigned long long>(info.windows_created), info.window_count,
              static_cast<unsigned long long>(info.window_mib));
}

void cmd_display_timing(int id, const char*) {
    char body[4096];
    // As in cmd_dynres, the formatter writes bare fields that the reply encloses; the larger
    // buffer leaves room for the longer pacing report.
    format_pacing_status_json(body, sizeof body);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, body);
}

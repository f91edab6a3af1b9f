// What the widescreen engine decided, gathered for the debug server and the
// status overlay: the status record and the backdrop ring's JSON.
#include <algorithm>
#include <cstdio>

#include "gte/widescreen/widescreen.h"

// Copies the engine's current settings, view and frame history into one record, and separately
// prints the recent backdrop decisions as JSON text. Both functions only read engine state through
// its accessors. The record is built in a local and copied out last; a null target is ignored.
void ws_status(WsStatus* out)
{
    if (!out) return;
    WsStatus s{};
    const WsFrameHistory& h = ws_frame_history();
    s.configured = ws_configured();
    s.present_native_43 = ws_present_native_43();
    // Native 4:3 presentation overrides the configured widescreen mode.
    s.active = s.configured && !s.present_native_43;
    s.game_mode = ws_game_mode();
    s.x_margin = ws_x_margin();
    s.activation_margin = ws_activation_margin();
    ws_squash(&s.squash_num, &s.squash_den);
    s.mode = ws_mode();
    s.nw_extra = ws_nw_extra();
    s.view_anchor = ws_view_anchor();
    const WsView v = ws_view_current();
    s.view_left = v.left;
    s.view_right = v.right;
    s.view_shift = v.shift;
    s.view_padding[0] = v.padding[0];
    s.view_padding[1] = v.padding[1];
    s.bg2d_generations = ws_bg2d_generations();
    s.cur_frame = ws_frame();
    s.last_tag_frame = h.last_tag_frame;
    s.last_3d_frame = h.last_3d_frame;
    s.gte_verts = h.gte_verts;
    s.last_world3d_frame = h.last_world3d_frame;
    s.ovh_prims = h.ovh_prims;
    s.last_ovh_frame = h.last_ovh_frame;
    s.auto_ui_configured = ws_auto_ui();
    s.auto_ui_in_place = ws_auto_ui_in_place();
    s.auto_ui_dense = ws_ui_dense();
    s.auto_ui_ot_rank = ws_ui_rank();
    s.auto_ui_candidates = ws_ui_candidates();
    s.auto_ui_transforms = ws_ui_transforms();
    s.aspect_cone = ws_aspect_cone_counters(s.queue_highwater);
    s.terrain_angle = ws_angle_stats();
    const uint32_t f = ws_frame();
    // The veto counts only while both frame stamps agree and for ages 0 to 6: stamped at frame
    // 100, it shows through 106 and is gone at 107.
    s.backdrop_veto = h.backdrop_veto && h.backdrop_veto_frame_a == h.backdrop_veto_frame_b &&
                      f - h.backdrop_veto_frame_a < 7;
    *out = s;
}

// Writes members without enclosing braces, so the caller must supply them; returns the length
// without the terminator.
size_t ws_backdrop_ring_json(char* buf, size_t size)
{
    if (!buf || size == 0) return 0;
    const WsBackdropRingEntry* ring = nullptr;
    const uint32_t seq = ws_backdrop_ring_read(&ring);
    // With seq 600, n is 512 and reading starts at slot 88, the oldest entry, wrapping round to
    // slot 87.
    const uint32_t n = std::min<uint32_t>(seq, 512);
    size_t len = 0;
    auto put = [&](int k) {
        // snprintf returns the untruncated length, so the clamp keeps len on the terminator and
        // size - len at least 1.
        if (k > 0) len = std::min(size - 1, len + size_t(k));
    };
    put(std::snprintf(buf, size, "\"seq\":%u,\"n\":%d,\"ents\":[", seq, int(n)));
    // An entry needs at most 188 characters, so 200 free bytes also leave room for the closing
    // bracket; a small buffer drops the newest entries.
    for (uint32_t i = 0; i < n && size - len >= 200; ++i) {
        const WsBackdropRingEntry& e = ring[(seq - n + i) % 512];
        put(std::snprintf(buf + len, size - len,
                          "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                          "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                          i ? "," : "", e.f, e.pc, e.k, int(e.wc), e.o, e.fin, e.ext, e.cam, e.cnt, e.base, e.dl));
    }
    put(std::snprintf(buf + len, size - len, "]"));
    return len;
}

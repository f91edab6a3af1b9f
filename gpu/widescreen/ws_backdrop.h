// Native-wide backdrop evaluation of the GPU core's widescreen pre-pass.
#pragma once

#include <cstdint>

struct WsBackdropResult {
    uint32_t eval_frame = 0, rects = 0, rects_pending = 0;
    int32_t min_x = 0, max_x = 0;
    int32_t canon_pct = 0, full = 0, short_ = 0, left_pct = 0, right_pct = 0;
    uint32_t evaluations = 0, short_frames = 0, last_short = 0;
    bool has_short = false;
    int32_t reveal = 0;
    uint32_t reveal_frame = 0;
};

// One drawing packet (opcode, its words, tagged, packet class, from the wide
// packet buffer) in native-wide mode: textured rectangles of the frame's first
// run are noted; the first other drawing packet ends the run and evaluates it.
void ws_backdrop_packet(int opcode, const uint32_t* words, bool tagged, uint32_t packet_class, bool from_buffer);
// Marks the grid cells whose centres lie inside [x0, x1) x [y0, y1).
void ws_backdrop_note_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Evaluates the noted rectangles: picture coverage, margin coverage, and the
// short frames that reveal the margins.
void ws_backdrop_evaluate();
const WsBackdropResult& ws_backdrop_result();
void ws_backdrop_reset();

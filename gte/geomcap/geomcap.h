// Geometry capture for interpolated frames. Two tools for title code and
// mods; nothing in the runtime creates captures:
//  - the transform capture records named guest values (matrices, vectors,
//    angles) each frame, pairs them with the previous frame's and writes
//    values interpolated between the two back into guest memory;
//  - the GTE capture records every RTPS/RTPT of a frame and, while a render
//    pass re-simulates that frame, substitutes an interpolated rotation and
//    translation for the matching commands.
// Guest memory goes through the mod layer's hooked reads and writes. Main
// thread only.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

// Guest value types of the transform capture.
enum : uint32_t {
    geomcap_matrix = 1,          // 9 x s16 (4.12) then 3 x s32 at +20; both written back
    geomcap_matrix_trans = 2,    // same record; only the translation written back
    geomcap_vec32 = 3,           // 3 x s32
    geomcap_vec16 = 4,           // 3 x s16
    geomcap_angles = 5,          // 3 x 12-bit angles in s16 (4096 = full turn)
    geomcap_word = 6,            // 1 x s32
    geomcap_rotation = 7,        // 9 x s16 (4.12)
};

struct GeomcapLimits {
    float speed;       // largest move per frame; <= 0 = no limit
    float max_angle;   // radians; <= 0 = pi
};

struct GeomcapXfStats {
    uint32_t current;    // records of the current frame after collapsing
    uint32_t previous;   // records of the previous frame after collapsing
    uint32_t pairs;      // pairs kept
    uint32_t rejected;   // pairs dropped for a change beyond the limits
    uint32_t distance;   // frames between the two, 0 when not paired
};

struct GeomcapXf;

GeomcapXf* geomcap_xf_create(uint32_t n);
void geomcap_xf_destroy(GeomcapXf* xf);
void geomcap_xf_reset(GeomcapXf* xf);
void geomcap_xf_begin_frame(GeomcapXf* xf, uint32_t frame);
// 1 when recorded; 0 for a bad type or a full buffer.
int geomcap_xf_record(GeomcapXf* xf, uint32_t type, uint32_t address, uint32_t tag);
// Returns the number of pairs; stats may be null.
uint32_t geomcap_xf_match(GeomcapXf* xf, const GeomcapLimits* limits, GeomcapXfStats* stats);
// t: 0 = previous frame's values, 1 = current frame's.
void geomcap_xf_apply(GeomcapXf* xf, float t);
uint32_t geomcap_key3(uint32_t a, uint32_t b, uint32_t c);

struct GeomcapStats {
    uint32_t records;
    uint32_t overflow;
    uint32_t pairs;
    uint32_t identical;
    uint32_t jumps;
    uint32_t unmatched;
    uint32_t replay_hits;
};

struct GeomcapNode;

GeomcapNode* geomcap_create(uint32_t capacity);   // 1..0x40000
void geomcap_destroy(GeomcapNode* node);          // empties the node, disarms it
void geomcap_free(GeomcapNode* node);
// Empties every node and clears the GTE hook (after state loads and when
// the mods' overrides are armed).
void geomcap_unhook_all();
// Starts capturing a frame; 0 while a render pass runs.
int geomcap_install_hook(GeomcapNode* node);
// Ends capturing and pairs the frame with the one `frames` before it.
void geomcap_finish(GeomcapNode* node, uint32_t frames, const GeomcapLimits* limits);
// Replays at factor / 65536 while a render pass runs; 0 otherwise.
int geomcap_replay(GeomcapNode* node, uint32_t factor);
void geomcap_disarm(GeomcapNode* node);
void geomcap_stats(const GeomcapNode* node, GeomcapStats* out);
int geomcap_gte_hook(CpuState* cpu, uint32_t insn);

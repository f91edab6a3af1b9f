// State shared by the OpenGL files of frame generation. Render thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "framegen/motion/camera_solve.h"
#include "framegen/motion/geometry_warp.h"
#include "render_gl/gl/context/gl_api.h"

struct FgTarget {
    GLuint fbo = 0, colour = 0, depth = 0;
    int scale = 0, width = 0, height = 0;
    int list = -1;  // source copies: the frame list copied
};

struct FramePlan {
    bool active = false;
    int32_t count = 0;
    int32_t next = 0;
    uint64_t frame_id = 0;
    uint64_t t0_ns = 0, interval_ns = 0, step_ns = 0, deadline_ns = 0;
    int32_t newer = -1, older = -1;
    int32_t older_is_source = 0;
    std::vector<uint8_t> present_copy;
    int32_t present_type = 0;
    std::atomic<uint64_t> last_generated_ns{0};
    FramePlan() = default;
    FramePlan& operator=(const FramePlan& o) {
        active = o.active, count = o.count, next = o.next, frame_id = o.frame_id;
        t0_ns = o.t0_ns, interval_ns = o.interval_ns, step_ns = o.step_ns, deadline_ns = o.deadline_ns;
        newer = o.newer, older = o.older, older_is_source = o.older_is_source;
        present_type = o.present_type;
        last_generated_ns.store(o.last_generated_ns.load());
        return *this;
    }
};

struct FgGl {
    FgTarget target, wide_target, hold;
    bool real_held = false;
    bool hold_requested = false;
    FgTarget copies[2];
    int next_copy = 0;
    FramePlan plan;
    // The solve of the plan and its placements (target = the newer list
    // unless the older is the source).
    std::vector<VertexPlacement> placement;
    bool have_placement = false;
    WarpBorderGaps gaps{};
    // Generation GPU timing: four queries as a ring.
    int timer = -1;
    GLuint queries[4] = {};
    uint64_t query_cpu_ns[4] = {};
    uint32_t issued = 0, completed = 0;
    // Scratch positions of the replay.
    std::vector<float> xs, ys;
    double max_unplaced = -1;
    // The render thread gave the context up: the recorded history is stale.
    bool history_reset = false;
};
extern FgGl fgl;
extern std::atomic<int32_t> framegen_guest_late;

void fg_delete_target(FgTarget& t);

struct FrameCommandList;
// Reprojection (fg_reproject.cpp).
int framegen_build_programs();
void framegen_release_reprojection();
int framegen_render(const FrameCommandList& src, const FrameCommandList* other, GLuint target, int x, int y, int w,
                    int h, double t, int wide_origin, int scale);
float framegen_depth_scale(const FrameCommandList& list);
int framegen_prim_moved(const FrameCommandList& list, uint32_t prim);
int framegen_build_older_depth(const FrameCommandList& src, const FrameCommandList& older, int w2, int h2, float ox,
                               float a);
// The moving-sprite mask of the last depth/id build, one byte per primitive.
const std::vector<uint8_t>& framegen_sprite_mask();
// Copies the list's displayed picture into the next source copy slot.
void framegen_copy_source(int list_index);
// Set while a generation's picture came from reprojection.
extern bool fg_reprojected;

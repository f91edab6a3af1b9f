// The VR bridge: the state the OpenXR back end reports, the size-checked
// records callers hand over (surfaces, controller input, hand poses), the
// head-pose offsets and the resets.
#pragma once

#include <cstddef>
#include <cstdint>

// Defines the data exchanged between callers, the bridge and the back end. The surface, input and
// hands records have a fixed layout, pinned by assertions, and start with their own size, which is
// checked when a record is handed over. Input and hands readers also expect that size in the
// output record before the call. XrBridgeState is the one live status object: the back end updates
// it, and other code reads it directly or through a copy.
struct XrEyeData {
    float position[3];
    float orientation[4];  // x, y, z, w
    float fov[4];          // left, right, up, down (radians)
    int32_t rotation_q12[9];
    int32_t translation[3];
    int32_t projection_q16[4];
};

struct XrBridgeState {
    // compiled, enabled, initialized and running must all be nonzero for xr_surface_active;
    // tracking and frame_open decide whether a surface is accepted.
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result, last_failure_result;
    const char* last_failure;
    uint64_t view_flags;
    const char* stage;
    uint64_t waits, submitted, empty, failures;
    uint64_t predicted_time;
    uint64_t session_generation, submitted_session_generation;
    float ipd_m, origin_up_dot;
    uint32_t origin_inversion_streak, origin_ambiguous;
    double units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;
    char runtime[128];
    XrEyeData eye[2];
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    uint32_t submitted_layer;
    uint64_t quad_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint32_t submitted_source;
    uint64_t native_submitted, submitted_native_frame;
    uint64_t losses;
    uint32_t submitted_surfaces;
    uint64_t surface_uploads, surface_failures;
};

struct XrSurfaceRecord {
    uint32_t size;  // 64
    uint32_t index;
    uint32_t width, height;
    // Only 0 and 1 are accepted.
    uint32_t flags;
    float position[3];
    float orientation[4];
    // Each must lie between 0.001 and 2, inclusive.
    float width_m, height_m;
    // Borrowed for the length of the call when setting; after xr_surface_get it points into the
    // bridge's own buffer.
    const uint8_t* pixels;
};
// Fourteen 4-byte fields take 56 bytes and the pointer the last 8, so this holds only with 64-bit
// pointers.
static_assert(sizeof(XrSurfaceRecord) == 64);
static_assert(offsetof(XrSurfaceRecord, pixels) == 56);

struct XrInputRecord {
    uint32_t size;  // 96
    uint32_t focused;
    // An inactive controller's stick reads as 0; trigger and squeeze have active flags of their
    // own.
    uint32_t active[2];
    uint32_t synthetic;
    float stick[2][2];
    // Fills bytes 36 to 39, so that the 8-byte sequence starts at 40 without hidden padding.
    uint32_t reserved;
    uint64_t sequence;
    float trigger[2];
    float squeeze[2];
    uint32_t trigger_active[2];
    uint32_t squeeze_active[2];
    uint32_t buttons[2];
    uint32_t buttons_active[2];
};
static_assert(sizeof(XrInputRecord) == 96);
static_assert(offsetof(XrInputRecord, sequence) == 40);
static_assert(offsetof(XrInputRecord, buttons_active) == 88);

struct XrHandPose {
    uint32_t active;
    // Values up to 15 are accepted; either of the two low bits makes the orientation's length
    // count.
    uint32_t flags;
    float position[3];
    float orientation[4];
};
static_assert(sizeof(XrHandPose) == 36);

#pragma pack(push, 4)
// Packing lowers the alignment to 4 bytes, so the doubles may not sit on 8-byte addresses. The
// poses start at 96, and four of 36 bytes end at 240.
struct XrHandsRecord {
    uint32_t size;  // 240
    uint32_t focused;
    uint32_t synthetic;
    uint32_t origin_valid;
    uint64_t sequence;
    uint64_t predicted_time;
    // 0xFFFFFFFF in the neutral record, where there is no hand data to give an age for.
    uint32_t age_ms;
    uint32_t reserved;
    double origin_position[3];
    double origin_orientation[4];
    XrHandPose pose[2][2];
};
#pragma pack(pop)
static_assert(sizeof(XrHandsRecord) == 240);
static_assert(offsetof(XrHandsRecord, origin_position) == 40);
static_assert(offsetof(XrHandsRecord, origin_orientation) == 64);
static_assert(offsetof(XrHandsRecord, pose) == 96);

// The state for readers, and the state the back end writes.
void xr_mirror_state_copy(XrBridgeState* out);
XrBridgeState& xr_bridge_state();
int xr_surface_active();
int xr_surface_set(const XrSurfaceRecord* record);
int xr_surface_get(uint32_t index, XrSurfaceRecord* out);
// Null clears the stored input and returns 1.
int xr_set_input(const XrInputRecord* record);
int xr_input_read(XrInputRecord* out);
void xr_stats_copy(XrInputRecord* out);
int xr_set_hands(const XrHandsRecord* record);
int xr_hands_read(XrHandsRecord* out);
int xr_set_pose_offset(double x, double y, double z);
int xr_set_yaw_offset(double degrees);
void xr_clear_pose_offset();
void xr_apply_pose_offset(double orientations[2][4], double positions[2][3]);
int xr_native_texture_set(uint32_t slot, uint32_t texture);
int xr_native_texture_enable(uint32_t slot, int on);
int xr_all_nonzero(uint64_t a, uint64_t b, uint64_t c, uint64_t d);
void xr_shutdown();
// The resets every back end starts its enable and recentre with.
void xr_bridge_reset_records();
void xr_hands_neutral();

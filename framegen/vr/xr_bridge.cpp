// The VR bridge's state and its validated records.
#include "framegen/vr/xr_bridge.h"

#include "framegen/vr/xr_backend.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps the bridge's shared state and the surface, input and hand records in file-level variables,
// and checks what callers hand over before it replaces anything. A setter returns 1 when it took
// the value and 0 when it refused it, in which case the earlier value stays in force. Readers get
// copies, with input and unusable hand poses masked to zero on the way. A surface's pixels are the
// exception: the reader receives a pointer into the slot's own buffer. The back end writes its
// progress into the same state object, and its flags decide whether surfaces are accepted.
XrBridgeState state{};

// record.pixels points into this slot's own vector, so a copied slot would still refer to the
// original's buffer. The vector may be larger than the current image, so take the image size from
// the record.
struct SurfaceSlot {
    XrSurfaceRecord record{};
    std::vector<uint8_t> pixels;
    bool valid = false;
};
SurfaceSlot surfaces[2];

// The last accepted record; have_input tells "none stored" apart from a stored record of zeros.
XrInputRecord stored_input{};
bool have_input = false;
// The last snapshot handed out by xr_input_read.
XrInputRecord input_snapshot{};

XrHandsRecord stored_hands{};
bool have_hands = false;
// The runtime hands snapshot: neutral here (the back end hands its poses
// over through xr_set_hands).
XrHandsRecord runtime_hands{};
// Shared by neutral and supplied hands, so the sequence keeps rising when reads switch between
// them. The reset does not restart it.
uint64_t hands_counter = 0;

bool pose_offset_on = false;
double offset[3] = {};
double yaw_deg = 0;

uint32_t native_texture = 0;
bool native_registered = false, native_released = false, native_frame_flags[2] = {};

bool finite_within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }
bool flag01(uint32_t v) { return v <= 1; }

bool surface_ok(const XrSurfaceRecord& r) {
    if (r.size != 64 || r.index > 1 || r.width < 1 || r.width > 1024 || r.height < 1 || r.height > 1024 ||
        r.flags > 1)
        return false;
    for (float v : r.position)
        if (!finite_within(v, 100)) return false;
    double len = 0;
    for (float v : r.orientation) {
        if (!std::isfinite(v)) return false;
        len += double(v) * v;
    }
    // len is the squared length, so a quaternion of length 1.01 gives 1.0201 and is refused.
    if (std::fabs(len - 1.0) > 0.01) return false;
    for (float v : {r.width_m, r.height_m})
        if (!std::isfinite(v) || v < 0.001f || v > 2.0f) return false;
    return r.pixels != nullptr;
}

bool unit01(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

bool hand_pose_ok(const XrHandPose& p) {
    if (!flag01(p.active) || p.flags > 15) return false;
    for (float v : p.position)
        if (!finite_within(v, 100)) return false;
    double len = 0;
    for (float v : p.orientation) {
        if (!std::isfinite(v)) return false;
        len += double(v) * v;
    }
    // The length matters only when one of the two low flag bits is set: a zero quaternion passes
    // with flags 4 but fails with flags 1. Non-finite numbers are refused either way.
    if ((p.flags & 3) && (len < 0.5 || len > 1.5)) return false;
    return true;
}

bool hands_ok(const XrHandsRecord& r) {
    if (r.size != 240 || !flag01(r.focused) || !flag01(r.origin_valid)) return false;
    for (double v : r.origin_orientation)
        if (!std::isfinite(v)) return false;
    for (double v : r.origin_position)
        if (!finite_within(v, 100)) return false;
    // An invalid origin may carry a zero quaternion, though its numbers must still be finite and
    // its position in range.
    if (r.origin_valid) {
        double len = 0;
        for (double v : r.origin_orientation) len += v * v;
        if (len < 0.5 || len > 1.5) return false;
    }
    for (const auto& hand : r.pose)
        for (const XrHandPose& p : hand)
            if (!hand_pose_ok(p)) return false;
    return true;
}

}  // namespace

// Go through this function rather than the variable: the first call fills in compiled and stage,
// and a direct read before it would see zeros.
XrBridgeState& xr_bridge_state() {
    // Before any enable the state already says whether a back end is built in.
    static const bool once = [] {
        // Uses the variable directly, because calling xr_bridge_state() from here would re-enter
        // the initialisation of once.
        state.compiled = xr_backend_compiled() ? 1 : 0;
        if (!state.compiled) state.stage = "not_compiled";
        return true;
    }();
    (void)once;
    return state;
}

// A shallow copy: stage and last_failure still point at the same text as the live state.
void xr_mirror_state_copy(XrBridgeState* out) {
    if (out) *out = xr_bridge_state();
}

int xr_surface_active() {
    const XrBridgeState& state = xr_bridge_state();
    return xr_all_nonzero(state.compiled, state.enabled, state.initialized, state.running);
}

int xr_all_nonzero(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return a && b && c && d ? 1 : 0; }

// Needs tracking and an open frame. Only a failed allocation counts in surface_failures; a refused
// record does not.
int xr_surface_set(const XrSurfaceRecord* r) {
    XrBridgeState& state = xr_bridge_state();
    if (!r || !surface_ok(*r) || !state.tracking || !state.frame_open) return 0;
    SurfaceSlot& s = surfaces[r->index];
    // Four bytes per pixel with no row padding: 512 by 256 reads 524288 bytes from the caller.
    const size_t bytes = size_t(r->width) * r->height * 4;
    // The buffer only grows, so a smaller image reuses it. If growing throws, the slot still holds
    // its previous image and record.
    if (s.pixels.size() < bytes) {
        try {
            s.pixels.resize(bytes);
        } catch (...) {
            ++state.surface_failures;
            return 0;
        }
    }
    std::memcpy(s.pixels.data(), r->pixels, bytes);
    s.record = *r;
    // Must follow both the resize, which can move the buffer, and the record copy, which brings in
    // the caller's pointer. Afterwards the caller may free its pixels.
    s.record.pixels = s.pixels.data();
    s.valid = true;
    ++state.surface_uploads;
    return 1;
}

// A surface stays available in later frames until replaced or reset. The pixel pointer handed out
// is good until an upload grows this slot or the records are reset, and a new upload overwrites
// what it shows.
int xr_surface_get(uint32_t index, XrSurfaceRecord* out) {
    const XrBridgeState& state = xr_bridge_state();
    if (index > 1 || !out || !surfaces[index].valid || !state.frame_open) return 0;
    *out = surfaces[index].record;
    return 1;
}

namespace {

bool input_ok(const XrInputRecord& r) {
    if (r.size != 96 || !flag01(r.focused) || !flag01(r.active[0]) || !flag01(r.active[1])) return false;
    for (const auto& stick : r.stick)
        for (float v : stick)
            if (!finite_within(v, 1)) return false;
    for (int c = 0; c < 2; ++c) {
        if (!flag01(r.trigger_active[c]) || !flag01(r.squeeze_active[c]) || r.buttons[c] > 15 ||
            r.buttons_active[c] > 15 || !unit01(r.trigger[c]) || !unit01(r.squeeze[c]))
            return false;
    }
    return true;
}

// A checked record into its slot; null empties the slot.
int store_input(XrInputRecord& slot, bool& have, const XrInputRecord* r) {
    if (!r) {
        slot = XrInputRecord{};
        have = false;
        return 1;
    }
    // A refused record leaves the slot alone, so reads go on returning the last good one.
    if (!input_ok(*r)) return 0;
    slot = *r;
    have = true;
    return 1;
}

}  // namespace

int xr_set_input(const XrInputRecord* r) { return store_input(stored_input, have_input, r); }

int xr_input_read(XrInputRecord* out) {
    if (!out || out->size != 96) return 0;
    // Counts successful reads, not changes of input. A reset clears the snapshot, so the next read
    // is number 1.
    const uint64_t sequence = input_snapshot.sequence + 1;
    XrInputRecord s{};
    s.size = 96;
    s.sequence = sequence;
    // The record handed over last (the back end's controllers, or a
    // caller's), masked; without one every field reads 0.
    if (have_input) {
        const XrInputRecord& in = stored_input;
        s.synthetic = 1;
        s.focused = in.focused;
        for (int c = 0; c < 2; ++c) {
            s.active[c] = in.active[c];
            s.trigger_active[c] = in.trigger_active[c];
            s.squeeze_active[c] = in.squeeze_active[c];
            s.buttons_active[c] = in.buttons_active[c];
            // Without focus the activity flags still go out, but sticks, triggers, squeezes and
            // buttons stay 0.
            if (in.focused) {
                if (in.active[c]) std::memcpy(s.stick[c], in.stick[c], sizeof s.stick[c]);
                s.trigger[c] = in.trigger_active[c] ? in.trigger[c] : 0.0f;
                s.squeeze[c] = in.squeeze_active[c] ? in.squeeze[c] : 0.0f;
                // Buttons not marked active are dropped: 11 with an active mask of 6 gives 2.
                s.buttons[c] = in.buttons[c] & in.buttons_active[c];
            }
        }
        // Neutralises only the fallback hands; a record stored through xr_set_hands is still what
        // xr_hands_read returns.
        if (!in.focused) xr_hands_neutral();
    } else {
        xr_hands_neutral();
    }
    input_snapshot = s;
    *out = s;
    return 1;
}

// Repeats the last input snapshot without advancing its sequence, and needs no size set in out.
void xr_stats_copy(XrInputRecord* out) {
    if (out) *out = input_snapshot;
}

void xr_hands_neutral() {
    runtime_hands = XrHandsRecord{};
    runtime_hands.size = 240;
    runtime_hands.sequence = ++hands_counter;
    runtime_hands.age_ms = 0xFFFFFFFFu;
}

int xr_set_hands(const XrHandsRecord* r) {
    // Null drops the stored record, so reads fall back to the neutral one.
    if (!r) {
        xr_hands_neutral();
        have_hands = false;
        return 1;
    }
    if (!hands_ok(*r)) return 0;
    stored_hands = *r;
    // The caller's own sequence is discarded in favour of the shared counter.
    stored_hands.sequence = ++hands_counter;
    stored_hands.synthetic = 1;
    // Blanks poses that cannot be used, so readers never see stale numbers in them. With focus but
    // no valid origin, all four are zeroed, even those marked active.
    for (auto& hand : stored_hands.pose)
        for (XrHandPose& p : hand)
            if (!r->focused || !r->origin_valid || !p.active) p = XrHandPose{};
    have_hands = true;
    return 1;
}

int xr_hands_read(XrHandsRecord* out) {
    if (!out || out->size != 240) return 0;
    if (have_hands) {
        *out = stored_hands;
    } else {
        *out = runtime_hands;
        // Until xr_hands_neutral has run, the fallback is all zeros, so its size and age are
        // filled in here.
        out->size = 240;
        out->age_ms = 0xFFFFFFFFu;
    }
    return 1;
}

int xr_set_pose_offset(double x, double y, double z) {
    // All three are checked before any is written, so a refused call cannot leave a half-changed
    // offset.
    if (!finite_within(x, 10) || !finite_within(y, 10) || !finite_within(z, 10)) return 0;
    offset[0] = x;
    offset[1] = y;
    offset[2] = z;
    pose_offset_on = true;
    return 1;
}

int xr_set_yaw_offset(double degrees) {
    if (!finite_within(degrees, 90)) return 0;
    yaw_deg = degrees;
    pose_offset_on = true;
    return 1;
}

void xr_clear_pose_offset() {
    offset[0] = offset[1] = offset[2] = 0;
    yaw_deg = 0;
    pose_offset_on = false;
}

void xr_apply_pose_offset(double orientations[2][4], double positions[2][3]) {
    if (!pose_offset_on) return;
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < 3; ++i) positions[e][i] += offset[i];
    // Positions are shifted but not turned, and a zero angle leaves the orientations exactly as
    // they came.
    if (yaw_deg == 0) return;
    // Dividing by 360 instead of 180 gives the half angle a quaternion needs: 90 degrees makes c
    // and s both about 0.707.
    const double c = std::cos(yaw_deg * M_PI / 360.0), s = std::sin(yaw_deg * M_PI / 360.0);
    for (int e = 0; e < 2; ++e) {
        double* q = orientations[e];
        // Each result mixes two old components, so the old values are kept before q is
        // overwritten.
        const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
        q[0] = c * q0 + s * q3;
        q[1] = c * q1 - s * q2;
        q[2] = c * q2 + s * q1;
        q[3] = c * q3 - s * q0;
    }
}

// Only slot 0 exists. Texture 0 clears the stored name, and clearing an empty slot still returns
// 1.
int xr_native_texture_set(uint32_t slot, uint32_t texture) {
    if (slot != 0) return 0;
    // A texture stored (even with its use switched off) counts as
    // registered: clearing it must forget the name.
    if (native_texture != 0 || texture != 0) {
        native_released = texture == 0 && native_texture != 0;
        native_registered = texture != 0;
        native_texture = texture;
        native_frame_flags[0] = native_frame_flags[1] = false;
    }
    return 1;
}

// Needs a stored texture, and switching off keeps its name so it can be switched on again.
int xr_native_texture_enable(uint32_t slot, int on) {
    if (slot != 0 || (on != 0 && on != 1) || native_texture == 0) return 0;
    native_registered = on != 0;
    return 1;
}

// Drops surfaces, input and hands and clears enabled, but leaves the pose offsets, the native
// texture and the other state fields alone.
void xr_bridge_reset_records() {
    XrBridgeState& state = xr_bridge_state();
    for (SurfaceSlot& s : surfaces) {
        // Swapping with an empty vector frees the memory, which clear() would keep. The record's
        // pointer then dangles, so valid has to go false with it.
        std::vector<uint8_t>().swap(s.pixels);
        s.valid = false;
    }
    state.enabled = 0;
    input_snapshot = XrInputRecord{};
    xr_hands_neutral();
    have_input = false;
    stored_input = XrInputRecord{};
    have_hands = false;
    stored_hands = XrHandsRecord{};
}

// The back end is switched off first, while the records still exist.
void xr_shutdown() {
    // A session bound to the renderer's context ends with it.
    if (xr_bridge_state().initialized) xr_enable_backend(0);
    xr_bridge_reset_records();
}

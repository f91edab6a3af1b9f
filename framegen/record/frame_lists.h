// Recorded guest frames for frame generation: the render thread appends the
// replayable ring records of each guest frame to a frame command list, pairs
// each polygon with the view sample the GPU core sent before it, and at each
// guest flip closes the list and turns its 3D polygons into projected
// primitives for the camera solver. Four lists: the one being recorded, the
// newer and the older real frame, and a spare. Render thread only, except
// where said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framegen/motion/camera_solve.h"

constexpr int kFgLists = 4;
constexpr int kFgStateWords = 27;
constexpr uint32_t kFgViewSampleBytes = 84;
// A list that grows past this (a guest that never flips its display) is
// given up: it closes invalid, and memory stays bounded.
constexpr size_t kFgMaxListBytes = 64u << 20;

// One record as stored: {i16 type, u16 flags, i32 payload bytes, payload padded to 4}.
struct FgRecordHeader {
    int16_t type;
    uint16_t flags;
    int32_t payload_bytes;
};

struct FrameCommandList {
    std::vector<uint8_t> bytes;     // records
    std::vector<uint32_t> offsets;  // byte offset of each record
    std::vector<ProjectedPrimitive> prims;
    std::vector<int32_t> prim_of_record;  // per record, -1 none
    // Per record (polygons only): whether the draw had precise positions.
    std::vector<uint8_t> precise_of_record;
    uint32_t state[kFgStateWords] = {};
    int32_t valid = 0;
    bool overflow = false;  // grew past kFgMaxListBytes: closes invalid
    int32_t wide = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    // A list shown from a wide surface: the surface's width and the column
    // of it where the display's left edge sits (its margin); 0 otherwise.
    int32_t wide_width = 0, wide_origin = 0;
    int32_t smoothing = 0, aspect_w = 4, aspect_h = 3;
    int32_t scale = 0;  // internal scale the frame was drawn at
    uint64_t flip = 0;  // flip count that closed it

    uint32_t count() const { return static_cast<uint32_t>(offsets.size()); }
    const FgRecordHeader* header(uint32_t i) const {
        return reinterpret_cast<const FgRecordHeader*>(bytes.data() + offsets[i]);
    }
    const uint8_t* payload(uint32_t i) const { return bytes.data() + offsets[i] + sizeof(FgRecordHeader); }
    ProjectedPrimitiveList list() const { return {prims.data(), static_cast<uint32_t>(prims.size())}; }
};

// The display rectangle that a present showed, as the flip step reads it.
struct FgPresentRect {
    int32_t x, y, width, height;
    int32_t wide;        // shown from a wide surface
    int32_t wide_width;  // its width (wide only)
    int32_t smoothing, aspect_w, aspect_h;
    int32_t scale;
};

struct FgRecorder {
    FrameCommandList lists[kFgLists];
    int32_t current = 0;  // list being recorded
    int32_t newer = -1, older = -1;
    bool present_seen = false;
    int32_t last_x = 0, last_y = 0;
    int32_t presents_since_flip = 0;
    uint8_t pending_sample[kFgViewSampleBytes] = {};
    bool pending = false;
    bool precise_xy = false;
    int32_t precise[6] = {};
    bool precise_w = false;
    float precise_wv[3] = {};
    int32_t area[4] = {0, 0, 1023, 511};  // drawing area within the list
};
extern FgRecorder fgr;

// Whether a ring record type is kept in a frame list.
bool fg_record_kept(int type);
// Empties every list; the current list starts with this drawing state.
void framegen_record_reset(const uint32_t state[kFgStateWords]);
// Appends one executed ring record to the current list (and stages a
// polygon's primitive). false when it could not be stored.
bool fg_record_append(int type, uint16_t flags, const uint8_t* payload, uint32_t payload_bytes);
// A view sample (ring record 38): kept until the next polygon.
void fg_record_view_sample(const uint8_t* payload, uint32_t payload_bytes);

enum FgPresentKind { kFgDup = 0, kFgFlip = 1 };
// At a present record: a repeat of the last display position (dup) or a
// guest flip, which closes the current list as the newer frame (the former
// newer becomes the older) and starts recording the next with `state`.
// flip_vblanks receives the presents since the previous flip (1..4).
int fg_record_present(const FgPresentRect& rect, uint64_t flip_number, const uint32_t state[kFgStateWords],
                      int32_t* flip_vblanks);
// After the render thread gave its context up (draws went past the
// recorder): every list but the one being recorded is invalid, and the
// next present starts the flip count afresh.
void fg_record_forget_history();
// Why the newer and older lists cannot be compared; "" when they can.
// buffer holds at least 96 bytes.
const char* fg_record_pair_problem(char* buffer, size_t size);

// FNV-1a over the bytes of 32-bit words, low byte first.
uint32_t fnv1a32_words(const uint32_t* words, size_t count, uint32_t seed = 0x811c9dc5u);

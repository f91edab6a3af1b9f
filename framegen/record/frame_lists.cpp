// Frame command lists of frame generation (frame_lists.h).
#include "framegen/record/frame_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framegen/control/fg_control.h"

// Collects guest drawing records into lists and prepares their polygons for a comparison of two
// frames. fg_record_append stores a record in the current list and stages polygons together with
// the drawing area, precise values and view sample that preceded them. When the display position
// changes, fg_record_present closes that list, turning staged polygons into primitives relative to
// the display, and recording moves on to a free list. These steps share the recorder and the
// staged polygons without a lock, so they need one thread and the original record order.
FgRecorder fgr;

namespace {

constexpr size_t kFirstBytes = 1u << 20;
constexpr size_t kFirstOffsets = 8192;
constexpr size_t kFirstPrims = 1024;

// A polygon seen while recording, turned into a primitive when the list closes.
struct Staged {
    // Index into the current list's records. Whoever empties that list must clear the staged
    // polygons too, or close_list would write past prim_of_record.
    uint32_t record;
    uint32_t state_hash;
    int32_t area[4];
    float sx[3], sy[3];
    bool sampled;
    uint8_t sample[kFgViewSampleBytes];
    float w[3];
};
std::vector<Staged> staged;

uint32_t word_at(const uint8_t* p, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}
int32_t int_at(const uint8_t* p, uint32_t offset) { return static_cast<int32_t>(word_at(p, offset)); }
double double_at(const uint8_t* p, uint32_t offset) {
    double v;
    std::memcpy(&v, p + offset, 8);
    return v;
}

bool is_polygon(int type) { return (type >= 9 && type <= 12) || type == 28; }

// Minimal payload each polygon type needs.
uint32_t polygon_bytes(int type) {
    // Three vertices plus the words they share: type 9 has 2 words per vertex, 24 bytes, and one
    // more word, so 28; type 11 has 4 per vertex, 48 bytes, and three more, so 60. The readers
    // below don't check bounds, so fg_record_append compares against this before staging.
    switch (type) {
        case 9:
            return 28;
        case 10:
            return 36;
        case 11:
            return 60;
        case 12:
            return 76;
        default:
            return 216;
    }
}

void empty_list(FrameCommandList& l) {
    // clear() keeps the capacity, so a reused list seldom has to allocate.
    l.bytes.clear();
    l.offsets.clear();
    l.prims.clear();
    l.prim_of_record.clear();
    l.precise_of_record.clear();
    l.valid = 0;
    l.overflow = false;
}

void start_list(int index, const uint32_t state[kFgStateWords]) {
    FrameCommandList& l = fgr.lists[index];
    empty_list(l);
    std::memcpy(l.state, state, sizeof l.state);
    fgr.area[0] = static_cast<int32_t>(state[12]);
    fgr.area[1] = static_cast<int32_t>(state[13]);
    fgr.area[2] = static_cast<int32_t>(state[14]);
    fgr.area[3] = static_cast<int32_t>(state[15]);
    staged.clear();
    fgr.pending = false;
    fgr.precise_xy = false;
    fgr.precise_w = false;
}

// The identity words of a polygon's drawing attributes.
uint32_t attribute_hash(int type, const uint8_t* p) {
    // Types 11 and 12 fill the most, 7 of the 8 words. For types 9 to 12, x and y stay out of the
    // hash, so a polygon that only moves between two frames keeps the same value.
    uint32_t w[8];
    size_t n = 0;
    switch (type) {
        case 9:
            w[n++] = 9, w[n++] = word_at(p, 24);
            break;
        case 10:
            w[n++] = 10;
            break;
        case 11:
            for (int v = 0; v < 3; ++v) w[n++] = word_at(p, 8 + 16 * v) | word_at(p, 12 + 16 * v) << 16;
            w[n++] = 11, w[n++] = word_at(p, 48), w[n++] = word_at(p, 52), w[n++] = word_at(p, 56);
            break;
        case 12:
            for (int v = 0; v < 3; ++v) w[n++] = word_at(p, 8 + 20 * v) | word_at(p, 12 + 20 * v) << 16;
            w[n++] = 12, w[n++] = word_at(p, 60), w[n++] = word_at(p, 64), w[n++] = word_at(p, 68);
            break;
        default:
            for (int v = 0; v < 3; ++v) {
                const uint32_t u = static_cast<uint32_t>(std::floor(16.0 * double_at(p, 64 * v + 16)));
                const uint32_t t = static_cast<uint32_t>(std::floor(16.0 * double_at(p, 64 * v + 24)));
                w[n++] = u | t << 16;
            }
            w[n++] = 28;
            break;
    }
    return fnv1a32_words(w, n);
}

// Screen positions of a polygon record as the renderer drew it.
void polygon_positions(int type, const uint8_t* p, float* sx, float* sy) {
    if (type == 28) {
        // Homogeneous positions: the screen position is x / w, y / w.
        for (int v = 0; v < 3; ++v) {
            const double w = double_at(p, 64 * v + 16);
            // A w that is zero, negative or NaN can't be divided by, so x and y are then used as
            // they are.
            const double d = w > 0 ? w : 1.0;
            sx[v] = static_cast<float>(double_at(p, 64 * v) / d);
            sy[v] = static_cast<float>(double_at(p, 64 * v + 8) / d);
        }
        return;
    }
    if (fgr.precise_xy) {
        for (int v = 0; v < 3; ++v) {
            // Precise coordinates are 16.16 fixed point: 98304 becomes 1.5.
            sx[v] = static_cast<float>(fgr.precise[2 * v]) / 65536.0f;
            sy[v] = static_cast<float>(fgr.precise[2 * v + 1]) / 65536.0f;
        }
        return;
    }
    // Vertex strides of the payloads: words per vertex.
    const uint32_t stride = type == 9 ? 2 : type == 10 ? 3 : type == 11 ? 4 : 5;
    for (int v = 0; v < 3; ++v) {
        sx[v] = static_cast<float>(int_at(p, 4 * stride * v));
        sy[v] = static_cast<float>(int_at(p, 4 * stride * v + 4));
    }
}

bool sample_matches(const float* sx, const float* sy) {
    for (int v = 0; v < 3; ++v) {
        const float ex = static_cast<float>(int_at(fgr.pending_sample, 12 + 8 * v));
        const float ey = static_cast<float>(int_at(fgr.pending_sample, 16 + 8 * v));
        if (!(std::fabs(sx[v] - ex) <= 1.5f && std::fabs(sy[v] - ey) <= 1.5f)) return false;
    }
    return true;
}

void stage(uint32_t record, int type, const uint8_t* p) {
    Staged s{};
    s.record = record;
    // Copied now, because a later type 20 record can change the area before the list closes.
    std::memcpy(s.area, fgr.area, sizeof s.area);
    polygon_positions(type, p, s.sx, s.sy);
    s.state_hash = attribute_hash(type, p);
    // Without a matching sample the polygon is still staged, but its primitive gets no vertex ids,
    // positions or scales.
    s.sampled = fgr.pending && sample_matches(s.sx, s.sy);
    if (s.sampled) {
        std::memcpy(s.sample, fgr.pending_sample, sizeof s.sample);
        fgc.src_triangles++;
    }
    // 0 marks a vertex without a usable precise w; values below 1 count as unusable.
    for (int v = 0; v < 3; ++v) s.w[v] = fgr.precise_w && fgr.precise_wv[v] >= 1.0f ? fgr.precise_wv[v] : 0.0f;
    staged.push_back(s);
}

// Turns the staged polygons inside the display rectangle into primitives.
void close_list(FrameCommandList& l) {
    // Polygons outside the display, or too short to be staged, keep the -1.
    l.prim_of_record.assign(l.count(), -1);
    if (l.prims.capacity() < kFirstPrims) l.prims.reserve(kFirstPrims);
    const float dx = static_cast<float>(l.x), dy = static_cast<float>(l.y);
    // A frame shown from a wide surface also shows what lies in its margins.
    const float margin = static_cast<float>(l.wide_origin);
    for (const Staged& s : staged) {
        const float minx = std::min({s.sx[0], s.sx[1], s.sx[2]}), maxx = std::max({s.sx[0], s.sx[1], s.sx[2]});
        const float miny = std::min({s.sy[0], s.sy[1], s.sy[2]}), maxy = std::max({s.sy[0], s.sy[1], s.sy[2]});
        // The right and bottom edges are exclusive, and the margin widens only the sides. For a
        // display at x 0, 320 wide, with a margin of 160, a polygon stays if it reaches x -160 or
        // beyond and starts left of 480.
        if (maxx < dx - margin || maxy < dy || minx >= dx + l.width + margin || miny >= dy + l.height) continue;
        ProjectedPrimitive pp{};
        pp.primitive_index = static_cast<uint32_t>(l.prims.size());
        // Relative to the display, so the two halves of a double buffer agree: area rows 0 to 239
        // shown at y 0 and rows 240 to 479 shown at y 240 both give 0 to 239, and therefore the
        // same view_id.
        const uint32_t rect[4] = {uint32_t(s.area[0] - l.x), uint32_t(s.area[1] - l.y), uint32_t(s.area[2] - l.x),
                                  uint32_t(s.area[3] - l.y)};
        pp.view_id = fnv1a32_words(rect, 4);
        pp.state_hash = fnv1a32_words(rect, 4, s.state_hash);
        // The cast back to int32_t keeps an edge left of or above the display negative instead of
        // turning it into a huge positive float.
        for (int i = 0; i < 4; ++i) pp.rect[i] = static_cast<float>(static_cast<int32_t>(rect[i]));
        for (int v = 0; v < 3; ++v) {
            pp.sx[v] = s.sx[v] - dx;
            pp.sy[v] = s.sy[v] - dy;
            pp.w[v] = s.w[v];
            if (s.sampled) {
                // The 84 sample bytes are three ids (0 to 11), three x/y pairs (12 to 35), three
                // positions of three words (36 to 71) and three scales (72 to 83).
                pp.vertex_id[v] = word_at(s.sample, 4 * v);
                for (int k = 0; k < 3; ++k) pp.pos[v][k] = static_cast<float>(int_at(s.sample, 36 + 12 * v + 4 * k));
                pp.scale[v] = static_cast<float>(int_at(s.sample, 72 + 4 * v));
            }
        }
        l.prim_of_record[s.record] = static_cast<int32_t>(l.prims.size());
        l.prims.push_back(pp);
    }
    staged.clear();
    l.valid = l.overflow ? 0 : 1;
}

}  // namespace

uint32_t fnv1a32_words(const uint32_t* words, size_t count, uint32_t seed) {
    // Passing an earlier hash as the seed chains both inputs; close_list folds the area rectangle
    // into the attribute hash this way.
    uint32_t h = seed;
    for (size_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

bool fg_record_kept(int type) {
    // Types 5, 6, 20 and the polygon types must stay in this set, since fg_record_append returns
    // before it looks at a type outside it.
    return (type >= 1 && type <= 7) || (type >= 9 && type <= 17) || type == 20 || type == 21 ||
           (type >= 23 && type <= 28) || type == 33 || type == 39 || type == 41;
}

void framegen_record_reset(const uint32_t state[kFgStateWords]) {
    // The other lists are only marked invalid; their records go when start_list takes them.
    for (FrameCommandList& l : fgr.lists) l.valid = 0;
    fgr.present_seen = false;
    fgr.newer = fgr.older = -1;
    fgr.current = 0;
    fgr.presents_since_flip = 0;
    start_list(0, state);
}

bool fg_record_append(int type, uint16_t flags, const uint8_t* payload, uint32_t payload_bytes) {
    if (!fg_record_kept(type)) return false;
    FrameCommandList& l = fgr.lists[fgr.current];
    if (l.overflow) return false;
    // A 5-byte payload occupies 8 bytes, with the padding zeroed by resize. The header keeps the
    // unpadded size.
    const size_t padded = (size_t(payload_bytes) + 3) & ~size_t(3);
    const size_t need = l.bytes.size() + sizeof(FgRecordHeader) + padded;
    if (need > kFgMaxListBytes) {
        // Given up: the records are dropped (the capacity is kept for reuse).
        empty_list(l);
        // Turns away further records until a flip closes this list as invalid, or a reset starts
        // over.
        l.overflow = true;
        staged.clear();
        fgr.pending = false;
        return false;
    }
    try {
        if (l.bytes.capacity() < need) l.bytes.reserve(std::max(need, std::max(kFirstBytes, 2 * l.bytes.capacity())));
        if (l.offsets.capacity() < l.offsets.size() + 1)
            l.offsets.reserve(std::max(kFirstOffsets, 2 * l.offsets.capacity()));
        const size_t at = l.bytes.size();
        l.bytes.resize(need, 0);
        const FgRecordHeader h{static_cast<int16_t>(type), flags, static_cast<int32_t>(payload_bytes)};
        std::memcpy(l.bytes.data() + at, &h, sizeof h);
        if (payload_bytes > 0) std::memcpy(l.bytes.data() + at + sizeof h, payload, payload_bytes);
        l.offsets.push_back(static_cast<uint32_t>(at));
        l.precise_of_record.push_back(0);
    } catch (...) {
        return false;
    }
    const uint32_t record = l.count() - 1;
    switch (type) {
        case 5:
            // An enable word and six coordinates make 28 bytes. A zero enable word or a shorter
            // payload switches precise positions off.
            fgr.precise_xy = payload_bytes >= 28 && word_at(payload, 0) != 0;
            for (int i = 0; i < 6 && fgr.precise_xy; ++i) fgr.precise[i] = int_at(payload, 4 + 4 * i);
            break;
        case 6:
            fgr.precise_w = payload_bytes >= 16 && word_at(payload, 0) != 0;
            for (int i = 0; i < 3 && fgr.precise_w; ++i) std::memcpy(&fgr.precise_wv[i], payload + 4 + 4 * i, 4);
            break;
        case 20:
            if (payload_bytes >= 16)
                for (int i = 0; i < 4; ++i) fgr.area[i] = int_at(payload, 4 * i);
            break;
        default:
            break;
    }
    if (is_polygon(type)) {
        // A polygon with a short payload remains in the list as a record but gets no primitive.
        if (payload_bytes >= polygon_bytes(type)) {
            try {
                stage(record, type, payload);
            } catch (...) {
            }
            l.precise_of_record[record] = fgr.precise_xy ? 1 : 0;
        }
        // The sample and precise values belong to one polygon. They are dropped even if it wasn't
        // staged, or they would attach to the next one.
        fgr.pending = false;
        fgr.precise_xy = false;
        fgr.precise_w = false;
    }
    return true;
}

void fg_record_view_sample(const uint8_t* payload, uint32_t payload_bytes) {
    // A payload of another size leaves an earlier pending sample in place.
    if (payload_bytes != kFgViewSampleBytes) return;
    std::memcpy(fgr.pending_sample, payload, kFgViewSampleBytes);
    fgr.pending = true;
}

int fg_record_present(const FgPresentRect& rect, uint64_t flip_number, const uint32_t state[kFgStateWords],
                      int32_t* flip_vblanks) {
    fgr.presents_since_flip++;
    // Only the position decides, not the size. flip_vblanks is left unwritten for a repeat.
    if (fgr.present_seen && rect.x == fgr.last_x && rect.y == fgr.last_y) return kFgDup;
    *flip_vblanks = fgr.present_seen ? std::min(fgr.presents_since_flip, 4) : 1;
    fgr.present_seen = true;
    // The flip itself was counted above: a flip, two repeats and another flip give 3.
    fgr.presents_since_flip = 0;
    fgr.last_x = rect.x;
    fgr.last_y = rect.y;
    FrameCommandList& l = fgr.lists[fgr.current];
    l.x = rect.x;
    l.y = rect.y;
    l.width = rect.width;
    l.height = rect.height;
    l.wide = rect.wide;
    l.wide_width = rect.wide_width;
    // A 320-wide display in a 640-wide surface gives (640 - 320) / 2 = 160.
    l.wide_origin = rect.wide ? std::max(0, (rect.wide_width - rect.width) / 2) : 0;
    l.smoothing = rect.smoothing;
    l.aspect_w = rect.aspect_w;
    l.aspect_h = rect.aspect_h;
    l.scale = rect.scale;
    l.flip = flip_number;
    close_list(l);
    fgr.older = fgr.newer;
    fgr.newer = fgr.current;
    // Takes the lowest index that is neither closed list, so both survive while the next frame is
    // recorded. After a reset the order is 0, 1, 2, 0.
    int next = 0;
    while (next == fgr.newer || next == fgr.older) ++next;
    fgr.current = next;
    start_list(next, state);
    return kFgFlip;
}

const char* fg_record_pair_problem(char* buffer, size_t size) {
    if (fgr.newer < 0 || !fgr.lists[fgr.newer].valid) return "newer list invalid";
    if (fgr.older < 0 || !fgr.lists[fgr.older].valid) return "older list invalid";
    const FrameCommandList& o = fgr.lists[fgr.older];
    const FrameCommandList& n = fgr.lists[fgr.newer];
    // Positions may differ, since a change of position is what makes a flip; they are only
    // printed.
    if (o.width != n.width || o.height != n.height) {
        std::snprintf(buffer, size, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", o.width, o.height, o.x, o.y,
                      n.width, n.height, n.x, n.y);
        return buffer;
    }
    if (o.wide_width != n.wide_width) return "wide width changed";
    if (o.scale < 1) return "no scale";
    return "";
}

void fg_record_forget_history() {
    for (int i = 0; i < kFgLists; ++i)
        if (i != fgr.current) fgr.lists[i].valid = 0;
    fgr.present_seen = false;
}

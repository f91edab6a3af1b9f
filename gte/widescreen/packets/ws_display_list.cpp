// The display-list walk: when the game starts a linked-list DMA of its
// ordering table to the GPU, the whole list is read before the GPU executes
// it, the axis-aligned 2D elements drawn in the front-most ordering-table
// slot are collected as the frame's user interface, grouped and anchored.
// While the DMA then delivers the nodes, each is checked against what the
// walk saw; any difference drops the analysis for the frame.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/mem/bus.h"
#include "core/mem/regions.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/packet_tags.h"
#include "gpu/widescreen/ws_geometry.h"
#include "gte/widescreen/widescreen.h"

namespace {

// The walk records a header and a hash for the nodes it reads and turns their drawing commands
// into items tagged with an ordering-table slot. finish_walk then reduces the items to the front
// slot and what backs it, and gives them groups and anchors. During the DMA the check functions
// look nodes up by resolved address, and stale() empties the result at the first difference.
// Everything lives in one static Walk, so the walk must run before the checks and before
// ws_ui_item_for; with no items the checks return at once.
constexpr uint32_t kMaxPackets = 8192;
constexpr uint32_t kMaxItems = 2048;
// Bounds the node loop, so that a list linking back to itself still ends.
constexpr uint32_t kMaxNodes = 0x40001;
// Stands in for the hash of a node without words, both when recording and when checking, so
// ws_packet_hash is not called for zero words.
constexpr uint64_t kEmptyHash = 0x44BD2BD473CCF799ull;

// The address is the resolved DMA offset, so different spellings of one location compare equal.
// The hash covers the words after the header.
struct PacketRecord {
    uint32_t address, header, count;
    uint64_t hash;
};

struct Dropped {
    uint8_t opcode;
    uint16_t rank;
    int32_t x, w, y, h;
};

// The rej_ and dropped counters restart with a walk, whereas stale_why, backing_panels,
// enclosed_parts, candidates and transforms keep adding up. A change of generation tells
// find_packet that its sorted index is out of date.
struct Walk {
    int32_t on, in_place, sprite_scaling;
    PacketRecord packets[kMaxPackets];
    uint32_t packet_count;
    uint32_t generation;
    uint16_t index[kMaxPackets];
    uint32_t index_generation, index_count;
    WsUiItem items[kMaxItems];
    uint32_t item_count;
    uint16_t rank;
    int32_t dense;
    uint32_t dropped;
    Dropped dropped_list[8];
    uint32_t dropped_listed;
    uint32_t rej_opcode, rej_not_axis, rej_degenerate, rej_too_big, rej_cap, rej_rank, rej_stale;
    uint32_t stale_why[5];
    uint32_t stale_addr;
    uint32_t backing_panels, enclosed_parts;
    uint32_t candidates, transforms;
};

// Zero-filled static storage, not a heap copy zeroed at first use: the
// packet and item tables (some 300 KB) are touched only by a walk that
// records into them, with widescreen on.
Walk walk_storage;

Walk* walk_state()
{
    static Walk* w = [] {
        walk_storage.rank = 0xFFFF;  // no walk yet: no slot
        return &walk_storage;
    }();
    return w;
}

// Sign-extends the 11-bit X in bits 0..10: 0x7FF gives -1. sy11 does the same for Y in bits
// 16..26.
int sx11(uint32_t v) { return int32_t(v << 21) >> 21; }
int sy11(uint32_t v) { return int32_t(v << 5) >> 21; }

// Empties the result but leaves the counters and the generation alone; callers advance the
// generation themselves.
void clear_analysis(Walk& w)
{
    w.packet_count = 0;
    w.item_count = 0;
    w.rank = 0xFFFF;
    w.dense = 0;
}

// In a local view the width is half the picture and vx is its left edge; otherwise vx is 0 and the
// whole display counts, with 320 standing in for an unknown width.
int32_t view_width(int32_t* vx)
{
    WsLocalView lv;
    if (ws_local_view_query(&lv)) {
        *vx = lv.x;
        return lv.half_width;
    }
    *vx = 0;
    const int32_t d = ws_display_width();
    return d ? d : 320;
}

int32_t display_height()
{
    DisplayGeometry g;
    gpu_display_geometry(&g);
    return g.visible_height ? g.visible_height : 240;
}

// The buffer a command draws into: its left column.
int32_t buffer_base(int32_t left, int32_t right, int32_t display_w)
{
    const GpuDisplayTrackers& t = gpu_display_trackers;
    // The history is read for at most four entries, whatever the start count says.
    const int n = std::clamp(int(t.display_start_count), 0, 4);
    // Tried from the surest sign to the weakest: a draw area exactly one display wide, a left edge
    // equal to a recent display start, then a left edge inside a recently displayed buffer. With a
    // width of 320 and a recent start of 320, an area from 330 to 400 resolves to 320.
    if (right - left + 1 == display_w) return left;
    for (int i = 0; i < n; ++i)
        if (int32_t(t.display_start_history[i]) == left) return left;
    for (int i = 0; i < n; ++i) {
        const int32_t s = int32_t(t.display_start_history[i]);
        if (s <= left && left < s + display_w) return s < 0 ? gpu_state.display_area_x : s;
    }
    return gpu_state.display_area_x;
}

void drop_item(Walk& w, const WsUiItem& it)
{
    ++w.dropped;
    if (w.dropped_listed < 8) w.dropped_list[w.dropped_listed++] = {it.opcode, it.rank, it.x, it.w, it.y, it.h};
}

// Edges are half-open, so items that merely touch do not overlap.
bool overlaps(const WsUiItem& a, const WsUiItem& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool contains(const WsUiItem& outer, const WsUiItem& in)
{
    return outer.x <= in.x && outer.y <= in.y && outer.x + outer.w >= in.x + in.w && outer.y + outer.h >= in.y + in.h;
}

// The union of the marked items overlapping `it` covers it completely.
bool covered(const Walk& w, const WsUiItem& it)
{
    std::vector<const WsUiItem*> over;
    // Cuts the item into vertical strips at the edges of the overlapping items. Within a strip an
    // overlapping item either spans the full width or is absent, so coverage becomes a
    // one-dimensional test in y.
    std::vector<int32_t> xs{it.x, it.x + it.w};
    for (uint32_t i = 0; i < w.item_count; ++i) {
        const WsUiItem& m = w.items[i];
        if (!m.marked || !overlaps(m, it)) continue;
        over.push_back(&m);
        xs.push_back(std::clamp(m.x, it.x, it.x + it.w));
        xs.push_back(std::clamp(m.x + m.w, it.x, it.x + it.w));
    }
    if (over.empty()) return false;
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
        if (xs[k] == xs[k + 1]) continue;
        std::vector<std::pair<int32_t, int32_t>> spans;
        for (const WsUiItem* m : over)
            if (m->x <= xs[k] && m->x + m->w >= xs[k + 1]) spans.push_back({m->y, m->y + m->h});
        std::sort(spans.begin(), spans.end());
        // Spans are sorted by their top, so one pass is enough. For an item from 0 to 20, spans
        // 0..10 and 8..20 reach 20; with 0..10 and 12..20 the reach stops at 10 and the strip is
        // not covered.
        int32_t reach = it.y;
        for (const auto& [a, b] : spans)
            if (a <= reach) reach = std::max(reach, b);
        if (reach < it.y + it.h) return false;
    }
    return true;
}

void finish_walk(Walk& w, int32_t vx, int32_t J, int32_t H)
{
    if (w.item_count == 0) return;
    if (w.rank == 0xFFFF) {
        for (uint32_t i = 0; i < w.item_count; ++i) drop_item(w, w.items[i]);
        w.rej_rank += w.item_count;
        w.item_count = 0;
        return;
    }
    // Becomes the nearest slot behind the front one that holds an axis-aligned item, or stays -1
    // if there is none. Backing panels are looked for in that slot alone.
    int32_t e = -1;
    for (uint32_t i = 0; i < w.item_count; ++i) {
        WsUiItem& it = w.items[i];
        if (it.non_axis) continue;
        if (it.rank == w.rank)
            it.marked = 1;
        else if (it.rank < w.rank)
            e = std::max<int32_t>(e, it.rank);
    }
    const int32_t h4 = H / 4;
    // Repeats because a newly marked item can bring in others that enclose or adjoin it. Each
    // further pass needs at least one new mark, so the loop ends.
    for (bool changed = e >= 0; changed;) {
        changed = false;
        for (uint32_t i = 0; i < w.item_count; ++i) {
            WsUiItem& it = w.items[i];
            if (it.marked || it.non_axis || it.rank != e) continue;
            // Untextured flat quads and untextured rectangles of variable size.
            const bool panel = it.opcode <= 0x2B ? (it.opcode >= 0x28) : (it.opcode >= 0x60 && it.opcode <= 0x63);
            bool mark = false;
            for (uint32_t k = 0; k < w.item_count && !mark; ++k) {
                const WsUiItem& m = w.items[k];
                if (!m.marked) continue;
                if (panel && contains(it, m)) mark = true;
                const bool hover = it.x < m.x + m.w && m.x < it.x + it.w;
                const int32_t vgap = it.y + it.h <= m.y ? m.y - (it.y + it.h)
                                     : m.y + m.h <= it.y ? it.y - (m.y + m.h) : 0;
                // Small neighbours join as well. In a 320 by 240 view that means at most 80 by 60,
                // sharing some columns with a marked item and less than 5 lines away: a gap of 4
                // joins, a gap of 5 does not.
                if (it.w <= J / 4 && it.h <= h4 && hover && vgap < 5) mark = true;
            }
            if (mark) {
                it.marked = 1;
                ++w.backing_panels;
                changed = true;
            }
        }
    }
    // Triangles and tilted quads stay only where marked items lie behind their whole bounding box.
    // This runs after the panels are settled, so panels count as cover.
    for (uint32_t i = 0; i < w.item_count; ++i) {
        WsUiItem& it = w.items[i];
        if (it.non_axis && it.rank == w.rank && covered(w, it)) {
            it.marked = 1;
            ++w.enclosed_parts;
        }
    }
    // Compacts in place and keeps list order. it.index still holds the position from before the
    // compaction.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < w.item_count; ++i) {
        if (w.items[i].marked)
            w.items[kept++] = w.items[i];
        else
            drop_item(w, w.items[i]);
    }
    w.rej_rank += w.item_count - kept;
    w.item_count = kept;
    w.dense = kept >= 32 && !ws_3d_detection() && !ws_local_view_active();
    if (kept == 0) return;
    std::vector<WsUiRect> rects(kept);
    for (uint32_t i = 0; i < kept; ++i) {
        const WsUiItem& it = w.items[i];
        rects[i] = {it.key, it.x, it.w, it.y, it.h, 0, 0};
    }
    ws_group_ui_rects(rects.data(), kept, J, w.dense, w.in_place);
    // Sized by item, since group numbers are used as indices and there cannot be more used groups
    // than items.
    std::vector<int32_t> top(kept, INT32_MAX), bottom(kept, INT32_MIN);
    for (uint32_t i = 0; i < kept; ++i) {
        const uint32_t g = uint32_t(rects[i].group);
        top[g] = std::min(top[g], w.items[i].y);
        bottom[g] = std::max(bottom[g], w.items[i].y + w.items[i].h);
    }
    for (uint32_t i = 0; i < kept; ++i) {
        WsUiItem& it = w.items[i];
        const uint32_t g = uint32_t(rects[i].group);
        // The anchor from the grouping is relative to the view. Adding vx and taking off the draw
        // offset turns it back into the coordinates of the command, the reverse of how it.x was
        // made.
        it.anchor_x = vx + rects[i].anchor - it.draw_offset;
        it.root = g;
        // Groups in the upper half hold on to their top edge, the others to their bottom. With H =
        // 240, a group from 10 to 30 gets 10 and one from 200 to 230 gets 230.
        it.anchor_y = (top[g] + bottom[g]) / 2 < H / 2 ? top[g] : bottom[g];
    }
    if (ws_local_view_split_shown()) {
        // A short full-width group across the middle of a split picture (a
        // divider, a shared banner) stays centred.
        std::vector<int32_t> lo(kept, INT32_MAX), hi(kept, INT32_MIN);
        std::vector<uint8_t> full(kept, 1);
        for (uint32_t i = 0; i < kept; ++i) {
            const uint32_t g = uint32_t(rects[i].group);
            lo[g] = std::min(lo[g], w.items[i].x);
            hi[g] = std::max(hi[g], w.items[i].x + w.items[i].w);
            full[g] = full[g] && w.items[i].full_width;
        }
        for (uint32_t i = 0; i < kept; ++i) {
            WsUiItem& it = w.items[i];
            const uint32_t g = uint32_t(rects[i].group);
            // full_width asks for a draw area as wide as the display, so elements clipped to one
            // half of the split do not qualify, and one such item rules out its group.
            if (lo[g] < J / 2 && hi[g] > J / 2 && bottom[g] - top[g] <= H / 4 && full[g]) {
                it.anchor_x = vx + J / 2 - it.draw_offset;
                it.centre = 1;
            }
        }
    }
    w.candidates += kept;
}

// Discards the analysis. Because item_count becomes 0, later nodes of the same list return early
// from the checks, and they record no further reason. Reasons outside 1..5 are not tallied, though
// the address is kept.
void stale(Walk& w, uint32_t address, int reason)
{
    if (reason >= 1 && reason <= 5) ++w.stale_why[reason - 1];
    w.stale_addr = address;
    clear_analysis(w);
    ++w.rej_stale;
    ++w.generation;
}

const PacketRecord* find_packet(Walk& w, uint32_t resolved)
{
    // The index is rebuilt on the first lookup after a change, not for every node recorded.
    if (w.index_generation != w.generation || w.index_count != w.packet_count) {
        for (uint32_t i = 0; i < w.packet_count; ++i) w.index[i] = uint16_t(i);
        std::sort(w.index, w.index + w.packet_count, [&](uint16_t a, uint16_t b) {
            // Equal addresses are ordered by position, so the lower bound finds the earliest
            // record.
            return w.packets[a].address != w.packets[b].address ? w.packets[a].address < w.packets[b].address : a < b;
        });
        w.index_generation = w.generation;
        w.index_count = w.packet_count;
    }
    uint16_t* end = w.index + w.packet_count;
    uint16_t* it = std::lower_bound(w.index, end, resolved,
                                    [&](uint16_t i, uint32_t a) { return w.packets[i].address < a; });
    return it != end && w.packets[*it].address == resolved ? &w.packets[*it] : nullptr;
}

}  // namespace

// Drops the current analysis for either setting, so items found under the old setting are not
// used.
void ws_set_auto_ui(int on)
{
    Walk& w = *walk_state();
    w.on = on != 0;
    clear_analysis(w);
    ++w.generation;
}
void ws_set_auto_ui_in_place(int on) { walk_state()->in_place = on != 0; }
void ws_set_sprite_scaling(int on) { walk_state()->sprite_scaling = on != 0; }
bool ws_auto_ui() { return walk_state()->on != 0; }
bool ws_auto_ui_in_place() { return walk_state()->in_place != 0; }
bool ws_sprite_scaling() { return walk_state()->sprite_scaling != 0; }

void ws_walk_display_list(uint32_t start)
{
    Walk& w = *walk_state();
    ++w.generation;
    // Clearing comes before the early return, so a switched-off walk leaves no items from the
    // previous list behind.
    clear_analysis(w);
    w.rej_opcode = w.rej_not_axis = w.rej_degenerate = w.rej_too_big = w.rej_cap = w.rej_rank = w.rej_stale = 0;
    w.dropped = w.dropped_listed = 0;
    if (!w.on || !ws_configured() || ws_present_native_43()) return;

    int32_t vx = 0;
    const int32_t J = view_width(&vx);
    const int32_t H = display_height();
    const int32_t display_w = ws_display_width() ? ws_display_width() : 320;
    // The list may draw before it sets its own area or offset, so the walk starts from the GPU's
    // present values and follows the list's changes in local copies.
    int32_t left = gpu_state.draw_area_left, right = gpu_state.draw_area_right, off_x = gpu_state.draw_offset_x;
    // Header-only nodes are taken as ordering-table entries. The first one wraps 0xFFFF to 0;
    // commands met before it belong to no slot and are not collected.
    uint16_t slot = 0xFFFF;
    int32_t best_rank = -1;
    uint32_t addr = start & 0x1FFFFCu;
    // The count is the top byte of the header, at most 255, so a packet fits.
    uint32_t words[256];
    for (uint32_t node = 0; node < kMaxNodes; ++node) {
        const uint32_t header = bus_read32(addr);
        const uint32_t count = header >> 24;
        const uint32_t next = header & 0xFFFFFF;
        // Nodes past the cap are followed but neither recorded nor parsed. If items were found,
        // the check finds no record for such a node and drops the analysis.
        if (w.packet_count >= kMaxPackets) {
            ++w.rej_cap;
        } else {
            for (uint32_t i = 0; i < count; ++i) words[i] = bus_read32(addr + 4 + 4 * i);
            w.packets[w.packet_count++] = {bus_dma_address_resolve(addr).offset, header, count,
                                           count ? ws_packet_hash(words, count) : kEmptyHash};
            ++w.generation;
            if (count == 0) {
                ++slot;
            } else {
                for (uint32_t i = 0; i < count;) {
                    const uint32_t* c = words + i;
                    const uint32_t op = c[0] >> 24;
                    const int len = gp0_command_word_count(int(op));
                    // Stops reading this packet at a command of unknown length, at an image
                    // upload, whose data length is not in the command table's fixed size, or at a
                    // command that runs past the packet's end.
                    if (len <= 0 || (op >= 0xA0 && op <= 0xBF) || i + uint32_t(len) > count) break;
                    const uint32_t cmd_addr = addr + 4 + 4 * i;
                    i += uint32_t(len);
                    if (op == 0xE3) left = int32_t(c[0] & 0x3FF);
                    if (op == 0xE4) right = int32_t(c[0] & 0x3FF);
                    if (op == 0xE5) off_x = sx11(c[0]);
                    if (op < 0x20 || op > 0x7F) continue;
                    // Counts before the filters below, so a front slot holding only lines or
                    // oversized shapes still becomes the front slot, and items in slots behind it
                    // are then dropped. Later slots draw over earlier ones, hence the maximum.
                    if (slot != 0xFFFF) best_rank = std::max<int32_t>(best_rank, slot);
                    const int32_t base = buffer_base(left, right, display_w);
                    if (slot == 0xFFFF) continue;
                    if (w.item_count >= kMaxItems) {
                        ++w.rej_cap;
                        continue;
                    }
                    WsUiItem it{};
                    int32_t x0, y0, bw, bh;
                    if (op >= 0x20 && op <= 0x3F) {
                        const bool quad = op & 0x08, shaded = op & 0x10, tex = op & 0x04;
                        const int n = quad ? 4 : 3;
                        // k is the word index of the next vertex. Shaded vertices after the first
                        // are preceded by a colour word and textured ones are followed by a
                        // texture word: a shaded textured quad has its vertices at words 1, 4, 7
                        // and 10, a flat textured one at 1, 3, 5 and 7.
                        int xs[4], ys[4], k = 1;
                        for (int v = 0; v < n; ++v) {
                            if (shaded && v > 0) ++k;
                            xs[v] = sx11(c[k]);
                            ys[v] = sy11(c[k]);
                            k += tex ? 2 : 1;
                        }
                        x0 = *std::min_element(xs, xs + n);
                        y0 = *std::min_element(ys, ys + n);
                        bw = *std::max_element(xs, xs + n) - x0;
                        bh = *std::max_element(ys, ys + n) - y0;
                        // Non-axis shapes are counted as rejected here but still recorded, because
                        // finish_walk may keep them as enclosed parts.
                        it.non_axis = !(quad && quad_is_axis_rect(xs, ys));
                        if (it.non_axis) ++w.rej_not_axis;
                    } else if (op >= 0x60) {
                        x0 = sx11(c[1]);
                        y0 = sy11(c[1]);
                        // Bits 3 and 4 choose a fixed size; 0 means that the size is in the
                        // command, one word later when a texture word comes first.
                        const uint32_t size = (op >> 3) & 3;
                        if (size == 1) {
                            bw = bh = 1;
                        } else if (size == 2) {
                            bw = bh = 8;
                        } else if (size == 3) {
                            bw = bh = 16;
                        } else if (op & 4) {
                            bw = int32_t(c[3] & 0x3FF);
                            bh = int32_t((c[3] >> 16) & 0x1FF);
                        } else {
                            bw = int32_t(std::min<uint32_t>(c[2] & 0xFFFF, 1023));
                            bh = int32_t(std::min<uint32_t>(c[2] >> 16, 511));
                        }
                        if (bw == 0 || bh == 0) {
                            ++w.rej_degenerate;
                            continue;
                        }
                    } else {
                        ++w.rej_opcode;  // lines
                        continue;
                    }
                    // Makes x relative to the buffer's left column: in a buffer starting at 320, a
                    // draw offset of 320 gives 0.
                    const int32_t off = off_x - base;
                    // Elements touching both edges of the view, within J / 64, count as full-width
                    // and are left out, as are large blocks. In a 320 by 240 view 170 by 70 and 80
                    // by 120 are rejected, while 300 by 20 at x = 10 stays.
                    const bool spans = x0 + off <= vx + J / 64 && x0 + bw + off >= vx + J - J / 64;
                    if (spans || (bw > J / 2 && bh > H / 4) || (bw >= J / 4 && bh >= H / 2)) {
                        ++w.rej_too_big;
                        continue;
                    }
                    const bool poly = op < 0x60;
                    const bool textured = op & 0x04;
                    uint32_t key = 0;
                    if (textured) {
                        key = (c[2] >> 16) * 0x9E3779B1u;
                        // The page sits in the upper half of the second vertex's texture word,
                        // which is word 5 when shaded and word 4 when flat.
                        if (poly) key ^= (c[(op & 0x10) ? 5 : 4] >> 5) & 0xFF800u;  // the texture-page word
                    }
                    // Adds a band of 24 lines from the item's middle: 48 to 71 give 16 and 72
                    // gives 24, so similar elements at different heights get different keys.
                    if (y0 + bh / 2 >= 0) key ^= uint32_t((y0 + bh / 2) / 3) & 0xF8u;
                    key ^= poly ? 1u : 2u;
                    if (key == 0) key = 1;
                    it.key = key;
                    it.x = x0 + off - vx;
                    it.w = bw;
                    it.y = y0;
                    it.h = bh;
                    it.index = w.item_count;
                    // This is the address of the command itself, not of its node, and it is what
                    // ws_ui_item_for searches for.
                    it.address = bus_dma_address_resolve(cmd_addr).offset;
                    it.rank = slot;
                    it.draw_offset = off;
                    it.opcode = uint8_t(op);
                    it.full_width = right - left + 1 >= display_w;
                    it.count = uint32_t(len);
                    it.hash = ws_packet_hash(c, uint32_t(len));
                    w.items[w.item_count++] = it;
                }
            }
        }
        if (next == 0xFFFFFF) break;
        addr = next & 0x1FFFFCu;
    }
    w.rank = best_rank < 0 ? 0xFFFF : uint16_t(best_rank);
    finish_walk(w, vx, J, H);
}

void ws_check_list_header(uint32_t address, uint32_t header)
{
    Walk& w = *walk_state();
    // Without items there is nothing to protect, so the lookup is saved.
    if (w.item_count == 0) return;
    const PacketRecord* p = find_packet(w, bus_dma_address_resolve(address).offset);
    if (!p)
        stale(w, address, 2);
    else if (p->header != header)
        stale(w, address, 3);
}

void ws_check_list_packet(uint32_t address, uint32_t count)
{
    Walk& w = *walk_state();
    if (w.item_count == 0) return;
    const PacketRecord* p = find_packet(w, bus_dma_address_resolve(address).offset);
    if (!p) {
        stale(w, address, 2);
        return;
    }
    // Must come before the copy: a match limits count to the recorded 255 at most, which the
    // buffer can hold.
    if (p->count != count) {
        stale(w, address, 4);
        return;
    }
    uint32_t words[256];
    // Reads memory again at delivery time, so words changed since the walk show up as a different
    // hash.
    for (uint32_t i = 0; i < count; ++i) words[i] = bus_read32(address + 4 + 4 * i);
    if ((count ? ws_packet_hash(words, count) : kEmptyHash) != p->hash) stale(w, address, 5);
}

// The DMA controller reports each node of a linked list it sends.
void ws_note_list_header(uint32_t address, uint32_t header) { ws_check_list_header(address, header); }
void ws_note_list_packet(uint32_t address, uint32_t count) { ws_check_list_packet(address, count); }

// The pointer leads into the walk's own table, whose contents change with the next walk or when
// the analysis is dropped.
const WsUiItem* ws_ui_items(uint32_t* count)
{
    Walk& w = *walk_state();
    if (count) *count = w.item_count;
    return w.items;
}

const WsUiItem* ws_ui_item_for(uint32_t resolved)
{
    // The GPU draws the packets in the order the walk met them: the search
    // starts after the item found last.
    static uint32_t cursor = 0;
    Walk& w = *walk_state();
    for (uint32_t k = 0; k < w.item_count; ++k) {
        // The cursor may be left over from a longer list; the modulo brings it back into range.
        // With no items the loop body does not run, so there is no division by zero.
        const uint32_t i = (cursor + k) % w.item_count;
        if (w.items[i].address == resolved) {
            cursor = i + 1;
            return &w.items[i];
        }
    }
    return nullptr;
}

void ws_ui_invalidate(uint32_t address, int reason) { stale(*walk_state(), address, reason); }
int32_t ws_ui_rank() { return walk_state()->rank == 0xFFFF ? -1 : walk_state()->rank; }
bool ws_ui_dense() { return walk_state()->dense != 0; }
void ws_ui_count_transform() { ++walk_state()->transforms; }
uint32_t ws_ui_candidates() { return walk_state()->candidates; }
uint32_t ws_ui_transforms() { return walk_state()->transforms; }

// Writes the members of a JSON object without the enclosing braces and returns the length without
// the terminator. A null buffer or a size of 0 gives 0.
size_t ws_ui_groups_json(char* buf, size_t size)
{
    if (!buf || size == 0) return 0;
    Walk& w = *walk_state();
    int32_t vx = 0;
    WsLocalView lv;
    const bool local = ws_local_view_query(&lv);
    if (local) vx = lv.x;
    const int32_t dw = local ? lv.half_width : (ws_display_width() ? ws_display_width() : 320);
    size_t n = 0;
    auto put = [&](int k) {
        // snprintf returns the length it wanted to write, so the position is held at the
        // terminator when the text was cut.
        if (k > 0) n = std::min(size - 1, n + size_t(k));
    };
    put(std::snprintf(buf + n, size - n,
                      "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
                      "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
                      "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
                      "\"enclosed_parts\":%u,\"n\":%u,",
                      int(ws_configured() && !ws_present_native_43()), w.on, w.dense, ws_ui_rank(), int(vx), int(dw), 24,
                      w.rej_opcode, w.rej_not_axis, w.rej_degenerate, w.rej_too_big, w.rej_cap, w.rej_rank, w.rej_stale,
                      w.stale_why[0], w.stale_why[1], w.stale_why[2], w.stale_why[3], w.stale_why[4], w.stale_addr,
                      w.backing_panels, w.enclosed_parts, w.item_count));
    put(std::snprintf(buf + n, size - n, "\"rank_dropped\":["));
    for (uint32_t i = 0; i < w.dropped_listed && size - n >= 120; ++i) {
        const Dropped& d = w.dropped_list[i];
        put(std::snprintf(buf + n, size - n, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}",
                          i ? "," : "", d.opcode, d.rank, d.x, d.w, d.y, d.h));
    }
    put(std::snprintf(buf + n, size - n, "],\"items\":["));
    // Stops while there is still room for a whole entry, so long lists end early; the "n" written
    // above still gives the full item count.
    for (uint32_t i = 0; i < w.item_count && size - n >= 220; ++i) {
        const WsUiItem& it = w.items[i];
        const int32_t mid = it.y + it.h / 2;
        const uint32_t band = mid < 0 ? 0 : uint32_t(mid / 24) & 31;
        put(std::snprintf(buf + n, size - n,
                          "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
                          "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                          i ? "," : "", it.index, it.opcode, it.key, it.root, it.x, it.w, it.y, it.h, band,
                          it.opcode < 0x60 ? 1u : 2u, it.anchor_x, it.address));
    }
    put(std::snprintf(buf + n, size - n, "]"));
    return n;
}

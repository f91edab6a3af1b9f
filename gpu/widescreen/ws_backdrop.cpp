// Native-wide backdrop evaluation: the first run of textured rectangles of a
// frame (a 2D backdrop drawn as tiles) is laid on a grid of 8-pixel columns
// and up to 32 row bands covering the wide picture. When it covers the 4:3
// picture but not the wide margins on two frames close together, the game
// would reveal unfilled margins: the widescreen engine then presents such
// frames as 4:3.
#include "gpu/widescreen/ws_backdrop.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "gpu/ports/packet_tags.h"
#include "gte/widescreen/widescreen.h"

namespace {

// Collects one frame's opening rectangles as marks on a coverage grid, then turns the marks into a
// verdict. Each drawing packet enters through ws_backdrop_packet, which has set_up rebuild the
// grid when the frame number changes, then either notes the rectangle or closes the run. The grid
// and the result are shared by all these functions, and the pending flag gates them: evaluation
// clears it, so later rectangles of that frame are ignored. The verdict leaves through the result
// and, for a reveal, the frame history.
struct Grid {
    bool active = false, pending = false, set_up = false;
    uint32_t frame = 0;
    int32_t width = 0, height = 0, extra = 0;
    int32_t origin = 0, columns = 0, row_height = 1, rows = 0;
    int32_t min_x = INT_MAX, max_x = INT_MIN;
    uint32_t mask[1024] = {};
};
Grid grid;
WsBackdropResult result;

int32_t picture_width()
{
    const int32_t w = ws_display_width();
    return w ? w : 320;
}

int32_t picture_height()
{
    DisplayGeometry g;
    gpu_display_geometry(&g);
    return g.visible_height ? g.visible_height : 240;
}

void set_up(uint32_t frame)
{
    if (grid.set_up && grid.frame == frame) return;
    // A run that no other packet ended is still open here and must be evaluated before its marks
    // are wiped. The signed difference keeps the frame order right when the counter wraps.
    if (grid.set_up && int32_t(frame - grid.frame) > 0 && grid.pending) ws_backdrop_evaluate();
    // A frame number that went backwards makes last_short meaningless, so the whole history is
    // dropped.
    if (grid.set_up && int32_t(frame - grid.frame) < 0) result = WsBackdropResult{};
    grid.set_up = grid.active = grid.pending = true;
    grid.frame = frame;
    grid.width = picture_width();
    grid.height = picture_height();
    grid.extra = ws_nw_extra_per_side();
    const int64_t wide = int64_t(grid.width) + 2 * int64_t(grid.extra);
    if (wide > 8192) {
        // The mask holds 1024 columns, so a wider picture gets a grid centred on it, leaving the
        // outer margins off the grid.
        grid.origin = (grid.width - 8192) / 2;
        grid.columns = 1024;
    } else {
        grid.origin = -grid.extra;
        grid.columns = int32_t(std::max<int64_t>(0, (wide + 7) / 8));
    }
    // Rounding up keeps the bands within the 32 bits of a mask word: height 240 gives bands of 8
    // lines and 30 rows.
    grid.row_height = grid.height > 0 ? (grid.height + 31) / 32 : 1;
    grid.rows = (grid.height + grid.row_height - 1) / grid.row_height;
    result.rects_pending = 0;
    grid.min_x = INT_MAX;
    grid.max_x = INT_MIN;
    std::memset(grid.mask, 0, sizeof grid.mask);
}

// The column whose centre is the first at or right of x.
int32_t column_at(int32_t x) { return std::clamp((x - grid.origin + 3) / 8, 0, grid.columns); }

}  // namespace

void ws_backdrop_reset()
{
    grid = Grid{};
    result = WsBackdropResult{};
}

void ws_backdrop_note_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!grid.active || !grid.pending || x0 >= x1 || y0 >= y1) return;
    // Count and extent are taken before the centre tests, so a rectangle too thin to mark any cell
    // still counts.
    ++result.rects_pending;
    grid.min_x = std::min(grid.min_x, x0);
    grid.max_x = std::max(grid.max_x, x1);
    uint32_t rows = 0;
    for (int32_t r = 0; r < grid.rows && r < 32; ++r) {
        const int32_t cy = r * grid.row_height + grid.row_height / 2;
        if (cy >= y0 && cy < y1) rows |= 1u << r;
    }
    if (rows == 0) return;
    for (int32_t j = 0; j < grid.columns; ++j) {
        const int32_t cx = grid.origin + 8 * j + 4;
        if (cx >= x0 && cx < x1) grid.mask[j] |= rows;
    }
}

void ws_backdrop_evaluate()
{
    grid.pending = false;
    if (!grid.active || result.rects_pending == 0 || grid.extra <= 0 || grid.width <= 0 || grid.height <= 0) return;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full mask.
    const uint32_t row_mask = grid.rows >= 32 ? 0xFFFFFFFFu : (1u << grid.rows) - 1;
    // With width 320 and extra 53 the origin is -53, so c0 is 7 and c1 is 47: 40 picture columns,
    // with the margins on either side.
    const int32_t c0 = column_at(0), c1 = column_at(grid.width);
    int64_t covered = 0;
    int32_t per_row[32] = {};
    for (int32_t j = c0; j < c1; ++j) {
        const uint32_t m = grid.mask[j] & row_mask;
        covered += std::popcount(m);
        for (int32_t r = 0; r < grid.rows && r < 32; ++r)
            if (m & (1u << r)) ++per_row[r];
    }
    const int64_t canonical = c1 - c0, cells = canonical * grid.rows;
    ++result.evaluations;
    result.eval_frame = grid.frame;
    result.rects = result.rects_pending;
    result.min_x = grid.min_x;
    result.max_x = grid.max_x;
    result.full = result.short_ = 0;
    result.canon_pct = result.left_pct = result.right_pct = 0;
    if (cells == 0) return;
    result.canon_pct = int32_t(covered * 100 / cells);
    result.full = covered * 100 >= 90 * cells ? 1 : 0;
    if (!result.full) return;

    // Rows the backdrop fills across the picture, and how far into each margin.
    uint32_t full_rows = 0;
    for (int32_t r = 0; r < grid.rows && r < 32; ++r)
        if (int64_t(per_row[r]) * 100 >= 90 * canonical) full_rows |= 1u << r;
    const int n = std::popcount(full_rows);
    // Only rows filled across the picture are expected in a margin, so bands the backdrop leaves
    // empty don't count as short. An empty range yields 100.
    auto margin_pct = [&](int32_t from, int32_t to) {
        int64_t got = 0, possible = 0;
        for (int32_t j = from; j < to; ++j) {
            possible += n;
            got += std::popcount(grid.mask[j] & full_rows);
        }
        return possible == 0 ? 100 : int32_t(got * 100 / possible);
    };
    result.left_pct = margin_pct(0, c0);
    result.right_pct = margin_pct(c1, grid.columns);
    // Margin parts beyond a capped grid have no cells, so the rectangles' extent decides there.
    const bool left_short = -grid.extra < grid.origin && -grid.extra < grid.min_x;
    const int64_t grid_end = int64_t(grid.origin) + 8 * int64_t(grid.columns);
    const bool right_short = grid_end < grid.width + grid.extra && grid.max_x < grid.width + grid.extra;
    result.short_ = result.left_pct < 100 || result.right_pct < 100 || left_short || right_short ? 1 : 0;
    if (!result.short_) return;
    ++result.short_frames;
    // One short frame alone triggers nothing. After a short frame 100, another at 106 reveals, but
    // one at 107 only becomes the new reference.
    if (result.has_short && grid.frame - result.last_short <= 6) {
        result.reveal = 1;
        result.reveal_frame = grid.frame;
        WsFrameHistory& h = ws_frame_history();
        h.backdrop_veto = 1;
        h.backdrop_veto_frame_a = grid.frame;
        h.backdrop_veto_frame_b = grid.frame;
    }
    result.has_short = true;
    result.last_short = grid.frame;
}

void ws_backdrop_packet(int opcode, const uint32_t* words, bool tagged, uint32_t packet_class, bool from_buffer)
{
    if (ws_mode() != kWsNativeWide || opcode < 0x20 || opcode > 0x7F || ws_nw_extra_per_side() <= 0) return;
    set_up(ws_frame());
    const bool rect = opcode >= 0x60;
    if (rect && (opcode & 0x04) && !tagged && packet_class == 0 && !from_buffer) {
        int32_t x = 0, y = 0;
        gpu_decode_vertex(words[1], &x, &y);
        int32_t w = 0, h = 0;
        // Bits 3 and 4 select the size: 0x64 reads it from word 3, 0x74 is 8x8 and 0x7C is 16x16.
        switch ((opcode >> 3) & 3) {
        case 0:
            w = int32_t(words[3] & 0x3FF);
            h = int32_t((words[3] >> 16) & 0x1FF);
            break;
        case 1: w = h = 1; break;
        case 2: w = h = 8; break;
        default: w = h = 16; break;
        }
        ws_backdrop_note_rect(x, y, x + w, y + h);
        return;
    }
    // Packets ahead of the first noted rectangle leave the run open.
    if (grid.pending && result.rects_pending > 0) ws_backdrop_evaluate();
}

const WsBackdropResult& ws_backdrop_result() { return result; }

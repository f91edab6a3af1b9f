// The GPU side of precise vertices: for each triangle of a polygon packet the
// vertex words are looked up by the guest address they were read from, and
// the precise screen positions (16.16) and inverse depths go to the renderer
// beside the integer ones. The renderer draws VRAM at native resolution from
// the integer positions; the precise ones only place its scaled targets.
#include "gpu/backend/pgxp_feed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/hooks/event_count.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/gpu_hooks.h"
#include "gpu/neighbours.h"
#include "gpu/ports/packet_tags.h"
#include "gte/pgxp/pgxp.h"
#include "gte/widescreen/widescreen.h"

namespace {

uint32_t vertex_address(int index)
{
    const uint32_t base = gpu_state.gp0_cmd_source_addr;
    return base == 0xFFFFFFFFu ? 0xFFFFFFFFu : base + 4u * uint32_t(index);
}

float float_bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

namespace {

// The view sample of a polygon for frame generation: each vertex's view-space
// record, of two candidates for one screen position the one whose depth is
// nearer to the other vertices'.
void push_view_sample(const int idx[3], const int* xs, const int* ys)
{
    PgxpViewRecord found[3][2];
    int n[3];
    for (int i = 0; i < 3; ++i) n[i] = pgxp_vertex_records_lookup(gpu_state.gp0_cmd_buf[idx[i]], found[i]);
    uint32_t ids[3] = {0, 0, 0};
    int32_t pos[9] = {}, scales[3] = {}, sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        sx[i] = xs[i];
        sy[i] = ys[i];
        if (n[i] == 0) continue;
        int pick = 0;
        if (n[i] == 2) {
            int64_t others = 0;
            int count = 0;
            for (int j = 0; j < 3; ++j)
                if (j != i && n[j] > 0) others += found[j][0].z, count++;
            if (count > 0) {
                const int64_t mean = others / count;
                if (std::llabs(found[i][1].z - mean) < std::llabs(found[i][0].z - mean)) pick = 1;
            }
        }
        const PgxpViewRecord& r = found[i][pick];
        ids[i] = r.hash;
        pos[3 * i] = r.x, pos[3 * i + 1] = r.y, pos[3 * i + 2] = r.z;
        scales[i] = int32_t(r.h);
    }
    gpu_renderer_hooks->push_view_sample(ids, pos, scales, sx, sy);
}

}  // namespace

namespace {

bool native_wide_frame()
{
    return ws_mode() == kWsNativeWide && ws_native_wide_present_active() && ws_nw_extra_per_side() > 0;
}

// Saturated vertices may be placed from their precise x while projection
// correction widens a native-wide frame and the packet came from RAM.
bool wide_rescue_on()
{
    return ws_projection_correction(nullptr) && native_wide_frame() && gpu_state.gp0_cmd_source_addr != 0xFFFFFFFFu;
}

constexpr int32_t kPreciseLimit = 0x0FFFFFFF;

// The PGXP record of a vertex word on the decoded row y with a precise x
// the GTE kept within range; false when there is none.
bool row_record(uint32_t address, uint32_t word, int y, int32_t* precise_x)
{
    int32_t px = 0, py = 0, d = 0;
    if (!pgxp_lookup_vertex(address, word, &px, &py, &d)) return false;
    if ((py >> 16) != y || px < -kPreciseLimit || px > kPreciseLimit) return false;
    *precise_x = px;
    return true;
}

// The precise x of a vertex the GTE saturated at the left (-1024) or right
// (1023) limit, when its record lies beyond that limit.
bool saturated_x(uint32_t address, uint32_t word, int x, int y, int32_t* precise_x)
{
    if (x != 1023 && x != -1024) return false;
    int32_t px = 0;
    if (!row_record(address, word, y, &px)) return false;
    if (x == -1024 ? px >= -0x4000000 : px <= 0x3FFFFFF) return false;
    *precise_x = px;
    return true;
}

}  // namespace

void gpu_pgxp_push_vertices(int i0, int i1, int i2, const int* xs, const int* ys)
{
    if (gpu_backend_kind() == 1 && ws_projection_correction(nullptr) && ws_mode() == kWsNativeWide &&
        ws_native_wide_present_active()) {
        const bool over = std::max({xs[0], xs[1], xs[2]}) - std::min({xs[0], xs[1], xs[2]}) > 1023 ||
                          std::max({ys[0], ys[1], ys[2]}) - std::min({ys[0], ys[1], ys[2]}) > 511;
        if (gpu_renderer_hooks) gpu_renderer_hooks->note_oversize_primitive(over ? 1 : 0);
    }
    if (gpu_renderer_hooks && gpu_renderer_hooks->wants_view_samples()) {
        const int idx[3] = {i0, i1, i2};
        push_view_sample(idx, xs, ys);
    }
    gpu_backend_set_precise_w(0, 0, 0, 0);
    gpu_backend_set_precise_z(0, 0, 0, 0);
    const bool geometry = pgxp_geometry_correction_value() != 0;
    if (!geometry && !ws_projection_correction(nullptr)) {
        gpu_backend_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const bool rescue = wide_rescue_on();
    const int idx[3] = {i0, i1, i2};
    int32_t px[3], py[3], pz[3] = {0, 0, 0};
    bool hit[3] = {false, false, false};
    int hits = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t word = gpu_state.gp0_cmd_buf[idx[i]];
        int x, y;
        gpu_decode_vertex(word, &x, &y);
        int32_t vx = int32_t(uint32_t(x) << 16), vy = int32_t(uint32_t(y) << 16), z = 0;
        hit[i] = geometry && pgxp_vertex_for_packet(vertex_address(idx[i]), word, x, y, &vx, &vy, &z) != 0;
        int32_t wide_x = 0;
        if (rescue && saturated_x(vertex_address(idx[i]), word, x, y, &wide_x)) {
            vx = wide_x;
            hit[i] = true;
            ws_count_projection_vertex();
        }
        hits += hit[i];
        pz[i] = z;
        px[i] = int32_t(uint32_t(vx) + uint32_t(xs[i] - x) * 65536u);
        py[i] = int32_t(uint32_t(vy) + uint32_t(ys[i] - y) * 65536u);
    }
    if (geometry) {
        pgxp_count_triangle(hits);
        PgxpTriangleLogEntry e{};
        e.frame = dispatch_frame_number();
        e.packet_address = gpu_state.gp0_cmd_source_addr;
        e.opcode = uint8_t(gpu_state.gp0_cmd_buf[0] >> 24);
        for (int i = 0; i < 3; ++i) {
            e.word_index[i] = uint8_t(idx[i]);
            e.word[i] = gpu_state.gp0_cmd_buf[idx[i]];
            e.sx[i] = int16_t(xs[i]);
            e.sy[i] = int16_t(ys[i]);
            e.hit[i] = hit[i];
            e.x[i] = px[i];
            e.y[i] = py[i];
            e.z[i] = uint16_t(pz[i]);
        }
        e.hits = uint16_t(hits);
        pgxp_tri_log_append(e);
    }
    if (hits > 0) {
        gpu_backend_set_precise_xy(1, px[0], py[0], px[1], py[1], px[2], py[2]);
        // The screen depths go along while the renderer draws with them
        // (depth test, seams, perspective colour, bloom sources).
        if (gpu_renderer_hooks && gpu_renderer_hooks->precise_z_available() && pz[0] != 0 && pz[1] != 0 && pz[2] != 0)
            gpu_backend_set_precise_z(1, float(pz[0]), float(pz[1]), float(pz[2]));
    } else {
        gpu_backend_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
    }
}

bool gpu_pgxp_oversize_rescue(const int idx[3], const int* xs, const int* ys)
{
    if (gpu_backend_kind() != 1 || !wide_rescue_on()) return false;
    for (int i = 0; i < 3; ++i) {
        const int x = xs[i], y = ys[i];
        if (y == 1023 || y == -1024) return false;
        int32_t px = 0;
        if (!row_record(vertex_address(idx[i]), gpu_state.gp0_cmd_buf[idx[i]], y, &px)) return false;
        const int whole = px >> 16;
        if (x == 1023 ? whole < 1023 : x == -1024 ? whole > -1024 : whole != x) return false;
    }
    return true;
}

void gpu_pgxp_push_w(int i0, int i1, int i2, bool w_cleared)
{
    if (!w_cleared) gpu_backend_set_precise_w(0, 0, 0, 0);
    if (!pgxp_texture_correction_value() || gpu_state.gp0_cmd_source_addr == 0xFFFFFFFFu) return;
    const int idx[3] = {i0, i1, i2};
    float z[3];
    for (int i = 0; i < 3; ++i) {
        const uint32_t word = gpu_state.gp0_cmd_buf[idx[i]];
        const uint32_t address = vertex_address(idx[i]);
        int32_t x, y, d = 0;
        pgxp_lookup_vertex(address, word, &x, &y, &d);
        const uint32_t depth = uint32_t(d) & 0xFFFF;
        if (depth == 0) return;
        if (depth == 0xFFFF) {
            const float f = float_bits(pgxp_lookup_address(address, word));
            if (!(f > 0.0f)) return;
            z[i] = f;
        } else {
            z[i] = float(depth);
        }
    }
    const float w[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
    const float m = std::max({w[0], w[1], w[2]});
    if (m > 0.0f) gpu_backend_set_precise_w(1, w[0] / m, w[1] / m, w[2] / m);
}

int gpu_vr_projective_packet()
{
    const uint32_t* w = gpu_state.gp0_cmd_buf;
    const uint32_t op = w[0] >> 24;
    if ((op & 0xE4) != 0x24) return 0;  // textured polygons only
    const uint32_t base = gpu_state.gp0_cmd_source_addr;
    // The OpenGL backend is selected only when its renderer registered.
    if (base == 0xFFFFFFFFu || gpu_backend_kind() != 1 || !gpu_renderer_hooks) return 0;
    const GpuRendererHooks& gl = *gpu_renderer_hooks;
    const bool pass = gpu_pgxp_active() && gl.projective_ready();
    if (pass) {
        machine_count_event("vr.projective.packet", 1);
    } else if (!(native_wide_frame() && pgxp_projective_enabled() && ws_projection_correction(nullptr) &&
                 gl.projective_ready())) {
        return 0;
    }
    const bool quad = op & 0x08, shaded = op & 0x10;
    const int n = quad ? 4 : 3, stride = 2 + (shaded ? 1 : 0);
    static const char* const kMiss[3] = {"vr.projective.miss0", "vr.projective.miss1", "vr.projective.miss2"};
    double v[4][8];
    bool wanted = pass;
    for (int k = 0; k < n; ++k) {
        const int at = 1 + k * stride;
        float h[4];
        if (!pgxp_projective_record(base + 4u * uint32_t(at), w[at], h)) {
            machine_count_event(kMiss[std::min(k, 2)], 1);
            return 0;
        }
        int x, y;
        gpu_decode_vertex(w[at], &x, &y);
        // A vertex the GTE saturated, or nearer than half the projection
        // distance, is what the console cannot draw as projected.
        if (x == 1023 || x == -1024 || y == 1023 || y == -1024 || h[2] < h[3]) wanted = true;
        const double hw = h[2];
        const uint32_t uv = w[at + 1];
        const uint32_t colour = shaded ? w[at - 1] : w[0];
        v[k][0] = hw * gpu_state.draw_offset_x + h[0];
        v[k][1] = hw * gpu_state.draw_offset_y + h[1];
        v[k][2] = hw;
        v[k][3] = double(uv & 0xFF);
        v[k][4] = double((uv >> 8) & 0xFF);
        v[k][5] = double(colour & 0xFF) / 255.0;
        v[k][6] = double((colour >> 8) & 0xFF) / 255.0;
        v[k][7] = double((colour >> 16) & 0xFF) / 255.0;
    }
    if (!wanted) return 0;
    if (pass) machine_count_event("vr.projective.draw", 1);
    const uint32_t clut_word = w[2] >> 16, page_word = w[2 + stride] >> 16;
    GpuState& s = gpu_state;
    s.texpage_x = page_word & 0xF;
    s.texpage_y = (page_word >> 4) & 1;
    s.semi_transparency = (page_word >> 5) & 3;
    s.texpage_colors = (page_word >> 7) & 3;
    const int clut_x = int(clut_word & 0x3F) * 16, clut_y = int((clut_word >> 6) & 0x1FF);
    const int raw = int((w[0] >> 24) & 1);
    const int blend = (w[0] & (1u << 25)) ? int((page_word >> 5) & 3) : -1;
    static constexpr int kTri[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < (quad ? 2 : 1); ++t) {
        double tri[24];
        for (int i = 0; i < 3; ++i) std::memcpy(tri + 8 * i, v[kTri[t][i]], sizeof v[0]);
        gl.projected_oversize(tri, int(page_word & 0xFFFF), clut_x, clut_y, raw, blend, 1);
    }
    return 1;
}

// The GPU side of precise vertices: for each triangle of a polygon packet the
// vertex words are looked up by the guest address they were read from, and
// the precise screen positions (16.16) and inverse depths go to the renderer
// beside the integer ones. The renderer draws VRAM at native resolution from
// the integer positions; the precise ones only place its scaled targets.
#include "gpu/backend/pgxp_feed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/neighbours.h"
#include "gpu/ports/packet_tags.h"
#include "gte/pgxp/pgxp.h"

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
    framegen_push_view_sample(ids, pos, scales, sx, sy);
}

}  // namespace

void gpu_pgxp_push_vertices(int i0, int i1, int i2, const int* xs, const int* ys)
{
    if (std::max({ys[0], ys[1], ys[2]}) - std::min({ys[0], ys[1], ys[2]}) > 511) gl_note_oversize_primitive(1);
    if (framegen_wants_view_samples()) {
        const int idx[3] = {i0, i1, i2};
        push_view_sample(idx, xs, ys);
    }
    gpu_backend_set_precise_w(0, 0, 0, 0);
    gpu_backend_set_precise_z(0, 0, 0, 0);
    uint64_t rescued = 0;
    const bool geometry = pgxp_geometry_correction_value() != 0;
    if (!geometry && !ws_projection_correction(&rescued)) {
        gpu_backend_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
        return;
    }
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
        if (gl_precise_z_available() && pz[0] != 0 && pz[1] != 0 && pz[2] != 0)
            gpu_backend_set_precise_z(1, float(pz[0]), float(pz[1]), float(pz[2]));
    } else {
        gpu_backend_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
    }
}

void gpu_pgxp_push_w(int i0, int i1, int i2)
{
    gpu_backend_set_precise_w(0, 0, 0, 0);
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

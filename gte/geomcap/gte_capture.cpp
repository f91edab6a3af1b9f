// GTE capture: every RTPS and RTPT of a frame is recorded with its inputs;
// while a render pass re-simulates a frame, commands that match a recorded
// one of the previous frame run with the rotation and translation
// interpolated from that record towards its partner in the newer frame.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/time/clock.h"
#include "gte/geomcap/geomcap.h"
#include "gte/geomcap/geomcap_internal.h"
#include "gte/gte.h"

using namespace geomcap;

namespace {

constexpr uint32_t kMaxCapacity = 0x40000;
constexpr uint32_t kModeIdle = 0, kModeCapturing = 1, kModeReplaying = 256;
constexpr uint32_t kRtps = 0x01, kRtpt = 0x30;
// The largest turn a captured transform may make between two frames and
// still be interpolated.
constexpr double kTrialAngle = 1.2;

struct GteRecord {
    uint64_t key;
    uint32_t ra;
    uint32_t command;
    uint32_t vertex[6];   // VXY0, VZ0 .. VXY2, VZ2 (the last four 0 for RTPS)
    int32_t rotation[9];
    int32_t translation[3];
    uint32_t other[5];    // OFX, OFY, H, DQA, DQB
    int32_t partner;      // previous frame: the paired record of the newer frame, else -1
    uint8_t interpolable;
};

bool same_inputs(const GteRecord& a, const GteRecord& b)
{
    return a.ra == b.ra && a.command == b.command && std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0 &&
           std::memcmp(a.other, b.other, sizeof a.other) == 0;
}

bool same_transform(const GteRecord& a, const GteRecord& b)
{
    return std::memcmp(a.rotation, b.rotation, sizeof a.rotation) == 0 &&
           std::memcmp(a.translation, b.translation, sizeof a.translation) == 0;
}

uint64_t fnv64(uint64_t h, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        h ^= (value >> (8 * i)) & 0xFF;
        h *= 0x100000001B3ull;
    }
    return h;
}

void read_record(const CpuState* cpu, uint32_t insn, GteRecord& r)
{
    std::memset(&r, 0, sizeof r);
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    r.ra = cpu->gpr[31] & 0x1FFFFFFFu;
    r.command = insn;
    const int vertices = (insn & 0x3F) == kRtpt ? 3 : 1;
    uint64_t h = 0x14650FB0739D0383ull;
    h = fnv64(h, r.ra, 4);
    h = fnv64(h, insn, 4);
    for (int v = 0; v < vertices; ++v) {
        r.vertex[2 * v] = d[GTE_VXY0 + 2 * v];
        r.vertex[2 * v + 1] = d[GTE_VZ0 + 2 * v] & 0xFFFF;
        h = fnv64(h, r.vertex[2 * v], 4);
        h = fnv64(h, r.vertex[2 * v + 1], 2);
    }
    r.key = h;
    for (int i = 0; i < 4; ++i) {
        r.rotation[2 * i] = int16_t(c[GTE_RT11RT12 + i] & 0xFFFF);
        r.rotation[2 * i + 1] = int16_t(c[GTE_RT11RT12 + i] >> 16);
    }
    r.rotation[8] = int16_t(c[GTE_RT33] & 0xFFFF);
    for (int i = 0; i < 3; ++i) r.translation[i] = int32_t(c[GTE_TRX + i]);
    for (int i = 0; i < 5; ++i) r.other[i] = c[GTE_OFX + i];
    r.partner = -1;
}

double transform_cost(const GteRecord& a, const GteRecord& b)
{
    double cost = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = double(a.translation[i]) - b.translation[i];
        cost += d * d / 16.0;
    }
    for (int i = 0; i < 9; ++i) {
        const double d = double(a.rotation[i]) - b.rotation[i];
        cost += d * d;
    }
    return cost;
}

}  // namespace

struct GeomcapNode {
    uint32_t capacity = 0;
    std::vector<GteRecord> current;
    std::vector<GteRecord> previous;
    std::unordered_multimap<uint64_t, uint32_t> index;   // key -> previous record
    std::vector<uint8_t> used;                          // per previous record
    uint32_t mode = kModeIdle;
    double factor = 1.0;
    GeomcapStats stats{};
};

namespace {

std::vector<GeomcapNode*> g_nodes;
GeomcapNode* g_active = nullptr;

void clear_counters(GeomcapNode* n) { n->stats = GeomcapStats{}; }

void disarm_node(GeomcapNode* node)
{
    node->mode = kModeIdle;
    if (g_active == node) {
        g_active = nullptr;
        if (gte_get_hook() == geomcap_gte_hook) gte_set_hook(nullptr);
    }
}

void record_command(GeomcapNode* node, const CpuState* cpu, uint32_t insn)
{
    if (node->current.size() >= node->capacity) {
        node->stats.overflow++;
        return;
    }
    GteRecord r;
    read_record(cpu, insn, r);
    try {
        node->current.push_back(r);
        node->stats.records++;
    } catch (const std::bad_alloc&) {
        node->stats.overflow++;
    }
}

int replay_command(GeomcapNode* node, CpuState* cpu, uint32_t insn)
{
    GteRecord probe;
    read_record(cpu, insn, probe);
    auto [it, end] = node->index.equal_range(probe.key);
    // The multimap keeps equal keys in no set order: take the earliest record.
    int32_t found = -1;
    for (; it != end; ++it) {
        const uint32_t i = it->second;
        if (node->used[i] || !same_inputs(node->previous[i], probe)) continue;
        if (found < 0 || i < uint32_t(found)) found = int32_t(i);
    }
    if (found < 0) return 0;
    node->used[found] = 1;
    const GteRecord& prev = node->previous[found];
    if (!prev.interpolable || prev.partner < 0) return 0;
    const GteRecord& cur = node->current[prev.partner];
    if (same_transform(prev, cur)) return 0;
    int32_t m[9];
    lerp_matrix(prev.rotation, cur.rotation, node->factor, kTrialAngle, m);
    for (int i = 0; i < 4; ++i)
        gte_ctc2(cpu, GTE_RT11RT12 + i, (uint32_t(m[2 * i]) & 0xFFFF) | (uint32_t(m[2 * i + 1]) << 16));
    gte_ctc2(cpu, GTE_RT33, uint32_t(m[8]) & 0xFFFF);
    for (int i = 0; i < 3; ++i)
        gte_ctc2(cpu, GTE_TRX + i, uint32_t(lerp_value(prev.translation[i], cur.translation[i], node->factor)));
    node->stats.replay_hits++;
    return 1;
}

}  // namespace

GeomcapNode* geomcap_create(uint32_t capacity)
{
    if (capacity < 1 || capacity > kMaxCapacity) return nullptr;
    GeomcapNode* node = new (std::nothrow) GeomcapNode;
    if (!node) return nullptr;
    node->capacity = capacity;
    try {
        g_nodes.push_back(node);
    } catch (const std::bad_alloc&) {
        delete node;
        return nullptr;
    }
    return node;
}

void geomcap_destroy(GeomcapNode* node)
{
    if (!node) return;
    disarm_node(node);
    node->current.clear();
    node->previous.clear();
    node->index.clear();
    node->used.clear();
    node->current.shrink_to_fit();
    node->previous.shrink_to_fit();
    clear_counters(node);
}

void geomcap_free(GeomcapNode* node)
{
    if (!node) return;
    geomcap_destroy(node);
    g_nodes.erase(std::remove(g_nodes.begin(), g_nodes.end(), node), g_nodes.end());
    delete node;
}

void geomcap_unhook_all()
{
    for (GeomcapNode* node : g_nodes) geomcap_destroy(node);
    g_active = nullptr;
    gte_set_hook(nullptr);
}

int geomcap_install_hook(GeomcapNode* node)
{
    if (!node || sched_timing_saved) return 0;
    if (g_active && g_active != node) disarm_node(g_active);
    std::swap(node->current, node->previous);
    node->current.clear();
    node->index.clear();
    node->used.assign(node->previous.size(), 0);
    for (GteRecord& r : node->previous) {   // pairings belonged to the frame before
        r.partner = -1;
        r.interpolable = 0;
    }
    clear_counters(node);
    node->mode = kModeCapturing;
    g_active = node;
    gte_set_hook(geomcap_gte_hook);
    return 1;
}

void geomcap_finish(GeomcapNode* node, uint32_t frames, const GeomcapLimits* limits)
{
    if (!node) return;
    if (node->mode == kModeCapturing) disarm_node(node);
    node->index.clear();
    node->used.assign(node->previous.size(), 0);
    node->stats.pairs = node->stats.identical = node->stats.jumps = 0;
    if (frames < 1 || frames > 8 || node->current.empty() || node->stats.overflow > 0) {
        node->stats.unmatched = uint32_t(node->current.size());
        return;
    }
    const double speed = limits ? limits->speed : 0;
    uint32_t unmatched = 0;
    try {
        node->index.reserve(node->previous.size());
        for (uint32_t i = 0; i < node->previous.size(); ++i) node->index.emplace(node->previous[i].key, i);
    } catch (const std::bad_alloc&) {
        node->index.clear();
    }
    for (uint32_t c = 0; c < node->current.size(); ++c) {
        GteRecord& cur = node->current[c];
        int32_t best = -1;
        double best_cost = 0;
        auto [it, end] = node->index.equal_range(cur.key);
        for (; it != end; ++it) {
            const uint32_t p = it->second;
            if (node->used[p] || !same_inputs(node->previous[p], cur)) continue;
            const double cost = transform_cost(node->previous[p], cur);
            if (best < 0 || cost < best_cost || (cost == best_cost && p < uint32_t(best))) {
                best = int32_t(p);
                best_cost = cost;
            }
        }
        if (best < 0) {
            ++unmatched;
            continue;
        }
        node->used[best] = 1;
        GteRecord& prev = node->previous[best];
        prev.partner = int32_t(c);
        node->stats.pairs++;
        double jump = 0;
        for (int i = 0; i < 3; ++i) {
            const double d = double(cur.translation[i]) - prev.translation[i];
            jump += d * d;
        }
        uint8_t ok = 0;
        if (speed > 0 && jump > double(frames) * speed * double(frames) * speed) {
            node->stats.jumps++;
        } else if (same_transform(prev, cur)) {
            node->stats.identical++;
            ok = 1;
        } else {
            int32_t trial[9];
            ok = lerp_matrix(prev.rotation, cur.rotation, 0.5, kTrialAngle, trial) ? 1 : 0;
        }
        prev.interpolable = cur.interpolable = ok;
    }
    node->stats.unmatched = unmatched;
}

int geomcap_replay(GeomcapNode* node, uint32_t factor)
{
    if (!node || !sched_timing_saved) return 0;
    if (g_active && g_active != node) disarm_node(g_active);
    node->mode = kModeReplaying;
    node->factor = std::min(factor, 65536u) / 65536.0;
    std::fill(node->used.begin(), node->used.end(), 0);
    g_active = node;
    gte_set_hook(geomcap_gte_hook);
    return 1;
}

void geomcap_disarm(GeomcapNode* node)
{
    if (node) disarm_node(node);
}

void geomcap_stats(const GeomcapNode* node, GeomcapStats* out)
{
    if (!out) return;
    *out = node ? node->stats : GeomcapStats{};
}

int geomcap_gte_hook(CpuState* cpu, uint32_t insn)
{
    const uint32_t op = insn & 0x3F;
    if ((op != kRtps && op != kRtpt) || !cpu) return 0;
    GeomcapNode* node = g_active;
    if (!node) return 0;
    const bool in_pass = sched_timing_saved;
    if (node->mode == kModeReplaying) {
        if (!in_pass) {   // a replay never outlives its render pass
            disarm_node(node);
            gte_set_hook(nullptr);
            return 0;
        }
        return replay_command(node, cpu, insn);
    }
    if (node->mode == kModeCapturing && !in_pass) record_command(node, cpu, insn);
    return 0;
}

// Transform capture: named guest values recorded once per frame, paired with
// the previous frame's by address, type and tag, and written back
// interpolated between the two.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/hooks/mod_memory.h"
#include "gte/geomcap/geomcap.h"
#include "gte/geomcap/geomcap_internal.h"
#include "gte/neighbours.h"

using namespace geomcap;

namespace {

struct XfRecord {
    uint32_t address;
    uint32_t tag;
    uint32_t sequence;
    uint32_t type;
    int32_t v[12];   // matrix types: 9 elements then the translation; others from v[0]
};
static_assert(sizeof(XfRecord) == 64);

struct XfBuffer {
    std::vector<XfRecord> records;
    uint32_t frame = 0;
    bool valid = false;
    bool sorted = false;
};

int32_t s16(uint32_t v) { return int16_t(uint16_t(v)); }

bool has_matrix(uint32_t type) { return type == geomcap_matrix || type == geomcap_rotation; }
bool has_translation(uint32_t type) { return type == geomcap_matrix || type == geomcap_matrix_trans; }
const int32_t* translation_of(const XfRecord& r) { return has_translation(r.type) ? r.v + 9 : r.v; }
int vector_size(uint32_t type) { return type == geomcap_word ? 1 : 3; }

double distance(const XfRecord& a, const XfRecord& b)
{
    const int32_t* x = translation_of(a);
    const int32_t* y = translation_of(b);
    double sum = 0;
    for (int i = 0; i < vector_size(a.type); ++i) sum += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
    return std::sqrt(sum);
}

// Keeps the last record of each (address, type).
void sort_and_collapse(XfBuffer& b)
{
    if (b.sorted) return;
    auto& r = b.records;
    std::sort(r.begin(), r.end(), [](const XfRecord& x, const XfRecord& y) {
        if (x.address != y.address) return x.address < y.address;
        if (x.type != y.type) return x.type < y.type;
        return x.sequence < y.sequence;
    });
    size_t kept = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        if (i + 1 < r.size() && r[i + 1].address == r[i].address && r[i + 1].type == r[i].type) continue;
        r[kept++] = r[i];
    }
    r.resize(kept);
    b.sorted = true;
}

bool change_too_large(const XfRecord& prev, const XfRecord& cur, uint32_t d, double speed, double angle)
{
    const bool limit_speed = speed > 0;
    switch (cur.type) {
    case geomcap_matrix:
        if (limit_speed && distance(prev, cur) > d * speed) return true;
        return !rotation_within(prev.v, cur.v, angle);
    case geomcap_rotation:
        return !rotation_within(prev.v, cur.v, angle);
    case geomcap_angles: {
        const double most = angle * 4096.0 / (2 * kPi);
        for (int i = 0; i < 3; ++i)
            if (angle_distance(prev.v[i], cur.v[i]) > most) return true;
        return false;
    }
    default:   // translation of type 2, vectors, words
        return limit_speed && distance(prev, cur) > d * speed;
    }
}

}  // namespace

struct GeomcapXf {
    uint32_t capacity = 0;
    XfBuffer buffers[2];
    int current = 0;
    bool previous_valid = false;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;   // previous index, current index
    uint32_t pair_count = 0;
    uint32_t distance = 0;
    double angle_limit = kPi;
};

GeomcapXf* geomcap_xf_create(uint32_t n)
{
    if (n == 0) return nullptr;
    GeomcapXf* xf = new (std::nothrow) GeomcapXf;
    if (!xf) return nullptr;
    try {
        xf->capacity = n;
        xf->buffers[0].records.reserve(n);
        xf->buffers[1].records.reserve(n);
        xf->pairs.reserve(n);
    } catch (const std::bad_alloc&) {
        delete xf;
        return nullptr;
    } catch (const std::length_error&) {
        delete xf;
        return nullptr;
    }
    return xf;
}

void geomcap_xf_destroy(GeomcapXf* xf) { delete xf; }

void geomcap_xf_reset(GeomcapXf* xf)
{
    if (!xf) return;
    for (XfBuffer& b : xf->buffers) {
        b.records.clear();
        b.frame = 0;
        b.valid = false;
        b.sorted = false;
    }
    xf->previous_valid = false;
    xf->pairs.clear();
    xf->pair_count = 0;
    xf->distance = 0;
}

void geomcap_xf_begin_frame(GeomcapXf* xf, uint32_t frame)
{
    if (!xf) return;
    xf->previous_valid = xf->buffers[xf->current].valid;
    xf->current ^= 1;
    XfBuffer& b = xf->buffers[xf->current];
    b.records.clear();
    b.frame = frame;
    b.valid = true;
    b.sorted = false;
    xf->pairs.clear();
    xf->pair_count = 0;
}

int geomcap_xf_record(GeomcapXf* xf, uint32_t type, uint32_t address, uint32_t tag)
{
    if (!xf || type < geomcap_matrix || type > geomcap_rotation) return 0;
    XfBuffer& b = xf->buffers[xf->current];
    if (b.records.size() >= xf->capacity) return 0;
    XfRecord r{};
    r.address = address;
    r.tag = tag;
    r.sequence = uint32_t(b.records.size());
    r.type = type;
    switch (type) {
    case geomcap_matrix:
    case geomcap_matrix_trans:
    case geomcap_rotation:
        for (int i = 0; i < 9; ++i) r.v[i] = s16(mod_memory_read16(address + 2 * i));
        if (type != geomcap_rotation)
            for (int i = 0; i < 3; ++i) r.v[9 + i] = int32_t(mod_memory_read32(address + 20 + 4 * i));
        break;
    case geomcap_vec32:
        for (int i = 0; i < 3; ++i) r.v[i] = int32_t(mod_memory_read32(address + 4 * i));
        break;
    case geomcap_vec16:
    case geomcap_angles:
        for (int i = 0; i < 3; ++i) r.v[i] = s16(mod_memory_read16(address + 2 * i));
        break;
    default:
        r.v[0] = int32_t(mod_memory_read32(address));
        break;
    }
    b.records.push_back(r);   // within the reserved capacity
    b.sorted = false;
    return 1;
}

uint32_t geomcap_xf_match(GeomcapXf* xf, const GeomcapLimits* limits, GeomcapXfStats* stats)
{
    if (stats) std::memset(stats, 0, sizeof *stats);
    if (!xf) return 0;
    const double speed = limits ? limits->speed : 0;
    const double angle = limits && limits->max_angle > 0 ? limits->max_angle : kPi;
    xf->angle_limit = angle;
    XfBuffer& cur = xf->buffers[xf->current];
    XfBuffer& prev = xf->buffers[xf->current ^ 1];
    sort_and_collapse(cur);
    xf->pairs.clear();
    xf->pair_count = 0;
    xf->distance = 0;
    uint32_t rejected = 0;
    const uint32_t d = cur.frame - prev.frame;
    if (xf->previous_valid && prev.valid && d >= 1 && d <= 8) {
        sort_and_collapse(prev);
        xf->distance = d;
        size_t i = 0, j = 0;
        while (i < prev.records.size() && j < cur.records.size()) {
            const XfRecord& p = prev.records[i];
            const XfRecord& c = cur.records[j];
            if (p.address != c.address || p.type != c.type) {
                if (p.address < c.address || (p.address == c.address && p.type < c.type))
                    ++i;
                else
                    ++j;
                continue;
            }
            if (p.tag == c.tag) {
                if (change_too_large(p, c, d, speed, angle))
                    ++rejected;
                else
                    xf->pairs.emplace_back(uint32_t(i), uint32_t(j));
            }
            ++i;
            ++j;
        }
        xf->pair_count = uint32_t(xf->pairs.size());
    }
    if (stats) {
        stats->current = uint32_t(cur.records.size());
        stats->previous = xf->distance ? uint32_t(prev.records.size()) : 0;
        stats->pairs = xf->pair_count;
        stats->rejected = rejected;
        stats->distance = xf->distance;
    }
    return xf->pair_count;
}

void geomcap_xf_apply(GeomcapXf* xf, float t)
{
    if (!xf) return;
    const XfBuffer& cur = xf->buffers[xf->current];
    const XfBuffer& prev = xf->buffers[xf->current ^ 1];
    for (const auto& [pi, ci] : xf->pairs) {
        const XfRecord& p = prev.records[pi];
        const XfRecord& c = cur.records[ci];
        const uint32_t a = c.address;
        if (has_matrix(c.type)) {
            int32_t m[9];
            lerp_matrix(p.v, c.v, t, xf->angle_limit, m);
            for (int i = 0; i < 9; ++i) mod_memory_write16(a + 2 * i, uint32_t(m[i]) & 0xFFFF);
        }
        switch (c.type) {
        case geomcap_matrix:
        case geomcap_matrix_trans:
            for (int i = 0; i < 3; ++i) mod_memory_write32(a + 20 + 4 * i, uint32_t(lerp_value(p.v[9 + i], c.v[9 + i], t)));
            break;
        case geomcap_vec32:
            for (int i = 0; i < 3; ++i) mod_memory_write32(a + 4 * i, uint32_t(lerp_value(p.v[i], c.v[i], t)));
            break;
        case geomcap_vec16:
            for (int i = 0; i < 3; ++i) mod_memory_write16(a + 2 * i, uint32_t(lerp_value(p.v[i], c.v[i], t)) & 0xFFFF);
            break;
        case geomcap_angles:
            for (int i = 0; i < 3; ++i) mod_memory_write16(a + 2 * i, uint32_t(lerp_angle(p.v[i], c.v[i], t)));
            break;
        case geomcap_word:
            mod_memory_write32(a, uint32_t(lerp_value(p.v[0], c.v[0], t)));
            break;
        default:
            break;
        }
    }
}

uint32_t geomcap_key3(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t words[3] = {a, b, c};
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xFF;
            h *= 16777619u;
        }
    return h;
}

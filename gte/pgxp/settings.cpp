// PGXP settings at start-up, the projection publication read by the
// renderer's post-processing, and the counters and rings of the diagnostics.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gpu/record/gpu_probes.h"
#include "gpu/neighbours.h"
#include "gte/neighbours.h"
#include "gte/pgxp/pgxp_internal.h"

namespace {

// Resolves the PGXP switches at start-up from environment variables, a mod's request and the
// configuration, and pushes the results into the tracking state. A request and its options wait in
// one file-local record until the settings are loaded, so they must be in place before that call.
// The middle part serves diagnostics with event counters plus a triangle log and a store ring,
// both of which overwrite their oldest entries. The last part hands projection values from a
// single writer to readers through atomics, without a mutex, and only while the publication word
// has its on bit set.
struct ModRequest {
    bool requested, cpu_mode, culling;
    bool options_present;
    bool geometry, perspective;
};
ModRequest mod{};

// -1 unset, 0 off, 1 on.
int env_switch(const char* name)
{
    // Only the first character is tested, so "01" reads as off and "false" reads as on. The
    // separate -1 lets the caller fall back to a lower-ranking source.
    const char* v = std::getenv(name);
    if (!v) return -1;
    return (v[0] == '\0' || v[0] == '0') ? 0 : 1;
}

}  // namespace

// ---- settings ----

void pgxp_request_activation(int requested, int cpu_mode, int culling)
{
    // The two extras are masked by the request itself, so a call with requested = 0 also withdraws
    // CPU mode and culling. The options from pgxp_mod_options are left as they are.
    mod.requested = requested != 0;
    mod.cpu_mode = mod.requested && cpu_mode != 0;
    mod.culling = mod.requested && culling != 0;
}

bool pgxp_activation_peek(int* cpu_mode, int* culling)
{
    if (cpu_mode) *cpu_mode = mod.cpu_mode;
    if (culling) *culling = mod.culling;
    return mod.requested;
}

bool pgxp_activation_take(int* cpu_mode, int* culling)
{
    // Reads first, then clears, so a request is consumed once. Only the three request flags are
    // dropped; the geometry and perspective options stay until pgxp_mod_options_clear.
    const bool r = pgxp_activation_peek(cpu_mode, culling);
    mod.requested = mod.cpu_mode = mod.culling = false;
    return r;
}

void pgxp_mod_options(const char* geometry, const char* perspective)
{
    // Only the exact text "false" switches an option off. A null pointer or any other spelling,
    // such as "0" or "False", counts as on.
    auto on = [](const char* v) { return !(v && std::strcmp(v, "false") == 0); };
    mod.geometry = on(geometry);
    mod.perspective = on(perspective);
    mod.options_present = true;
}

void pgxp_mod_options_clear() { mod = ModRequest{}; }

PgxpSettingsResult pgxp_settings_load(const PgxpConfig& cfg, PgxpSettingsDiagnostics* diag)
{
    const int env_geometry = env_switch("PSX_GEOMETRY_CORRECTION");
    const int env_texture = env_switch("PSX_PERSPECTIVE_TEXTURING");
    const int env_cpu = env_switch("PSX_PGXP_CPU_MODE");
    const int env_culling = env_switch("PSX_PGXP_CULLING");

    int req_cpu = 0, req_culling = 0;
    const bool requested = pgxp_activation_take(&req_cpu, &req_culling);
    // Options matter only together with a request. Without options, a request turns on both
    // geometry and perspective; with them, each option decides for itself.
    const bool mod_active = mod.options_present && requested;
    const bool mod_geometry = mod_active ? mod.geometry : requested;
    const bool mod_perspective = mod_active ? mod.perspective : requested;
    // When mod options are active, the configured geometry and texture switches are left out. A
    // mod that passes "false" for geometry therefore gets 0 even if cfg.geometry_correction is
    // set, unless the environment says otherwise.
    const bool local = !mod_active && !cfg.ignore_settings;

    PgxpSettingsResult r{};
    r.geometry = env_geometry >= 0 ? env_geometry : (mod_geometry || (cfg.geometry_correction && local));
    // Unlike geometry and texture, the configured CPU mode still counts while mod options are
    // active; only ignore_settings removes it.
    const bool cpu_base = (cfg.cpu_mode && !cfg.ignore_settings) || (requested && req_cpu);
    if (!r.geometry || cfg.netplay)
        r.culling = 0;
    else
        r.culling = env_culling >= 0 ? env_culling : (requested && req_culling);
    // An environment value of 0 or 1 wins over the mod and the configuration, while -1 falls
    // through to the combined base value.
    r.cpu_mode = env_cpu >= 0 ? env_cpu : cpu_base;
    r.texture = env_texture >= 0 ? env_texture : (mod_perspective || (cfg.perspective_texturing && local));

    pgxp_set_tolerance(cfg.tolerance_set ? cfg.tolerance : 0.5f);
    pgxp_set_position_fallback(cfg.position_fallback_set ? cfg.position_fallback : 1);
    pgxp_set_preserve_projection(cfg.preserve_projection);
    pgxp_set_culling(r.culling);
    // Allocates or switches the screen grid and re-evaluates tracking before it returns, so this
    // line can already turn tracking on.
    pgxp_set_tri_ring(r.geometry);
    pgxp_set_texture_correction(r.texture);
    pgxp_set_cpu_mode(r.cpu_mode);
    if (diag) *diag = PgxpSettingsDiagnostics{cfg, mod_active, r};
    return r;
}

// Tracking runs while any feature that reads it is on.
void ws_pgxp_reevaluate()
{
    uint64_t count = 0;
    // The terms short-circuit, so ws_projection_correction is asked only when the earlier ones are
    // all off. The count it fills in is not used here.
    const bool need = pgxp_texture_correction_value() || pgxp_geometry_correction_value() ||
                      ws_nclip_widening_active() || ws_projection_correction(&count);
    pgxp_set_enabled(need ? 1 : 0);
}

// ---- counters and rings ----

void pgxp_counters_copy(uint64_t out[PGXP_COUNTER_COUNT])
{
    std::memcpy(out, pgxp.counters, sizeof pgxp.counters);
}

void pgxp_count_triangle(int precise_vertices)
{
    // Three or more precise vertices count as precise, one or two as mixed, and zero or less as
    // native.
    pgxp_count(precise_vertices >= 3 ? PGXP_C_TRI_PRECISE : precise_vertices > 0 ? PGXP_C_TRI_MIXED : PGXP_C_TRI_NATIVE);
}

namespace {
PgxpTriangleLogEntry* tri_log = nullptr;
uint64_t tri_log_count = 0;
}  // namespace

void pgxp_tri_log_append(const PgxpTriangleLogEntry& entry)
{
    // The log is allocated by the first append. If that fails, the entry is dropped without
    // advancing the count, and the next append tries again.
    if (!tri_log) tri_log = static_cast<PgxpTriangleLogEntry*>(std::calloc(kPgxpTriangleLogSize, sizeof entry));
    if (!tri_log) return;
    PgxpTriangleLogEntry& e = tri_log[tri_log_count % kPgxpTriangleLogSize];
    e = entry;
    // The sequence is set after the copy, so whatever the caller left in that field is replaced.
    // Sequence and slot come from the same count.
    e.sequence = tri_log_count++;
    e.in_render_pass = pgxp_recording() ? 1 : 0;
}

uint64_t pgxp_tri_log(const PgxpTriangleLogEntry** entries, uint32_t* capacity)
{
    if (entries) *entries = tri_log;
    if (capacity) *capacity = kPgxpTriangleLogSize;
    // This is the total ever appended, not the number held. Once it exceeds the capacity, the
    // oldest entry sits at total % capacity.
    return tri_log_count;
}

void pgxp_count_rect(int bypass) { pgxp_count(bypass ? PGXP_C_RECT_BYPASS : PGXP_C_RECT_PARTIAL); }

void pgxp_set_ring_sources(const uint32_t* pc, const uint32_t* frame)
{
    pgxp.ring_pc = pc;
    pgxp.ring_frame = frame;
}

void pgxp_ring_append(uint8_t operation, uint32_t reg, uint32_t address, const PgxpShadow* source,
                      const PgxpShadow& result)
{
    if (!pgxp.ring) return;
    // The mask works as a modulo because the ring size is a power of two: sequence 0x40001 lands
    // in slot 1.
    PgxpStoreRingEntry& e = pgxp.ring[pgxp.ring_sequence & (kPgxpStoreRingSize - 1)];
    e.sequence = pgxp.ring_sequence++;
    e.frame = pgxp.ring_frame ? *pgxp.ring_frame : 0;
    e.pc = pgxp.ring_pc ? *pgxp.ring_pc : 0;
    e.address = address;
    e.value = result.value;
    e.operation = operation;
    e.reg = uint8_t(reg);
    // Whether the source was current is captured now, since a later reset would change the answer.
    // A null source is logged as not current with flags 0.
    e.source_current = source && pgxp_current(*source);
    e.zero = 0;
    e.source_flags = source ? source->flags : 0;
    e.result_flags = result.flags;
    e.x = result.x;
    e.y = result.y;
}

uint64_t pgxp_store_ring_total() { return pgxp.ring ? pgxp.ring_sequence : 0; }

uint32_t pgxp_store_ring_entries(const PgxpStoreRingEntry** entries, uint32_t* capacity)
{
    if (entries) *entries = pgxp.ring;
    if (capacity) *capacity = pgxp.ring ? kPgxpStoreRingSize : 0;
    if (!pgxp.ring) return 0;
    return pgxp.ring_sequence < kPgxpStoreRingSize ? uint32_t(pgxp.ring_sequence) : kPgxpStoreRingSize;
}

// Space 0 takes a guest address, space 1 a CPU register index (32 is HI, 33 is LO) and space 2 a
// GTE data register. On false the outputs are untouched; on true every output pointer is written
// without a null check.
bool pgxp_shadow_peek(int space, uint32_t key, bool* live, uint32_t* value, uint16_t* flags, int32_t* x,
                      int32_t* y, int16_t* z)
{
    const PgxpShadow* r = nullptr;
    if (space == 0)
        r = pgxp_record_for_address(key);
    else if (space == 1 && key < 34)
        r = &pgxp.cpu[key];
    else if (space == 2 && key < 32)
        r = &pgxp.gte_data[key];
    if (!r) return false;
    *live = pgxp_current(*r);
    *value = r->value;
    *flags = r->flags;
    *x = r->x;
    *y = r->y;
    *z = r->z;
    return true;
}

// ---- projection publication ----
//
// A sequence lock: the writer makes the sequence odd, stores the values and
// makes it even again; a reader accepts values read between two equal even
// sequence numbers under the current publication word.

namespace {

// The published word sits beside the values so that a reader can tell which generation they belong
// to. The last_ fields and the any flag are plain variables, which limits publishing to one thread
// at a time.
struct Publication {
    std::atomic<uint32_t> word{0};       // bit 0 on, bits 1-31 generation
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> published{0};
    std::atomic<uint32_t> h{0};
    std::atomic<int32_t> ofx{0}, ofy{0};
    // Writer side only.
    uint32_t last_word = 0, last_h = 0;
    int32_t last_ofx = 0, last_ofy = 0;
    bool any = false;
};
Publication pub;

}  // namespace

uint32_t pgxp_set_bloom_generation(int on)
{
    uint32_t old = pub.word.load(std::memory_order_relaxed);
    const uint32_t bit = on ? 1u : 0u;
    // Each switch also advances the generation, which counts in steps of 2 above the on bit: word
    // 4 (off, generation 2) becomes 7 (on, generation 3), then 8 (off, generation 4). A failed
    // exchange reloads old and the test runs again. The word from before the switch is returned.
    while ((old & 1u) != bit) {
        const uint32_t next = ((old & ~1u) | bit) + 2u;
        if (pub.word.compare_exchange_weak(old, next, std::memory_order_acq_rel)) break;
    }
    return old;
}

void pgxp_projection_publish(uint32_t h, int32_t ofx, int32_t ofy)
{
    const uint32_t word = pub.word.load(std::memory_order_acquire);
    if (!(word & 1u)) return;
    // The word is part of the comparison, so unchanged values are stored again after an off/on
    // switch. Readers would otherwise keep rejecting them as belonging to an older generation.
    if (pub.any && word == pub.last_word && h == pub.last_h && ofx == pub.last_ofx && ofy == pub.last_ofy) return;
    pub.sequence.fetch_add(1, std::memory_order_acq_rel);
    pub.h.exchange(h, std::memory_order_acq_rel);
    pub.ofx.exchange(ofx, std::memory_order_acq_rel);
    pub.ofy.exchange(ofy, std::memory_order_acq_rel);
    pub.published.exchange(word, std::memory_order_acq_rel);
    pub.sequence.fetch_add(1, std::memory_order_acq_rel);
    pub.any = true;
    pub.last_word = word;
    pub.last_h = h;
    pub.last_ofx = ofx;
    pub.last_ofy = ofy;
}

int gte_projection_read(uint32_t* h, int32_t* ofx, int32_t* ofy)
{
    // Gives up after three attempts instead of waiting for the writer. On 0 the outputs are
    // untouched.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t word = pub.word.load(std::memory_order_acquire);
        const uint32_t seq = pub.sequence.load(std::memory_order_acquire);
        if (!(word & 1u) || (seq & 1u)) continue;
        const uint32_t vh = pub.h.load(std::memory_order_acquire);
        const int32_t vx = pub.ofx.load(std::memory_order_acquire);
        const int32_t vy = pub.ofy.load(std::memory_order_acquire);
        const uint32_t published = pub.published.load(std::memory_order_acquire);
        // An unchanged sequence shows that no publication overlapped the reads. The two word
        // checks also reject values when the switch moved meanwhile, or when nothing has been
        // published since it last moved.
        if (pub.sequence.load(std::memory_order_acquire) != seq || pub.word.load(std::memory_order_acquire) != word ||
            published != word)
            continue;
        *h = vh;
        *ofx = vx;
        *ofy = vy;
        return 1;
    }
    return 0;
}

/*
 * Turns guest machine state into CRC-32 words and compares two sets of them. A device digest asks
 * the device for its size, has it save into a reused scratch buffer and hashes just those bytes,
 * while CPU registers, main RAM, video RAM, sound RAM and the scratchpad are hashed directly from
 * memory. Combined digests hash the words of the part digests, so the order in which parts are
 * added is part of the result. The scratch buffers and the cached switch are shared by all
 * callers, so calls must not overlap.
 */
#include "state/netplay/rollback_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/shared/checksum.h"
#include "cdrom/drive/drive.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/timing/icache.h"
#include "core/dma/dma.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
#include "gpu/mdec/mdec.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_state.h"
#include "input/sio_state.h"
#include "sound/spu/spu.h"
#include "state/plugins/title_profile.h"

namespace {

// Scratch buffers grow to the largest serialisation seen and stay: digests
// run every frame of a self-check window and allocate nothing once warm.
std::vector<uint8_t> cd_buf, gpu_buf, sio_buf, shared_buf;

// -1 until the environment is read, then 0 to hash SPU RAM as well or 1 to leave it out.
int regs_only = -1;

// Running CRC-32 over several pieces: v holds the uninverted register, so pieces chain as if they
// were one block, and done() applies the final inversion without changing v.
struct Crc {
    uint32_t v = 0xFFFFFFFFu;
    Crc& add(const void* p, size_t n) {
        v = crc32_update(v, p, n);
        return *this;
    }
    Crc& add32(uint32_t w) { return add(&w, 4); }
    uint32_t done() const { return ~v; }
};

// The serialisation in `buf`, or null when the device has nothing to say.
template <typename Size, typename Save>
const uint8_t* serialise(std::vector<uint8_t>& buf, Size size_of, Save save, size_t& n) {
    n = static_cast<size_t>(size_of());
    if (n == 0) return nullptr;
    // The buffer never shrinks, so after a larger save it has stale bytes past n; callers must
    // hash n bytes, not buf.size().
    if (buf.size() < n) buf.resize(n);
    save(buf.data());
    return buf.data();
}

// A device with an empty serialisation digests to 0. The bytes are hashed before returning, which
// is why several devices can take turns with shared_buf.
template <typename Size, typename Save>
uint32_t crc_of(std::vector<uint8_t>& buf, Size size_of, Save save) {
    size_t n = 0;
    const uint8_t* p = serialise(buf, size_of, save, n);
    return p != nullptr ? crc32(p, n) : 0;
}

// Serialises the SIO and checks its section ends, which are cumulative offsets: they may not
// decrease, and the last must equal n. On a bad layout it returns false but leaves p and n set,
// which rollback_digest_sio_all relies on.
bool sio_layout(const uint8_t*& p, size_t& n, uint32_t ends[5]) {
    p = serialise(sio_buf, sio_state_size, sio_state_save, n);
    if (p == nullptr) return false;
    sio_state_section_sizes(ends);
    if (ends[4] != n) return false;
    uint32_t prev = 0;
    for (int i = 0; i < 4; i++) {
        if (ends[i] < prev || ends[i] > n) return false;
        prev = ends[i];
    }
    return true;
}

}  // namespace

// Every word is zeroed first, so a null cpu gives all zeros and an absent page bitmap leaves
// kDigDirty at 0.
void rollback_digest_cpu(const CpuState* cpu, uint32_t out[kDigCpuWords]) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof(uint32_t) * kDigCpuWords);
    if (cpu == nullptr) return;
    out[kDigCpu] = Crc()
                       .add(cpu->gpr, sizeof cpu->gpr)
                       .add32(cpu->pc)
                       .add32(cpu->hi)
                       .add32(cpu->lo)
                       .add32(cpu->cop0[12])
                       .add32(cpu->cop0[13])
                       .add32(cpu->cop0[14])
                       .add(cpu->gte_data, sizeof cpu->gte_data)
                       .add(cpu->gte_ctrl, sizeof cpu->gte_ctrl)
                       .done();
    // Must come before the cycle counter is hashed, so that pending cycles are counted. Taking a
    // digest therefore touches the scheduler's state.
    sched_flush_pending_cycles();
    Crc clk;
    clk.add(&sched_cycle_counter, 8).add32(irq_ctl.i_stat).add32(irq_ctl.i_mask);
    clk.add32(static_cast<uint32_t>(video_timing.vblank_phase));
    for (uint32_t i = 0; i < kIcacheSlots; ++i) clk.add32(icache_slot(i));
    out[kDigClk] = clk.done();
    // Hashing field by field keeps any padding in the snapshot out of the digest.
    TimersSnapshot t{};
    timers_state_save(&t);
    out[kDigTim] = Crc()
                       .add(t.counts, 6)
                       .add(t.modes, 12)
                       .add(t.targets, 6)
                       .add(t.toggles, 12)
                       .add(t.rests, 12)
                       .done();
    out[kDigRam] = bus_ram_base() != nullptr && bus_ram_size() != 0 ? crc32(bus_ram_base(), bus_ram_size()) : 0;
    const uint32_t words = bus_page_bitmap_words();
    if (words != 0) {
        Crc dirty;
        for (uint32_t i = 0; i < words; ++i) dirty.add32(bus_code_page_bitmap_word(i));
        out[kDigDirty] = dirty.done();
    }
    const bool profile = title_profile_digest_flag();
    out[kDigProfile] = profile ? title_profile_digest_callback() : 0;
    Crc core;
    // Covers the words kDigCpu to kDigDirty, 20 bytes, so those five must stay first in
    // RollbackCpuWord. The profile word joins only when the title's flag is set.
    core.add(out, 5 * sizeof(uint32_t));
    if (profile) core.add32(out[kDigProfile]);
    out[kDigCore] = core.done();
}

uint32_t rollback_digest_core(const CpuState* cpu) {
    uint32_t w[kDigCpuWords];
    rollback_digest_cpu(cpu, w);
    return w[kDigCore];
}

uint32_t rollback_digest_gpu() {
    size_t n = 0;
    const uint8_t* p = serialise(gpu_buf, gpu_state_size, gpu_state_save, n);
    Crc c;
    if (p != nullptr) {
        // The tail of the GPU record is bookkeeping of the presenting side
        // (what was last shown), not machine state.
        if (n > 11) std::memset(gpu_buf.data() + n - 12, 0, 12);
        c.add(p, n);
    }
    if (const uint16_t* vram = gpu_vram()) c.add(vram, 1024 * 512 * 2);
    return c.done();
}

// Returns the SPU digest, not the switch: the state digest, chained with SPU RAM unless the switch
// is on. Digests taken under different settings cannot be compared.
uint32_t rollback_spu_regs_only() {
    if (regs_only < 0) {
        const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        regs_only = v != nullptr && std::strcmp(v, "1") == 0 ? 1 : 0;
        if (regs_only == 1)
            std::fputs("kestrelix: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n",
                       stderr);
    }
    Crc c;
    c.add32(rollback_digest_spu_state());
    if (regs_only == 0 && spu_ram() != nullptr && spu_ram_size() != 0) c.add(spu_ram(), spu_ram_size());
    return c.done();
}

uint32_t rollback_digest_spu_state() { return crc_of(shared_buf, spu_state_size, spu_state_save); }
uint32_t rollback_digest_mdec() { return crc_of(shared_buf, mdec_state_size, mdec_state_save); }

// SPU and MDEC are folded into one word, so a difference in either is reported just as "aux".
uint32_t rollback_digest_aux() {
    const uint32_t spu = rollback_spu_regs_only();
    const uint32_t mdec = rollback_digest_mdec();
    return Crc().add32(spu).add32(mdec).done();
}

uint32_t rollback_digest_cd() { return crc_of(cd_buf, cdrom_state_size, cdrom_state_save); }
uint32_t rollback_digest_spad() {
    return bus_scratchpad_base() != nullptr ? crc32(bus_scratchpad_base(), 1024) : 0;
}
uint32_t rollback_digest_dma() { return crc_of(shared_buf, dma_state_size, dma_state_save); }

// One CRC per SIO section, all five 0 when the layout check fails. The first boundary is fixed at
// 10 and ends[0] is not used: with ends 10, 30, 50, 70, 80 the sections are 0-10, 10-30, 30-50,
// 50-70 and the tail 70-80.
void rollback_digest_sio(uint32_t out[5]) {
    std::memset(out, 0, 5 * sizeof(uint32_t));
    const uint8_t* p = nullptr;
    size_t n = 0;
    uint32_t ends[5];
    if (!sio_layout(p, n, ends)) return;
    const uint32_t bounds[6] = {0, 10, ends[1], ends[2], ends[3], static_cast<uint32_t>(n)};
    for (int i = 0; i < 5; i++) {
        const uint32_t a = bounds[i] < n ? bounds[i] : static_cast<uint32_t>(n);
        const uint32_t b = bounds[i + 1] > a ? bounds[i + 1] : a;
        out[i] = crc32(p + a, b - a);
    }
}

// Leaves out the tail by stopping at ends[3]. With a bad layout it hashes the whole serialisation
// instead of giving 0.
uint32_t rollback_digest_sio_all() {
    const uint8_t* p = nullptr;
    size_t n = 0;
    uint32_t ends[5];
    if (sio_layout(p, n, ends)) return crc32(p, ends[3]);
    return p != nullptr ? crc32(p, n) : 0;
}

// Covers neither the CPU words nor the GPU, which have their own digests.
uint32_t rollback_digest_devices() {
    return Crc()
        .add32(rollback_digest_aux())
        .add32(rollback_digest_cd())
        .add32(rollback_digest_spad())
        .add32(rollback_digest_dma())
        .add32(rollback_digest_sio_all())
        .done();
}

// Uses the real pc, so its core part can differ from the one rollback_digest_frame stores for the
// same machine.
uint32_t rollback_digest_core_cd(const CpuState* cpu) {
    return Crc().add32(rollback_digest_core(cpu)).add32(rollback_digest_cd()).done();
}

void rollback_digest_frame(const CpuState* cpu, FrameDigest* out) {
    // The caller's state is const, so pc is cleared in a copy. Unlike rollback_digest_cpu, this
    // needs a non-null cpu.
    CpuState copy = *cpu;
    copy.pc = 0;
    rollback_digest_cpu(&copy, out->cpu);
    out->av = rollback_digest_gpu();
    out->aux = rollback_digest_aux();
    out->cd = rollback_digest_cd();
    out->spad = rollback_digest_spad();
    out->dma = rollback_digest_dma();
    rollback_digest_sio(out->sio);
}

// Zero means the fourteen parts listed here agree; the SIO tail, the profile word and the combined
// core word are not compared.
int selfcheck_digest_parts(const FrameDigest* a, const FrameDigest* b, char* text, size_t size) {
    const struct {
        const char* name;
        uint32_t x, y;
    } parts[] = {
        {"cpu", a->cpu[kDigCpu], b->cpu[kDigCpu]},   {"clk", a->cpu[kDigClk], b->cpu[kDigClk]},
        {"tim", a->cpu[kDigTim], b->cpu[kDigTim]},   {"ram", a->cpu[kDigRam], b->cpu[kDigRam]},
        {"dirty", a->cpu[kDigDirty], b->cpu[kDigDirty]}, {"av", a->av, b->av},
        {"aux", a->aux, b->aux},                     {"cd", a->cd, b->cd},
        {"spad", a->spad, b->spad},                  {"dma", a->dma, b->dma},
        {"sioR", a->sio[0], b->sio[0]},              {"sioP", a->sio[1], b->sio[1]},
        {"sioM", a->sio[2], b->sio[2]},              {"sioT", a->sio[3], b->sio[3]},
    };
    std::string names;
    int n = 0;
    for (const auto& p : parts) {
        if (p.x == p.y) continue;
        if (n++ != 0) names += ",";
        names += p.name;
    }
    // Names are cut to fit size, but the count is not affected. All fourteen names with commas
    // take 60 characters, so 61 bytes hold any result.
    if (text != nullptr && size > 0) std::snprintf(text, size < 128 ? size : 128, "%s", names.c_str());
    return n;
}

void rollback_digest_reset_switches() { regs_only = -1; }

// SPU ports, key on and key off, the transfer address with its FIFO and DMA
// ports, the SPU interrupt and the SPU event ring.
#include <cstdlib>
#include <cstring>

#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "sound/spu/audio_shadow.h"
#include "sound/output/audio_taps.h"
#include "sound/spu/spu_internal.h"

SpuState spu;

namespace {

constexpr uint32_t kBase = 0x1F801C00;

// 32 MiB: pages are only touched as records arrive.
SpuEvent* event_ring() {
    static SpuEvent* r = static_cast<SpuEvent*>(std::calloc(kSpuEventRing, sizeof(SpuEvent)));
    return r;
}
uint64_t events_total;

uint16_t* voice_regs(int v) {
    return v < kGuestVoices ? &spu.regs[v * 8] : spu.extra[v - kGuestVoices].regs;
}

void volume_write(Sweep& s, uint16_t value) {
    // Fixed mode holds the halved volume in bits 0-14; sweep mode keeps the
    // level where it is and starts moving it from there.
    if (!(value & 0x8000)) s.level = static_cast<int16_t>(value << 1);
    s.counter = 0;
}

// Sound RAM takes the halfwords of the transfer FIFO (manual writes and DMA
// alike) as the transfer control register's type (bits 1-3) says: 2 stores
// each as it comes; 3 and 4 repeat the first halfword of every group of 2 or
// 4; 5 writes the last halfword of every group of 8 over the whole group;
// 0, 1, 6 and 7 fill the FIFO's 32 halfwords with the last one it held.
// Groups count from the transfer address the guest last set. The result
// after each halfword is what the RAM holds once its group is through, so
// the store needs nothing beyond the address.
void ram_store16(uint32_t a, uint16_t h) {
    if (a + 1 > 0x7FFFF) return;
    spu.ram[a] = static_cast<uint8_t>(h);
    spu.ram[a + 1] = static_cast<uint8_t>(h >> 8);
}

void fifo_store(uint32_t a, uint16_t h) {
    const uint32_t type = (spu_reg(R_TRANSFER_CTRL) >> 1) & 7;
    if (type == 2) {
        ram_store16(a, h);
        return;
    }
    const uint32_t start = (spu_reg(R_TRANSFER_ADDR) * 8u) & 0x7FFFF;
    const uint32_t p = ((a - start) & 0x7FFFF) >> 1;
    if (type == 3 || type == 4) {
        const uint32_t back = p & (type == 3 ? 1 : 3);
        if (back != 0) {
            const uint32_t first = (a - 2 * back) & 0x7FFFF;
            h = static_cast<uint16_t>(spu.ram[first] | spu.ram[(first + 1) & 0x7FFFF] << 8);
        }
        ram_store16(a, h);
        return;
    }
    const uint32_t back = p & (type == 5 ? 7 : 31);
    for (uint32_t k = 0; k <= back; k++) ram_store16((a - 2 * k) & 0x7FFFF, h);
}

void key_on(uint32_t mask) {
    for (int v = 0; v < kGuestVoices; v++)
        if (mask & (1u << v)) spu_voice_start(v);
}

void key_off(uint32_t mask) {
    for (int v = 0; v < kGuestVoices; v++) {
        Voice& vc = spu.voices[v];
        if (!(mask & (1u << v)) || !vc.active) continue;
        spu_record_event(SPU_EV_KEYOFF, v, vc.address);
        vc.phase = 3;
        vc.env_counter = 0;
    }
}

}  // namespace

void spu_record_event(uint8_t kind, int voice, uint32_t address) {
    SpuEvent* r = event_ring();
    const uint64_t seq = events_total++;
    if (r == nullptr) return;
    SpuEvent& e = r[seq % kSpuEventRing];
    e = {};
    e.seq = seq;
    e.frame = audio_frame_tag();
    e.kind = kind;
    e.address = address;
    if (voice < 0) {
        e.voice = 0xFF;
        return;
    }
    e.voice = static_cast<uint8_t>(voice);
    const uint16_t* regs = voice_regs(voice);
    e.pitch = regs[2];
    e.regs[0] = regs[0];
    e.regs[1] = regs[1];
    e.regs[2] = regs[4];
    e.regs[3] = regs[5];
}

uint64_t spu_event_total() { return events_total; }

uint32_t spu_event_copy(SpuEvent* out, uint32_t n) {
    SpuEvent* r = event_ring();
    if (out == nullptr || r == nullptr) return 0;
    const uint64_t have = events_total < kSpuEventRing ? events_total : kSpuEventRing;
    if (n > have) n = static_cast<uint32_t>(have);
    for (uint32_t i = 0; i < n; i++) out[i] = r[(events_total - n + i) % kSpuEventRing];
    return n;
}

void spu_event_clear() { events_total = 0; }

void spu_voice_start(int v) {
    Voice& vc = spu.voices[v];
    const uint16_t* regs = voice_regs(v);
    const Sweep keep[2] = {vc.vol[0], vc.vol[1]};
    const uint32_t assigned = vc.assigned_bank;
    vc = {};
    vc.vol[0] = keep[0];
    vc.vol[1] = keep[1];
    vc.assigned_bank = assigned;
    vc.bank = assigned;
    vc.active = 1;
    vc.address = (regs[3] & 0xFFFEu) * 8;
    vc.repeat = (regs[7] & 0xFFFEu) * 8;
    vc.position = 28;
    spu.key_on_count++;
    if (v < kGuestVoices) spu.endx &= ~(1u << v);
    spu_record_event(SPU_EV_KEYON, v, vc.address);
}

void spu_irq_test(uint32_t a, uint32_t n) {
    const uint16_t cnt = spu_reg(R_SPUCNT);
    if ((cnt & 0xC040) != 0x8040 || spu.irq_flag) return;
    a &= 0x7FFFF;
    const uint32_t target = spu_reg(R_IRQ_ADDR);
    for (uint32_t unit = a / 8; unit <= (a + n - 1) / 8; unit++) {
        if ((unit & 0xFFFF) != target) continue;
        spu.irq_flag = 1;
        irq_raise(9u);
        spu_record_event(SPU_EV_IRQ, -1, unit * 8);
        return;
    }
}

int16_t sweep_output(const Sweep& s, uint16_t reg) {
    return (reg & 0x8000) ? s.level : static_cast<int16_t>(reg << 1);
}

void spu_reg_write(uint32_t address, uint32_t value) {
    spu_render();
    if (address < kBase || address > kBase + 0x1FF) return;
    value &= 0xFFFF;
    audio_host_event(HA_REG, address, value);
    const uint32_t off = (address - kBase) & 0x1FE;
    const uint16_t v16 = static_cast<uint16_t>(value);
    spu_reg(off) = v16;
    if (off < 0x180) {
        const int v = static_cast<int>(off >> 4);
        switch (off & 0xE) {
        case 0x0: volume_write(spu.voices[v].vol[0], v16); break;
        case 0x2: volume_write(spu.voices[v].vol[1], v16); break;
        // The envelope level can be written; the next envelope step goes on
        // from it. The envelope works on 0..0x7FFF, so a negative value is
        // taken as 0.
        case 0xC: spu.voices[v].level = static_cast<int16_t>(v16 & 0x8000 ? 0 : v16); break;
        case 0xE: spu.voices[v].repeat = (value * 8) & 0x7FFF0; break;
        default: break;
        }
        return;
    }
    switch (off) {
    case R_MAIN_L: volume_write(spu.main_vol[0], v16); break;
    case R_MAIN_R: volume_write(spu.main_vol[1], v16); break;
    case R_KON:
    case R_KON + 2: {
        const uint32_t mask = off == R_KON ? value : (value & 0xFF) << 16;
        spu.last_kon = (off == R_KON ? (spu.last_kon & 0xFF0000) | value : (spu.last_kon & 0xFFFF) | mask);
        key_on(mask);
        break;
    }
    case R_KOFF:
    case R_KOFF + 2: {
        const uint32_t mask = off == R_KOFF ? value : (value & 0xFF) << 16;
        spu.last_koff = (off == R_KOFF ? (spu.last_koff & 0xFF0000) | value : (spu.last_koff & 0xFFFF) | mask);
        key_off(mask);
        break;
    }
    case R_MBASE: spu.reverb.current = (value * 8) & 0x7FFFF; break;
    case R_IRQ_ADDR: spu_irq_test(spu.transfer_address, 2); break;
    case R_TRANSFER_ADDR:
        spu.transfer_address = (value * 8) & 0x7FFFF;
        spu_irq_test(spu.transfer_address, 2);
        break;
    case R_FIFO: {
        const uint32_t a = spu.transfer_address;
        spu_irq_test(a, 2);
        fifo_store(a, v16);
        spu.transfer_address = (a + 2) & 0x7FFFF;
        break;
    }
    case R_SPUCNT:
        if (!(value & 0x40)) spu.irq_flag = 0;
        else if (value & 0x8000) spu_irq_test(spu.transfer_address, 2);
        break;
    default: break;
    }
}

uint32_t spu_reg_read(uint32_t address) {
    spu_render();
    if (address < kBase || address > kBase + 0x25F) return 0;
    const uint32_t off = (address - kBase) & 0x3FE;
    if (off >= 0x200) {
        const int v = static_cast<int>((off - 0x200) >> 2);
        const int side = (off >> 1) & 1;
        return static_cast<uint16_t>(sweep_output(spu.voices[v].vol[side], spu.regs[v * 8 + side]));
    }
    if (off < 0x180) {
        const int v = static_cast<int>(off >> 4);
        const uint32_t r = off & 0xE;
        const uint16_t reg = spu_reg(off);
        if (r <= 2 && (reg & 0x8000)) return static_cast<uint16_t>(spu.voices[v].vol[r >> 1].level);
        if (r == 0xC) return static_cast<uint16_t>(spu.voices[v].level);
        return reg;
    }
    switch (off) {
    case R_MAIN_L:
    case R_MAIN_R: {
        const uint16_t reg = spu_reg(off);
        return (reg & 0x8000) ? static_cast<uint16_t>(spu.main_vol[(off >> 1) & 1].level) : reg;
    }
    case R_ENDX: return spu.endx & 0xFFFF;
    case R_ENDX + 2: return spu.endx >> 16;
    case R_SPUSTAT: {
        const uint16_t cnt = spu_reg(R_SPUCNT);
        // Bits 8 and 9 request DMA writes and reads in the transfer modes
        // 2 and 3 (bit 7 is either). Bit 10, transfer busy, stays 0: the
        // FIFO and DMA words reach sound RAM as they are written.
        const uint32_t mode = (cnt >> 4) & 3;
        return (cnt & 0x3F) | (spu.irq_flag << 6) | (((cnt >> 5) & 1) << 7) | ((mode == 2) << 8) |
               ((mode == 3) << 9) | (((spu.capture_position >> 9) & 1) << 11);
    }
    case 0x1B8:
    case 0x1BA: {
        const int side = (off >> 1) & 1;
        return static_cast<uint16_t>(sweep_output(spu.main_vol[side], spu_reg(R_MAIN_L + 2 * side)));
    }
    default: return spu_reg(off);
    }
}

void spu_dma_write(uint32_t word) {
    spu_render();
    const uint32_t a = spu.transfer_address;
    spu_irq_test(a, 4);
    if (a + 3 <= 0x7FFFF) {
        fifo_store(a, static_cast<uint16_t>(word));
        fifo_store(a + 2, static_cast<uint16_t>(word >> 16));
    }
    spu.transfer_address = (a + 4) & 0x7FFFF;
}

uint32_t spu_dma_read() {
    spu_render();
    const uint32_t a = spu.transfer_address;
    spu_irq_test(a, 4);
    uint32_t word = 0;
    if (a + 3 <= 0x7FFFF) std::memcpy(&word, &spu.ram[a], 4);
    spu.transfer_address = (a + 4) & 0x7FFFF;
    return word;
}

void spu_init() {
    spu_banks_free();
    const uint32_t generation = spu.generation;
    // (Sound RAM's pages go back to the kernel and read as zero.)
    bus_zero_fill(&spu, sizeof spu);
    spu.generation = generation + 1 == 0 ? 1 : generation + 1;
    events_total = 0;
    cdrom_cd_audio_reset();
    spu_output_reset();
    spu_shadow_reset();
    // The boot ROM leaves the transfer type at normal (0004h), which is
    // what games that never write the register rely on.
    spu_reg(R_TRANSFER_CTRL) = 0x0004;
    spu.sample_clock = sched_current_cycle();
}

uint16_t spu_control_reg() { return spu_reg(R_SPUCNT); }
uint8_t* spu_ram() { return spu.ram; }
uint32_t spu_ram_size() { return kSpuRamSize; }
uint32_t spu_present() { return 1; }
uint8_t* spu_ram_pointer() { return spu.ram; }
uint32_t spu_generation() { return spu.generation; }

uint32_t spu_ram_copy(uint32_t address, void* out, uint32_t length) {
    if (address > 0x7FFFF || out == nullptr) return 0;
    if (length > kSpuRamSize - address) length = kSpuRamSize - address;
    std::memcpy(out, &spu.ram[address], length);
    return length;
}

namespace {
uint32_t active_mask() {
    uint32_t m = 0;
    for (int v = 0; v < kGuestVoices; v++)
        if (spu.voices[v].active) m |= 1u << v;
    return m;
}
}  // namespace

bool spu_voice_snapshot(int voice, SpuVoiceSnapshot* out) {
    if (out == nullptr || voice < 0 || voice >= kAllVoices) return false;
    const Voice& v = spu.voices[voice];
    const uint16_t* regs = voice_regs(voice);
    out->active = v.active;
    std::memcpy(out->regs, regs, sizeof out->regs);
    out->address = v.address;
    out->repeat = v.repeat;
    out->flags = v.flags;
    out->phase = v.phase;
    out->position = v.position;
    out->level = v.level;
    out->volume_left = sweep_output(v.vol[0], regs[0]);
    out->volume_right = sweep_output(v.vol[1], regs[1]);
    return true;
}

void spu_debug_snapshot(SpuDebugSnapshot* out) {
    if (out == nullptr) return;
    const uint16_t cnt = spu_reg(R_SPUCNT);
    out->spucnt = cnt;
    out->main_left = spu_reg(R_MAIN_L);
    out->main_right = spu_reg(R_MAIN_R);
    out->kon = spu.last_kon;
    out->koff = spu.last_koff;
    out->pmon = spu_reg32(R_PMON);
    out->non = spu_reg32(R_NON);
    out->eon = spu_reg32(R_EON);
    out->endx = spu.endx;
    out->active_mask = active_mask();
    out->irq_flag = spu.irq_flag;
    out->spucnt_bit7 = (cnt >> 7) & 1;
    out->reverb_start = spu_reg(R_MBASE) * 8u;
    out->reverb_current = spu.reverb.current;
    out->capture_position = spu.capture_position;
    out->noise = spu.noise;
    out->sweep_mask = 0;
    for (int v = 0; v < kGuestVoices; v++)
        if ((spu.regs[v * 8] | spu.regs[v * 8 + 1]) & 0x8000) out->sweep_mask |= 1u << v;
    out->main_sweep_bits = static_cast<uint8_t>((spu_reg(R_MAIN_L) >> 15) | ((spu_reg(R_MAIN_R) >> 15) << 1));
}

void spu_status_snapshot(SpuStatusSnapshot* out) {
    if (out == nullptr) return;
    out->spucnt = spu_reg(R_SPUCNT);
    out->main_left = static_cast<int16_t>(sweep_output(spu.main_vol[0], spu_reg(R_MAIN_L)) / 2);
    out->main_right = static_cast<int16_t>(sweep_output(spu.main_vol[1], spu_reg(R_MAIN_R)) / 2);
    out->cd_left = spu_reg(R_CD_L);
    out->cd_right = spu_reg(R_CD_R);
    out->active_mask = active_mask();
    out->key_on_count = spu.key_on_count;
    out->frames_rendered = spu.frames_rendered;
    out->nonzero_frames = spu.nonzero_frames;
    out->last_peak = spu.last_peak;
    out->largest_peak = spu.largest_peak;
    cd_audio_counters(out->cd_fill, out->cd_pushed, out->cd_dropped, out->cd_underruns);
}

// SPU sample generation: ADPCM block decoding, Gaussian interpolation, ADSR
// envelopes, volume sweeps, pitch modulation, noise, the capture buffers and
// the mix into the 44100 Hz output ring. One sample per 768 guest cycles,
// produced lazily up to the current cycle.
#include <cstring>
#include <memory>

#include "core/time/clock.h"
#include "sound/spu/audio_shadow.h"
#include "sound/output/audio_taps.h"
#include "sound/spu/spu_internal.h"

// gauss() reads this table at four places for one 8-bit fraction, with indexes that run from 0 to
// 0x1FF.
extern const int16_t spu_gauss[512];

namespace {

// 44100 samples a second times 768 cycles is a guest clock of 33868800 Hz.
constexpr uint32_t kCyclesPerSample = 768;
// Frames rendered per pass. It sizes both chunk buffers and bounds the sample index k that
// render_sample hands to the audio shadow.
constexpr uint32_t kChunk = 2048;
// Weights of the last two decoded samples in 1/64 units, one pair per ADPCM filter number.
constexpr int32_t kFilter[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// The write place is not stored but worked out as (read + fill) % size: read 16380 with fill 10
// writes at frame 6. Keeping the fill apart from the read place tells a full ring from an empty
// one.
struct OutputRing {
    int16_t frames[kSpuOutputRing * 2];
    uint32_t read, fill;
    uint64_t dropped;
};
OutputRing out_ring;

SpuSampleObserver observer;
SpuMutePredicate mute_predicate;

int16_t chunk_out[kChunk * 2];
// Clamped sum of the voices alone, before reverb, CD input and main volume. It feeds the voice mix
// tap.
int16_t chunk_mix[kChunk * 2];

// Null data marks a free slot. Slot 0 stays empty because bank number 0 means sound RAM in a
// voice.
struct Bank {
    std::unique_ptr<uint8_t[]> data;
    uint32_t size;
};
Bank banks[kBanks];
// Decodes to 28 zero samples with no flags set, so a voice reading it goes on in silence and does
// not end.
const uint8_t kZeroBlock[16] = {};

// ---- Envelopes ---------------------------------------------------------------

struct EnvStep {
    // Added to the level when the counter carries.
    int32_t step;
    // Added to the counter on each sample; 0x8000 carries every time, 0x4000 every second time.
    int32_t inc;
};

// The step and counter increment shared by the ADSR phases and the volume
// sweeps: rates below 44 shift the step up, rates of 48 and more slow the
// counter down. `stuck` marks the slowest rate, where the envelope stops.
EnvStep env_rate(uint32_t rate, uint32_t shift, int32_t base, bool exponential, bool decrease, int32_t level,
                 bool stuck) {
    // `shift` is the rate divided by 4. Attack rate 0 has base 7 and step 7 * 2048 = 14336, so a
    // linear attack goes 0, 14336, 28672, 0x7FFF in three samples. Rate 48 has shift 12 and
    // increment 0x4000, a step every second sample.
    EnvStep e{base, 0x8000};
    if (rate < 44) e.step = base * (1 << (11 - shift));
    if (rate >= 48) e.inc = 0x8000 >> (shift - 11);
    // Above 0x6000 an exponential rise runs at about a quarter of its speed. Rates 40-43 have
    // steps of only 8 to 14, so they split the cut: half the step, half as often.
    if (exponential && !decrease && level > 0x6000) {
        if (rate < 40)
            e.step >>= 2;
        else if (rate < 44) {
            e.step >>= 1;
            e.inc = 0x4000;
        } else
            e.inc >>= 2;
    }
    // The step shrinks with the level. It is negative and the shift rounds down, so it is at least
    // -1 while the level is above 0 (level 100, step -8: -800 >> 15 is -1) and the fall does reach
    // 0.
    if (exponential && decrease) e.step = (level * e.step) >> 15;
    // From shift 27 on the increment shifts down to 0, which would freeze the envelope. It is held
    // at 1, a step every 32768 samples, unless the rate is the one meant to stop.
    if (e.inc == 0 && !stuck) e.inc = 1;
    return e;
}

// Advances the 16-bit counter; true when it carried into bit 15.
bool env_tick(int32_t& counter, int32_t inc) {
    // The counter comes in below 0x8000 and the increment is at most 0x8000, so testing bit 15 is
    // enough. What is left over after a carry is dropped.
    counter += inc;
    if (!(counter & 0x8000)) return false;
    counter = 0;
    return true;
}

// Runs once per sample on an active voice, after render_sample has used the level. It handles one
// phase per call, so a phase change takes effect on the next sample.
void adsr_step(Voice& v, uint16_t adsr1, uint16_t adsr2) {
    int32_t level = v.level;
    switch (v.phase) {
    case 0: {
        const uint32_t r = (adsr1 >> 8) & 0x7F;
        const EnvStep e = env_rate(r, (adsr1 >> 10) & 0x1F, 7 - ((adsr1 >> 8) & 3), adsr1 & 0x8000, false, level,
                                   r == 127);
        if (env_tick(v.env_counter, e.inc)) level = level + e.step > 0x7FFF ? 0x7FFF : level + e.step;
        v.level = static_cast<int16_t>(level);
        // Tested whether or not the counter carried, so a level of 0x7FFF written through the
        // register moves on to decay at once.
        if (level == 0x7FFF) v.phase = 1;
        break;
    }
    case 1: {
        const uint32_t d = (adsr1 >> 4) & 0xF;
        // The 4-bit decay rate has no step bits, so the base is fixed at -8 and the fall is always
        // exponential.
        const EnvStep e = env_rate(d << 2, d, -8, true, true, level, false);
        if (env_tick(v.env_counter, e.inc)) level = level + e.step < 0 ? 0 : level + e.step;
        v.level = static_cast<int16_t>(level);
        // The sustain field 3 gives a threshold of 0x2000. Field 15 gives 0x8000, above the
        // highest level, so decay then lasts a single call.
        if (level < static_cast<int32_t>(((adsr1 & 0xF) + 1) * 0x800)) v.phase = 2;
        break;
    }
    // Sustain has no exit of its own; key off or a block that ends without looping sets phase 3.
    case 2: {
        const uint32_t r = (adsr2 >> 6) & 0x7F;
        const bool decrease = adsr2 & 0x4000;
        const int32_t base = decrease ? -8 + ((adsr2 >> 6) & 3) : 7 - ((adsr2 >> 6) & 3);
        const EnvStep e = env_rate(r, (adsr2 >> 8) & 0x1F, base, adsr2 & 0x8000, decrease, level, r == 127);
        if (env_tick(v.env_counter, e.inc)) {
            level += e.step;
            level = level < 0 ? 0 : level > 0x7FFF ? 0x7FFF : level;
        }
        v.level = static_cast<int16_t>(level);
        break;
    }
    default: {
        const uint32_t s = adsr2 & 0x1F;
        const EnvStep e = env_rate(s << 2, s, -8, adsr2 & 0x20, true, level, s == 31);
        if (env_tick(v.env_counter, e.inc)) level = level + e.step < 0 ? 0 : level + e.step;
        v.level = static_cast<int16_t>(level);
        // Also ends a voice that fetch_block has just silenced: its level is already 0 here, so it
        // goes inactive within the same sample.
        if (level == 0) v.active = 0;
        break;
    }
    }
}

// ---- Blocks -----------------------------------------------------------------

void fetch_block(int index, Voice& v) {
    // These flags belong to the block that has just been played. Key on clears them, so the first
    // fetch uses the start address and not the repeat address.
    if (v.flags & 1) {
        v.address = v.repeat;
        if (v.flags & 2) {
            // Idle guest voices keep fetching blocks too, but only active ones leave an event.
            if (v.active) spu_record_event(SPU_EV_END_LOOP, index, v.repeat);
        } else {
            if (v.active) spu_record_event(SPU_EV_END_STOP, index, v.repeat);
            v.phase = 3;
            // A block that ends without looping cuts the sound at once, with no release fade.
            v.level = 0;
            v.env_counter = 0;
        }
    }
    // 0x7FFF0 is the last address with a whole 16-byte block behind it; a higher one starts again
    // at 0.
    const uint32_t block = v.address < 0x7FFF1 ? v.address : 0;
    const uint8_t* data;
    if (v.bank != 0) {
        data = spu_bank_block(v.bank, block);
    } else {
        // Bank addresses are not sound RAM addresses, so only this path can raise the address
        // interrupt.
        spu_irq_test(block, 16);
        data = &spu.ram[block];
    }
    const uint32_t filter = (data[0] >> 4) > 4 ? 0 : data[0] >> 4;
    // Shift values 13-15 are reserved and act as 9 on the console.
    const uint32_t shift = (data[0] & 0xF) > 12 ? 9 : data[0] & 0xF;
    const int32_t k0 = kFilter[filter][0], k1 = kFilter[filter][1];
    // The last three samples move to the front because gauss() at position 0 reads three samples
    // back.
    v.buf[0] = v.buf[28];
    v.buf[1] = v.buf[29];
    v.buf[2] = v.buf[30];
    int32_t s1 = v.s1, s2 = v.s2;
    for (int i = 0; i < 28; i++) {
        const uint8_t byte = data[2 + i / 2];
        const uint32_t nibble = (i & 1) ? byte >> 4 : byte & 0xF;
        // The nibble goes to the top of a 16-bit value so that the shift brings its sign down: 0xF
        // with shift 12 is -4096 >> 12 = -1. The low nibble of each byte comes first.
        const int32_t t = static_cast<int16_t>(nibble << 12) >> shift;
        // With filter 1, s1 = 1000 and t = 0 the sample is (60000 + 32) >> 6 = 938. The clamped
        // result is what feeds the next prediction.
        const int32_t s = clamp16(t + ((k0 * s1 + k1 * s2 + 32) >> 6));
        v.buf[3 + i] = static_cast<int16_t>(s);
        s2 = s1;
        s1 = s;
    }
    v.s1 = static_cast<int16_t>(s1);
    v.s2 = static_cast<int16_t>(s2);
    v.flags = data[1];
    // Bit 2 makes this block the loop start, and the voice's repeat register shows it. With bit 0
    // also set the block loops on itself.
    if (v.flags & 4) {
        v.repeat = block;
        if (index < kGuestVoices) spu.regs[index * 8 + 7] = static_cast<uint16_t>(block / 8);
    }
    // The bit is set as the end block is loaded, before its samples are heard.
    if ((v.flags & 1) && index < kGuestVoices) spu.endx |= 1u << index;
    v.address = (block + 16) & 0x7FFFF;
    // Subtracting keeps the overshoot: position 29 becomes 1. Key on sets 28 so that the first
    // fetch lands on 0.
    v.position -= 28;
}

// Blends four neighbouring samples, x[0] the oldest, by the top 8 bits of the 12-bit pitch
// fraction. The position must be 0 to 27, which the fetch before it ensures.
inline int32_t gauss(const Voice& v) {
    const uint32_t i = (v.counter >> 4) & 0xFF;
    const int16_t* x = &v.buf[v.position];   // x[3] is the sample at `position`
    // The hardware shifts each product on its own before adding them.
    return ((spu_gauss[0xFF - i] * x[0]) >> 15) + ((spu_gauss[0x1FF - i] * x[1]) >> 15) +
           ((spu_gauss[0x100 + i] * x[2]) >> 15) + ((spu_gauss[i] * x[3]) >> 15);
}

// ---- Noise ------------------------------------------------------------------

void noise_step(uint16_t cnt) {
    // noise_clock packs a 14-bit counter in bits 0-13 and a 3-bit accumulator above it. Each carry
    // of the counter adds 4 to 7 to the accumulator, and the noise register shifts when that
    // passes 7. Shift 14 with step 4 carries every sample and so shifts the noise every second
    // one; shift 15 carries twice, adds 8 and shifts it every sample.
    const uint32_t shift = (cnt >> 10) & 0xF;
    const uint32_t step = shift == 15 ? 4 : ((cnt >> 8) & 3) + 4;
    const uint32_t unit = 1u << shift;
    uint32_t counter = unit + (spu.noise_clock & 0x3FFF & ~(unit - 1));
    uint32_t acc = (spu.noise_clock >> 14) & 7;
    acc += (counter >> 14) * step;
    counter &= 0x3FFF;
    if (acc > 7) {
        const uint16_t n = spu.noise;
        // The feedback bit is inverted, so the register gets going from the 0 that spu_init
        // leaves.
        const uint32_t bit = ~((n >> 15) ^ (n >> 12) ^ (n >> 11) ^ (n >> 10)) & 1;
        spu.noise = static_cast<uint16_t>((n << 1) | bit);
        acc &= 7;
    }
    spu.noise_clock = counter | (acc << 14);
}

void capture_write(uint32_t address, int16_t value) {
    spu_irq_test(address, 2);
    std::memcpy(&spu.ram[address], &value, 2);
}

void ring_push(const int16_t* frames, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        // A full ring gives up its oldest frame, so the newest audio is kept and the loss is
        // counted.
        if (out_ring.fill == kSpuOutputRing) {
            out_ring.read = (out_ring.read + 1) % kSpuOutputRing;
            out_ring.fill--;
            out_ring.dropped++;
        }
        const uint32_t w = (out_ring.read + out_ring.fill) % kSpuOutputRing;
        out_ring.frames[2 * w] = frames[2 * i];
        out_ring.frames[2 * w + 1] = frames[2 * i + 1];
        out_ring.fill++;
    }
}

// A silent guest voice with a pitch still runs through its blocks, because that sets ENDX bits,
// moves the repeat address and can raise the interrupt. Extra voices have none of these effects
// and stop when inactive.
inline bool voice_needs_work(int index, const Voice& v) {
    if (v.active) return true;
    return index < kGuestVoices && (spu.regs[index * 8 + 2] != 0 || v.position >= 28);
}

// The main volume on one side of the mix; -0x8000 * -0x8000 gives 0x7FFF.
inline int16_t main_volume(int32_t mix, int32_t volume) {
    // 0x3FFF7FFF is the largest product that still shifts down to 0x7FFE.
    const int32_t p = mix * volume;
    return static_cast<int16_t>(p > 0x3FFF7FFF ? 0x7FFF : p >> 15);
}

// One output sample; `shadow` records what the audio shadow needs as sample k.
void render_sample(int16_t* out, int16_t* mix, uint32_t k, bool shadow) {
    const uint16_t cnt = spu_reg(R_SPUCNT);
    if (!(cnt & 0x8000)) {
        // Switched off, the SPU stands still (voices, capture, noise, reverb
        // and the volume sweeps), but the CD input still plays through the
        // CD and main volumes.
        out[0] = out[1] = mix[0] = mix[1] = 0;
        if (shadow) spu_shadow_capture_sample(k, 0, 0, false);
        if (!(cnt & 1)) return;
        int16_t cd_l = 0, cd_r = 0;
        if (!cd_audio_take(cd_l, cd_r)) {
            // Silence before the first CD audio was ever pushed does not count as an underrun.
            if (cd_audio_ever_pushed()) cd_audio_note_underrun();
            return;
        }
        out[0] = main_volume(clamp16((cd_l * static_cast<int16_t>(spu_reg(R_CD_L))) >> 15),
                             sweep_output(spu.main_vol[0], spu_reg(R_MAIN_L)));
        out[1] = main_volume(clamp16((cd_r * static_cast<int16_t>(spu_reg(R_CD_R))) >> 15),
                             sweep_output(spu.main_vol[1], spu_reg(R_MAIN_R)));
        return;
    }
    const uint32_t pmon = spu_reg32(R_PMON), non = spu_reg32(R_NON), eon = spu_reg32(R_EON);
    int32_t sum_l = 0, sum_r = 0, rev_l = 0, rev_r = 0;
    // prev_f is the previous voice's output in this same sample, so the voices have to run in
    // ascending order for pitch modulation.
    int32_t prev_f = 0, f1 = 0, f3 = 0;
    const int voices = spu.extra_voices ? kAllVoices : kGuestVoices;
    for (int i = 0; i < voices; i++) {
        Voice& v = spu.voices[i];
        const bool guest = i < kGuestVoices;
        if (!voice_needs_work(i, v)) {
            // A skipped voice counts as output 0, which leaves the next voice's modulated pitch
            // unchanged.
            prev_f = 0;
            continue;
        }
        const uint16_t* regs = guest ? &spu.regs[i * 8] : spu.extra[i - kGuestVoices].regs;
        const uint8_t xflags = guest ? 0 : spu.extra[i - kGuestVoices].flags;
        // Must come before gauss(), which would read past the end of buf at position 28 or more.
        if (v.position > 27) fetch_block(i, v);
        int32_t raw = 0;
        if (v.active) {
            const bool noise = guest ? (non >> i) & 1 : xflags & 1;
            // Noise replaces only the sample value; the voice goes on moving through its blocks at
            // its pitch.
            raw = noise ? static_cast<int16_t>(spu.noise) : gauss(v);
        }
        const int32_t f = clamp16((raw * v.level) >> 15);
        const int32_t vl = sweep_output(v.vol[0], regs[0]), vr = sweep_output(v.vol[1], regs[1]);
        if (shadow && v.active) spu_shadow_capture_voice(k, v.buf, v.position, v.counter, v.level, vl, vr);
        if (v.active) adsr_step(v, regs[4], regs[5]);
        uint32_t step = regs[2];
        // The factor runs from 0 to just under 2: a previous output of 0x4000 turns pitch 0x1000
        // into 0x1800. Voice 0 has no voice before it and is left out.
        if (guest && i > 0 && ((pmon >> i) & 1))
            step = static_cast<uint32_t>((static_cast<int16_t>(step) * (prev_f + 0x8000)) >> 15) & 0xFFFF;
        // At most four samples per output sample. The position can then reach 31 at the most, so
        // one fetch_block call is enough to bring it back into range.
        if (step > 0x4000) step = 0x4000;
        // A pitch of 0x1000 moves on exactly one sample; the low 12 bits carry the fraction over
        // to the next output sample.
        v.counter += step;
        v.position += static_cast<int32_t>(v.counter >> 12);
        v.counter &= 0xFFF;
        const int32_t l = (vl * f) >> 15, r = (vr * f) >> 15;
        sum_l += l;
        sum_r += r;
        // The reverb gets the voice after its volume, in addition to the dry mix. The sums stay
        // unclamped here, as reverb_sample clamps its inputs.
        if (guest ? (eon >> i) & 1 : (xflags >> 1) & 1) {
            rev_l += l;
            rev_r += r;
        }
        if (i == 1) f1 = f;
        if (i == 3) f3 = f;
        prev_f = f;
    }
    mix[0] = clamp16(sum_l);
    mix[1] = clamp16(sum_r);

    int16_t cd_l = 0, cd_r = 0;
    // A frame is taken even with the CD input switched off, so the CD stream keeps pace with the
    // output.
    if (!cd_audio_take(cd_l, cd_r) && (cnt & 1) && cd_audio_ever_pushed()) cd_audio_note_underrun();
    const int32_t cdv_l = (cd_l * static_cast<int16_t>(spu_reg(R_CD_L))) >> 15;
    const int32_t cdv_r = (cd_r * static_cast<int16_t>(spu_reg(R_CD_R))) >> 15;
    // The CD input reaches the reverb only with both its enable (bit 0) and its reverb bit (bit 2)
    // set.
    if ((cnt & 5) == 5) {
        rev_l += cdv_l;
        rev_r += cdv_r;
    }

    // Four rings of 0x400 bytes lie at the bottom of sound RAM: CD left, CD right, voice 1 and
    // voice 3. The CD frames go in before the CD volume. The position steps by 2 and wraps after
    // 512 samples; status bit 11 tells which half is being written.
    const uint32_t cap = spu.capture_position;
    capture_write(cap, cd_l);
    capture_write(0x400 + cap, cd_r);
    capture_write(0x800 + cap, static_cast<int16_t>(f1));
    capture_write(0xC00 + cap, static_cast<int16_t>(f3));
    spu.capture_position = (cap + 2) & 0x3FF;

    // Stepped after the voice loop, so the noise voices share one value within a sample.
    noise_step(cnt);

    int32_t rv_l, rv_r;
    reverb_sample(rev_l, rev_r, rv_l, rv_r);

    // SPUCNT bit 14 clear mutes the voices and the reverb; the CD input is
    // still heard. Everything behind the output keeps running.
    const int32_t cd_on = cnt & 1;
    const bool unmuted = cnt & 0x4000;
    const int32_t pre_l = clamp16((unmuted ? rv_l + mix[0] : 0) + (cd_on ? cdv_l : 0));
    const int32_t pre_r = clamp16((unmuted ? rv_r + mix[1] : 0) + (cd_on ? cdv_r : 0));
    const int32_t ml = sweep_output(spu.main_vol[0], spu_reg(R_MAIN_L));
    const int32_t mr = sweep_output(spu.main_vol[1], spu_reg(R_MAIN_R));
    if (shadow) spu_shadow_capture_sample(k, ml, mr, unmuted);
    out[0] = main_volume(pre_l, ml);
    out[1] = main_volume(pre_r, mr);

    // Sweeps step after the volumes have been used, so a change is first heard in the next sample.
    // The loop below covers idle voices too.
    sweep_step(spu.main_vol[0], spu_reg(R_MAIN_L));
    sweep_step(spu.main_vol[1], spu_reg(R_MAIN_R));
    for (int i = 0; i < voices; i++) {
        const uint16_t* regs = i < kGuestVoices ? &spu.regs[i * 8] : spu.extra[i - kGuestVoices].regs;
        if (regs[0] & 0x8000) sweep_step(spu.voices[i].vol[0], regs[0]);
        if (regs[1] & 0x8000) sweep_step(spu.voices[i].vol[1], regs[1]);
    }
}

}  // namespace

void sweep_step(Sweep& s, uint16_t reg) {
    if (!(reg & 0x8000)) return;
    const bool exponential = reg & 0x4000, decrease = reg & 0x2000, negative = reg & 0x1000;
    const uint32_t rate = reg & 0x7F;
    // The sweep works on a magnitude from 0 to 0x7FFF. A level of the opposite sign to the
    // register's counts as 0: level 0x2000 under a negative sweep starts from 0.
    int32_t mag = negative ? -s.level : s.level;
    mag = mag < 0 ? 0 : mag > 0x7FFF ? 0x7FFF : mag;
    const int32_t base = decrease ? -8 + static_cast<int32_t>(reg & 3) : 7 - static_cast<int32_t>(reg & 3);
    const EnvStep e = env_rate(rate, (reg >> 2) & 0x1F, base, exponential, decrease, mag, rate == 127);
    if (env_tick(s.counter, e.inc)) {
        mag += e.step;
        mag = mag < 0 ? 0 : mag > 0x7FFF ? 0x7FFF : mag;
    }
    s.level = static_cast<int16_t>(negative ? -mag : mag);
}

void spu_render() {
    // Code called during a render, such as the observer, may read an SPU port and come back here;
    // it must not start a second render.
    if (spu.rendering) return;
    const uint64_t now = sched_current_cycle();
    // If the guest clock has gone back, sampling starts again from the new time and nothing is
    // rendered.
    if (now < spu.sample_clock) {
        spu.sample_clock = now;
        return;
    }
    uint64_t n = (now - spu.sample_clock) / kCyclesPerSample;
    if (n == 0) return;
    spu.rendering = true;
    // Only whole samples are taken off: 2000 cycles give 2 samples, and the other 464 wait for the
    // next call.
    spu.sample_clock += n * kCyclesPerSample;
    const bool muted = mute_predicate != nullptr && mute_predicate();
    const bool shadow = spu_shadow_enabled();
    while (n > 0) {
        // 5000 samples due are rendered as 2048, 2048 and 904.
        const uint32_t len = n > kChunk ? kChunk : static_cast<uint32_t>(n);
        if (shadow) spu_shadow_begin_chunk();
        int32_t peak = 0;
        for (uint32_t k = 0; k < len; k++) {
            int16_t* o = &chunk_out[2 * k];
            render_sample(o, &chunk_mix[2 * k], k, shadow);
            const int32_t al = o[0] < 0 ? -o[0] : o[0], ar = o[1] < 0 ? -o[1] : o[1];
            const int32_t m = al > ar ? al : ar;
            if (m != 0) spu.nonzero_frames++;
            if (m > peak) peak = m;
        }
        spu.frames_rendered += len;
        // Covers only the latest chunk, while largest_peak runs on across calls.
        spu.last_peak = peak;
        if (peak > spu.largest_peak) spu.largest_peak = peak;
        if (shadow) spu_shadow(chunk_out, len);
        if (observer != nullptr) observer(chunk_out, len);
        audio_tap_feed(TAP_VOICE_MIX, chunk_mix, static_cast<int32_t>(len));
        audio_tap_feed(TAP_SPU_OUT, chunk_out, static_cast<int32_t>(len));
        // Muting only keeps frames out of the ring; the observer, the taps and the statistics
        // still get them.
        if (!muted) ring_push(chunk_out, len);
        n -= len;
    }
    spu.rendering = false;
}

// ---- Output ring ------------------------------------------------------------------

uint32_t spu_output_available() { return out_ring.fill; }

// Returns the number of frames copied, which is less than n when the ring holds fewer. A frame is
// two values, left then right.
uint32_t spu_output_read(int16_t* frames, uint32_t n) {
    if (frames == nullptr) return 0;
    if (n > out_ring.fill) n = out_ring.fill;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t r = (out_ring.read + i) % kSpuOutputRing;
        frames[2 * i] = out_ring.frames[2 * r];
        frames[2 * i + 1] = out_ring.frames[2 * r + 1];
    }
    out_ring.read = (out_ring.read + n) % kSpuOutputRing;
    out_ring.fill -= n;
    return n;
}

// Frames skipped here on request do not count in spu_output_dropped().
void spu_output_drop(uint32_t n) {
    if (n > out_ring.fill) n = out_ring.fill;
    out_ring.read = (out_ring.read + n) % kSpuOutputRing;
    out_ring.fill -= n;
}

void spu_output_clear() {
    out_ring.read = 0;
    out_ring.fill = 0;
}

uint64_t spu_output_dropped() { return out_ring.dropped; }
void spu_output_reset() {
    spu_output_clear();
    out_ring.dropped = 0;
}

// Null turns the observer off.
void spu_set_sample_observer(SpuSampleObserver o) { observer = o; }
void spu_set_mute_predicate(SpuMutePredicate p) { mute_predicate = p; }

// ---- Banks and extra voices ---------------------------------------------------------

bool spu_bank_register(int index, const void* data, uint32_t size) {
    // The size must be a whole number of 16-byte ADPCM blocks.
    if (index < 1 || index > 31 || data == nullptr || size == 0 || size > kSpuRamSize || size % 16 != 0)
        return false;
    Bank& b = banks[index];
    // A filled slot is never overwritten. Registering the same data again succeeds, other data
    // fails, so voices using the bank keep their samples.
    if (b.data) return b.size == size && std::memcmp(b.data.get(), data, size) == 0;
    b.data = std::make_unique<uint8_t[]>(size);
    std::memcpy(b.data.get(), data, size);
    b.size = size;
    return true;
}

bool spu_bank_assign(int voice, int bank) {
    if (voice < 0 || voice >= kGuestVoices || bank < 0 || bank > 31) return false;
    if (bank != 0 && !banks[bank].data) return false;
    // Takes effect at the next key on, when spu_voice_start copies it to the bank in use. Bank 0
    // returns the voice to sound RAM.
    spu.voices[voice].assigned_bank = static_cast<uint32_t>(bank);
    return true;
}

void spu_banks_free() {
    for (Bank& b : banks) {
        b.data.reset();
        b.size = 0;
    }
}

const uint8_t* spu_bank_block(uint32_t bank, uint32_t address) {
    const Bank& b = banks[bank & 31];
    // An empty slot or a block past the end gives the zero block and not null, so fetch_block can
    // read the result without a test.
    if (!b.data || address + 16 > b.size) return kZeroBlock;
    return &b.data[address];
}

void spu_extra_set_volume(int slot, int32_t left, int32_t right) {
    if (slot < 0 || slot >= kGuestVoices) return;
    Voice& v = spu.voices[kGuestVoices + slot];
    uint16_t* regs = spu.extra[slot].regs;
    const int32_t side[2] = {left, right};
    for (int k = 0; k < 2; k++) {
        // A negative value leaves that side as it is.
        if (side[k] < 0) continue;
        // Clearing bit 15 selects fixed volume, so no sweep moves the level set below: 0x3FFF
        // gives 0x7FFE.
        regs[k] = static_cast<uint16_t>(side[k] & 0x7FFF);
        v.vol[k].level = static_cast<int16_t>((side[k] & 0x7FFF) << 1);
        v.vol[k].counter = 0;
    }
}

bool spu_extra_key_on(int slot, int bank, const uint16_t registers[8], int flags) {
    if (slot < 0 || slot >= kGuestVoices || bank < 1 || bank > 30 || !banks[bank].data || registers == nullptr ||
        flags < 0 || flags > 3)
        return false;
    spu.extra_voices = true;
    ExtraVoice& x = spu.extra[slot];
    // The registers and the bank must be in place before spu_voice_start, which takes the start
    // and repeat addresses and the bank from them.
    std::memcpy(x.regs, registers, sizeof x.regs);
    x.flags = static_cast<uint8_t>(flags);
    Voice& v = spu.voices[kGuestVoices + slot];
    v.assigned_bank = static_cast<uint32_t>(bank);
    spu_voice_start(kGuestVoices + slot);
    // A volume register in sweep mode has bit 15 set and so arrives negative: it is skipped, and
    // the sweep goes on from the level the voice already had.
    spu_extra_set_volume(slot, static_cast<int16_t>(registers[0]), static_cast<int16_t>(registers[1]));
    return true;
}

void spu_extra_key_off(uint32_t mask) {
    for (int s = 0; s < kGuestVoices; s++) {
        Voice& v = spu.voices[kGuestVoices + s];
        if (!(mask & (1u << s)) || !v.active) continue;
        spu_record_event(SPU_EV_KEYOFF, kGuestVoices + s, v.address);
        // The level is kept, so the release fades from wherever the envelope stands.
        v.phase = 3;
        v.env_counter = 0;
    }
}

uint32_t spu_extra_active_mask() {
    uint32_t m = 0;
    for (int s = 0; s < kGuestVoices; s++)
        if (spu.voices[kGuestVoices + s].active) m |= 1u << s;
    // Bit s stands for voice 24 + s.
    return m;
}

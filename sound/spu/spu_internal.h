// The SPU's device record, shared by the files of the sound subsystem only.
#pragma once

#include <cstdint>

#include "sound/spu/spu.h"

inline constexpr uint32_t kSpuRamSize = 0x80000;
inline constexpr int kGuestVoices = 24;
inline constexpr int kAllVoices = 48;
inline constexpr int kBanks = 32;   // slots 1..31

struct Sweep {
    int16_t level;
    int32_t counter;
};

struct Voice {
    int32_t active;
    uint32_t address;        // current block, bytes
    uint32_t repeat;         // bytes
    uint32_t bank;           // in use; 0 = sound RAM
    uint32_t assigned_bank;
    // x[-3..-1] then the block's 28 samples: buf[k + 3] is sample k.
    int16_t buf[31];
    int32_t position;
    uint32_t counter;        // pitch fraction, 12 bits
    int16_t s1, s2;          // ADPCM history
    uint8_t flags;           // the block's flag byte
    int16_t level;           // envelope 0..0x7FFF
    int32_t env_counter;
    uint8_t phase;           // 0 attack, 1 decay, 2 sustain, 3 release
    Sweep vol[2];
};

struct ExtraVoice {
    uint16_t regs[8];
    uint8_t flags;           // bit 0 noise, bit 1 reverb send
};

inline constexpr int kReverbInTaps = 39;    // resampling filter length at 44100 Hz
inline constexpr int kReverbOutTaps = 20;   // its taps that meet 22050 Hz samples

struct Reverb {
    uint32_t current;
    uint8_t phase;
    int32_t in_l, in_r;     // the newest input
    int32_t out_l, out_r;   // the newest 22050 Hz output
    // Resampling history, oldest first: the 44100 Hz inputs and the
    // 22050 Hz outputs, left then right.
    int16_t in_hist[2][kReverbInTaps];
    int16_t out_hist[2][kReverbOutTaps];
};
// The resampling history's size in the state record.
inline constexpr uint32_t kReverbHistoryBytes = 2 * 2 * (kReverbInTaps + kReverbOutTaps);
// Fills the output history from the newest output (a record without history).
void reverb_history_from_outputs(Reverb& rv);

struct SpuState {
    uint8_t ram[kSpuRamSize];
    uint16_t regs[256];
    Voice voices[kAllVoices];
    ExtraVoice extra[kGuestVoices];
    bool extra_voices;
    Sweep main_vol[2];
    uint32_t transfer_address;
    uint32_t key_on_count;
    uint32_t endx;
    uint32_t last_kon, last_koff;
    uint8_t irq_flag;
    uint16_t noise;
    uint32_t noise_clock;
    Reverb reverb;
    uint32_t capture_position;
    // Sample clock.
    uint64_t sample_clock;
    bool rendering;
    // Statistics.
    uint64_t frames_rendered, nonzero_frames;
    int32_t last_peak, largest_peak;
    uint32_t generation;
};
extern SpuState spu;

inline uint16_t& spu_reg(uint32_t offset) { return spu.regs[(offset & 0x3FE) >> 1]; }
inline uint32_t spu_reg32(uint32_t offset) { return spu_reg(offset) | uint32_t(spu_reg(offset + 2)) << 16; }
inline int16_t clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Registers (offsets within 0x1F801C00).
enum : uint32_t {
    R_MAIN_L = 0x180, R_MAIN_R = 0x182, R_VLOUT = 0x184, R_VROUT = 0x186,
    R_KON = 0x188, R_KOFF = 0x18C, R_PMON = 0x190, R_NON = 0x194, R_EON = 0x198, R_ENDX = 0x19C,
    R_MBASE = 0x1A2, R_IRQ_ADDR = 0x1A4, R_TRANSFER_ADDR = 0x1A6, R_FIFO = 0x1A8, R_SPUCNT = 0x1AA,
    R_TRANSFER_CTRL = 0x1AC, R_SPUSTAT = 0x1AE, R_CD_L = 0x1B0, R_CD_R = 0x1B2, R_REVERB = 0x1C0,
};

// The IRQ address test for an access of n bytes at a.
void spu_irq_test(uint32_t a, uint32_t n);
void spu_record_event(uint8_t kind, int voice, uint32_t address);
void spu_voice_start(int v);
int16_t sweep_output(const Sweep& s, uint16_t reg);
// One tick of a volume sweep driven by its register.
void sweep_step(Sweep& s, uint16_t reg);
// One half-rate reverb sample: the inputs of this sample, the output added to the mix.
void reverb_sample(int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r);
// Takes one CD frame for the mixer; false (frame 0) when the ring is empty.
bool cd_audio_take(int16_t& l, int16_t& r);
void cd_audio_note_underrun();
void cd_audio_counters(uint32_t& fill, uint64_t& pushed, uint64_t& dropped, uint64_t& underruns);
bool cd_audio_ever_pushed();
void spu_output_reset();
void spu_banks_free();
// Samples of a bank block (zeros past its end); null when the bank is gone.
const uint8_t* spu_bank_block(uint32_t bank, uint32_t address);

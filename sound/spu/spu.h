// The SPU: 512 KiB of sound RAM, 24 ADPCM voices (and 24 extra voices the
// host can play from private sample banks), reverb, the CD audio input and
// the 44100 Hz output ring the host audio pump drains. Emulated lazily on
// the guest thread: every port access, DMA word, CD push and pump first
// renders all samples due up to the current guest cycle.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Registers, DMA, lifecycle ----
uint32_t spu_reg_read(uint32_t address);
void spu_reg_write(uint32_t address, uint32_t value);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
void spu_init();
uint16_t spu_control_reg();
uint8_t* spu_ram();
uint32_t spu_ram_size();
uint32_t spu_present();          // always 1
uint8_t* spu_ram_pointer();      // the same as spu_ram()
// Copies up to `length` bytes of sound RAM from `address` (cut at the end of
// RAM); returns the count copied (0 for an address past 0x7FFFF).
uint32_t spu_ram_copy(uint32_t address, void* out, uint32_t length);

struct SpuVoiceSnapshot {
    int32_t active;
    uint16_t regs[8];
    uint32_t address, repeat;
    uint8_t flags, phase;
    int32_t position;
    int16_t level;
    int16_t volume_left, volume_right;
};
bool spu_voice_snapshot(int voice, SpuVoiceSnapshot* out);

struct SpuDebugSnapshot {
    uint16_t spucnt, main_left, main_right;
    uint32_t kon, koff, pmon, non, eon, endx, active_mask;
    uint8_t irq_flag, spucnt_bit7;
    uint32_t reverb_start, reverb_current, capture_position;
    uint16_t noise;
    uint32_t sweep_mask;
    uint8_t main_sweep_bits;
};
void spu_debug_snapshot(SpuDebugSnapshot* out);

struct SpuStatusSnapshot {
    uint16_t spucnt;
    int16_t main_left, main_right;
    uint16_t cd_left, cd_right;
    uint32_t active_mask;
    uint32_t key_on_count;
    uint64_t frames_rendered, nonzero_frames;
    int32_t last_peak, largest_peak;
    uint32_t cd_fill;
    uint64_t cd_pushed, cd_dropped, cd_underruns;
};
void spu_status_snapshot(SpuStatusSnapshot* out);

// SPU event ring: voice key on/off, block ends and the SPU interrupt.
enum SpuEventKind : uint8_t { SPU_EV_KEYON = 1, SPU_EV_KEYOFF, SPU_EV_END_STOP, SPU_EV_END_LOOP, SPU_EV_IRQ };
struct SpuEvent {
    uint64_t seq;
    int32_t frame;
    uint8_t kind;
    uint8_t voice;      // 24-47 extra voices, 0xFF the interrupt
    uint16_t pitch;
    uint32_t address;
    uint16_t regs[4];
    uint32_t pad;
};
static_assert(sizeof(SpuEvent) == 32);
inline constexpr uint32_t kSpuEventRing = 1u << 20;
uint64_t spu_event_total();
uint32_t spu_event_copy(SpuEvent* out, uint32_t n);   // the newest n, oldest first
void spu_event_clear();

// ---- Sample generation ----
inline constexpr uint32_t kSpuOutputRing = 16384;
void spu_render();
uint32_t spu_output_available();
uint32_t spu_output_read(int16_t* frames, uint32_t n);
void spu_output_drop(uint32_t n);
void spu_output_clear();
uint64_t spu_output_dropped();
using SpuSampleObserver = void (*)(const int16_t* frames, uint32_t count);
using SpuMutePredicate = bool (*)();
void spu_set_sample_observer(SpuSampleObserver observer);
void spu_set_mute_predicate(SpuMutePredicate predicate);

// Extra voices and private sample banks.
bool spu_bank_register(int index, const void* data, uint32_t size);
bool spu_bank_assign(int voice, int bank);
bool spu_extra_key_on(int slot, int bank, const uint16_t registers[8], int flags);
void spu_extra_key_off(uint32_t mask);
void spu_extra_set_volume(int slot, int32_t left, int32_t right);
uint32_t spu_extra_active_mask();
uint32_t spu_generation();

// ---- CD audio input ring ----
inline constexpr uint32_t kCdAudioRing = 352800;
void spu_push_cd_audio(const int16_t* frames, int32_t count);
void cdrom_cd_audio_reset();
uint32_t spu_cd_audio_fill();
uint32_t spu_cd_audio_state_size();
void spu_cd_audio_state_save(uint8_t* buffer);
bool spu_cd_audio_state_load(const uint8_t* buffer, uint32_t size);

// ---- State record ----
uint32_t spu_state_size();
bool spu_state_size_valid(uint32_t size);
void spu_state_save(uint8_t* buffer);
bool spu_state_load(const uint8_t* buffer, uint32_t size);
void spu_state_digest(uint32_t out[3]);

// The SPU's CD audio input: one ring of 44100 Hz stereo frames, eight
// seconds deep, that the drive fills a sector at a time and the mixer drains
// one frame per output sample.
#include <cstring>

#include "core/time/clock.h"
#include "sound/output/audio_taps.h"
#include "sound/spu/spu_internal.h"

namespace {

// Indices count frames, not samples, and stay below kCdAudioRing. They are equal both when the
// ring is empty and when it is full, so fill alone tells the two apart.
struct CdRing {
    int16_t frames[kCdAudioRing * 2];
    uint32_t read_index, write_index, fill;
    uint64_t pushed, dropped, underruns;
};
CdRing cd;

}  // namespace

void spu_push_cd_audio(const int16_t* frames, int32_t count) {
    // Runs before the argument check, so even a null or empty push renders, and before the ring
    // changes.
    spu_render();
    if (frames == nullptr || count <= 0) return;
    uint32_t n = static_cast<uint32_t>(count);
    if (n > kCdAudioRing) {
        cd.dropped += n - kCdAudioRing;
        frames += 2 * (n - kCdAudioRing);
        n = kCdAudioRing;
    }
    // A full ring gives up its oldest frames. With 100 frames of room and 588 arriving, excess is
    // 488: the read index moves on by 488 and fill drops by as much, so adding n below lands
    // exactly on kCdAudioRing.
    if (cd.fill + n > kCdAudioRing) {
        const uint32_t excess = cd.fill + n - kCdAudioRing;
        cd.read_index = (cd.read_index + excess) % kCdAudioRing;
        cd.fill -= excess;
        cd.dropped += excess;
    }
    for (uint32_t i = 0; i < n; i++) {
        cd.frames[2 * cd.write_index] = frames[2 * i];
        cd.frames[2 * cd.write_index + 1] = frames[2 * i + 1];
        cd.write_index = (cd.write_index + 1) % kCdAudioRing;
    }
    cd.fill += n;
    // Counts what the caller handed over, dropped frames included, whereas the tap gets only the n
    // frames stored.
    cd.pushed += static_cast<uint64_t>(count);
    audio_tap_feed(TAP_CD_IN, frames, static_cast<int32_t>(n));
    audio_host_event(HA_CD_PUSH, static_cast<uint32_t>(sched_current_cycle()), cd.fill);
}

bool cd_audio_take(int16_t& l, int16_t& r) {
    if (cd.fill == 0) {
        l = r = 0;
        return false;
    }
    l = cd.frames[2 * cd.read_index];
    r = cd.frames[2 * cd.read_index + 1];
    cd.read_index = (cd.read_index + 1) % kCdAudioRing;
    cd.fill--;
    return true;
}

void cd_audio_note_underrun() { cd.underruns++; }
bool cd_audio_ever_pushed() { return cd.pushed != 0; }

void cd_audio_counters(uint32_t& fill, uint64_t& pushed, uint64_t& dropped, uint64_t& underruns) {
    fill = cd.fill;
    pushed = cd.pushed;
    dropped = cd.dropped;
    underruns = cd.underruns;
}

void cdrom_cd_audio_reset() {
    cd.read_index = cd.write_index = cd.fill = 0;
    cd.pushed = cd.dropped = cd.underruns = 0;
}

uint32_t spu_cd_audio_fill() { return cd.fill; }
uint32_t spu_cd_audio_state_size() { return cd.fill * 4 + 4; }

void spu_cd_audio_state_save(uint8_t* buffer) {
    if (buffer == nullptr) return;
    const uint32_t fill = cd.fill;
    for (int k = 0; k < 4; k++) buffer[k] = static_cast<uint8_t>(fill >> (8 * k));
    for (uint32_t i = 0; i < fill; i++) {
        // Written from the oldest frame on, which undoes the wrap and lets the loader start at
        // index 0.
        const uint32_t r = (cd.read_index + i) % kCdAudioRing;
        std::memcpy(buffer + 4 + 4 * static_cast<size_t>(i), &cd.frames[2 * r], 4);
    }
}

bool spu_cd_audio_state_load(const uint8_t* buffer, uint32_t size) {
    if (buffer == nullptr || size < 4) return false;
    const uint32_t fill = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | static_cast<uint32_t>(buffer[3]) << 24;
    // The bound is tested first, so fill * 4 + 4 cannot overflow; two frames need a size of
    // exactly 12. A refused buffer leaves the ring as it was.
    if (fill > kCdAudioRing || size != fill * 4 + 4) return false;
    std::memcpy(cd.frames, buffer + 4, static_cast<size_t>(fill) * 4);
    cd.read_index = 0;
    // A full ring's write index wraps to 0. The three counters are not part of the state and keep
    // their values.
    cd.write_index = fill == kCdAudioRing ? 0 : fill;
    cd.fill = fill;
    return true;
}

/*
 * Measures the signal at four taps and logs host audio events in a ring. audio_tap_feed adds each
 * block to its tap's totals and peak; audio_host_event numbers an event, stamps it with the frame
 * tag and tap 0's frame total, and keeps tallies by kind. The snapshot and copy functions read
 * these out, and audio_stats_reset starts the counts again. The player's buffer target and
 * telemetry switch at the end are separate settings that share no state with the measurements.
 */
#include "sound/output/audio_taps.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

struct Tap {
    std::atomic<uint64_t> total{0};
    uint64_t nonzero = 0, above_256 = 0;
    int32_t peak = 0;
    int32_t rate = 44100;
};
Tap taps[4];

// 16 MiB: pages are only touched as records arrive.
HostAudioEvent* ring() {
    // Allocated once, on first use, and never freed. A failed calloc leaves the pointer null from
    // then on, so its users test for it.
    static HostAudioEvent* r = static_cast<HostAudioEvent*>(std::calloc(kHostAudioEventRing, sizeof(HostAudioEvent)));
    return r;
}
std::atomic<uint64_t> event_total{0};
std::atomic<int32_t> frame_tag{0};
uint64_t render_count, skip_count, underrun_count, mute_count, unmute_count;
// A minimum of -1 means no render event has come yet; the snapshot reports that as 0.
int32_t render_b_max, render_b_min = -1;

int target_enabled, target_ms = 70, telemetry;

}  // namespace

void audio_tap_feed(int tap, const int16_t* frames, int32_t count) {
    if (frames == nullptr || tap < 0 || tap > 3 || count <= 0) return;
    Tap& t = taps[tap];
    uint64_t nonzero = 0, above_256 = 0;
    int32_t peak = t.peak;
    int32_t i = 0;
#ifdef __SSE2__
    // Four stereo frames a step (the SPU's chunks pass here twice each). A
    // sample's size |s| fits 16 bits unsigned, -32768 included ((s ^ sign) -
    // sign wraps to 0x8000); the larger of a frame's two is taken unsigned
    // (a - b saturated, plus b) into the low half of the frame's 32-bit lane.
    const __m128i low = _mm_set1_epi32(0xFFFF), level = _mm_set1_epi32(256), zero = _mm_setzero_si128();
    // Each lane of top starts from the tap's old peak, so the result already includes it.
    __m128i silent = zero, loud = zero, top = _mm_set1_epi32(peak);
    for (; i + 4 <= count; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i));
        const __m128i sign = _mm_srai_epi16(x, 15);
        const __m128i size = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
        // The first sample of a frame lies in the low half of its lane. For sizes 300 and 5 the
        // next step gives (300 - 5) + 5 = 300; for 5 and 300 the subtraction saturates to 0 and 0
        // + 300 is again 300.
        const __m128i left = _mm_and_si128(size, low), right = _mm_srli_epi32(size, 16);
        const __m128i m = _mm_add_epi16(_mm_subs_epu16(left, right), right);
        // A matching compare yields -1 in its lane, so subtracting it counts one up. The signed
        // 32-bit compares hold because m is at most 0x8000.
        silent = _mm_sub_epi32(silent, _mm_cmpeq_epi32(m, zero));
        loud = _mm_sub_epi32(loud, _mm_cmpgt_epi32(m, level));
        const __m128i more = _mm_cmpgt_epi32(m, top);
        // SSE2 has no 32-bit maximum, so the mask picks m where it is larger and the old top
        // elsewhere.
        top = _mm_or_si128(_mm_and_si128(more, m), _mm_andnot_si128(more, top));
    }
    alignas(16) int32_t lanes[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), silent);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), loud);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), top);
    uint64_t zeros = 0;
    for (int k = 0; k < 4; ++k) {
        zeros += uint32_t(lanes[0][k]);
        above_256 += uint32_t(lanes[1][k]);
        peak = lanes[2][k] > peak ? lanes[2][k] : peak;
    }
    // Here i is the number of frames the vector loop took: of 10 frames it is 8, and the loop
    // below handles the last two.
    nonzero = uint64_t(i) - zeros;
#endif
    for (; i < count; i++) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        const int32_t al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
        const int32_t m = ar > al ? ar : al;
        nonzero += m != 0;
        above_256 += m > 256;
        peak = m > peak ? m : peak;
    }
    t.nonzero += nonzero;
    t.above_256 += above_256;
    t.peak = peak;
    t.total.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
}

void audio_tap_set_rate(int tap, int32_t rate) {
    if (tap >= 0 && tap <= 3 && rate != 0) taps[tap].rate = rate;
}
int32_t audio_tap_rate(int tap) { return tap >= 0 && tap <= 3 ? taps[tap].rate : 44100; }
uint64_t audio_tap_total(int tap) { return tap >= 0 && tap <= 3 ? taps[tap].total.load() : 0; }
int32_t audio_tap_history(int) { return -1; }

void audio_host_event(uint32_t kind, uint32_t a, uint32_t b) {
    HostAudioEvent* r = ring();
    // The atomic increment gives each event its own number and thereby its slot. The count goes up
    // even when there is no ring to write to.
    const uint64_t seq = event_total.fetch_add(1, std::memory_order_relaxed);
    if (r != nullptr) {
        HostAudioEvent& e = r[seq % kHostAudioEventRing];
        e.seq = seq;
        e.tap0_frames = taps[0].total.load(std::memory_order_relaxed);
        e.frame = frame_tag.load(std::memory_order_relaxed);
        e.kind = static_cast<uint16_t>(kind);
        e.zero = 0;
        e.a = static_cast<int32_t>(a);
        e.b = static_cast<int32_t>(b);
    }
    const int32_t sb = static_cast<int32_t>(b);
    switch (kind) {
    case HA_RENDER:
        render_count++;
        // For a render event b is the fill the pump saw: queued bytes in legacy mode, milliseconds
        // with the bridge.
        if (sb > render_b_max) render_b_max = sb;
        if (render_b_min < 0 || sb < render_b_min) render_b_min = sb;
        break;
    case HA_SKIP: skip_count++; break;
    case HA_UNDERRUN: underrun_count++; break;
    case HA_MUTE: mute_count++; break;
    case HA_UNMUTE: unmute_count++; break;
    default: break;
    }
}

void audio_set_frame_tag(int32_t frame) { frame_tag.store(frame, std::memory_order_relaxed); }
int32_t audio_frame_tag() { return frame_tag.load(std::memory_order_relaxed); }

int32_t audio_stats_reset() {
    for (Tap& t : taps) {
        t.total.store(0);
        t.nonzero = t.above_256 = 0;
        t.peak = 0;
    }
    // The ring's contents stay, but with a total of 0 audio_event_copy finds nothing to return.
    // Tap rates are kept too.
    event_total.store(0);
    render_count = skip_count = underrun_count = mute_count = unmute_count = 0;
    render_b_max = 0;
    render_b_min = -1;
    // Returns the old frame tag while setting it to 0.
    return frame_tag.exchange(0);
}

void audio_stats_snapshot(AudioStatsSnapshot* out) {
    if (out == nullptr) return;
    for (int i = 0; i < 4; i++)
        out->taps[i] = {taps[i].total.load(), taps[i].nonzero, taps[i].above_256, taps[i].peak};
    out->render_count = render_count;
    out->skip_count = skip_count;
    out->underrun_count = underrun_count;
    out->render_b_max = render_b_max;
    out->render_b_min = render_b_min < 0 ? 0 : render_b_min;
    out->mute_count = mute_count;
    out->unmute_count = unmute_count;
    out->event_total = event_total.load();
}

uint64_t audio_event_total() { return event_total.load(); }

uint32_t audio_event_copy(HostAudioEvent* out, uint32_t n) {
    const uint64_t total = event_total.load();
    HostAudioEvent* r = ring();
    if (out == nullptr || r == nullptr) return 0;
    uint64_t have = total < kHostAudioEventRing ? total : kHostAudioEventRing;
    if (n > have) n = static_cast<uint32_t>(have);
    // With a total of 10 and n = 3 this copies events 7, 8 and 9; the modulo finds their slots
    // once the ring has wrapped.
    for (uint32_t i = 0; i < n; i++) out[i] = r[(total - n + i) % kHostAudioEventRing];
    return n;
}

void audio_buffer_target_enable(int flag) {
    target_enabled = flag != 0;
    // Switching off also forgets the chosen target and the telemetry flag; switching on keeps a
    // target set beforehand.
    if (!target_enabled) {
        target_ms = 70;
        telemetry = 0;
    }
}
bool audio_buffer_target_enabled() { return target_enabled != 0; }
bool set_audio_buffer_target(int ms) {
    // Accepts 20 to 180 ms in steps of 5; 72 is refused and the old target stays.
    if (ms < 20 || ms > 180 || ms % 5 != 0) return false;
    target_ms = ms;
    return true;
}
int audio_buffer_target_ms(int fallback) { return target_enabled ? target_ms : fallback; }
int audio_buffer_telemetry_enable(int flag) {
    telemetry = flag != 0;
    return telemetry;
}
bool audio_buffer_telemetry_on() { return telemetry != 0 && target_enabled != 0; }

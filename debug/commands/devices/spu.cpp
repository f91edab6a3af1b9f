// SPU and audio commands: the sound processor's registers and voices, sound
// memory, its event ring, the audio taps and the host audio event ring. This
// family answers its failures with the key "err".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "sound/output/audio_taps.h"
#include "sound/spu/spu.h"

namespace {

// Sends message between quotes as it stands, so a caller must pass text that needs no JSON
// escaping; the callers here pass fixed strings.
void reply_err(int id, const char* message) { dbg_reply("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, message); }

// Turns an event kind into its name by index, so the order of the table is the numbering: kind 3
// gives END_STOP. A kind above 5, such as 6, gives "?", the same as kind 0. The parameter is
// unsigned, so the upper bound is the one check the index needs.
const char* spu_event_name(uint8_t kind) {
    static const char* const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind <= 5 ? names[kind] : "?";
}

// Works as spu_event_name does, over eleven names. The bound 10 is the index of SINK_DROP, the
// last entry, and has to move with the table when a name is added.
const char* audio_event_name(uint16_t kind) {
    static const char* const names[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return kind <= 10 ? names[kind] : "?";
}

// Tests lo before hi, so it expects lo <= hi. The handlers below use it on counts that come from a
// request before they size a vector: with limits 1 and 4096, a count of 0 or -5 becomes 1 and
// 100000 becomes 4096.
long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Joins two separate snapshots with one register read. The masks are cut to 24 bits, one bit per
// voice, which matches the six hex digits printed. The reply has its own key names: cd_fill goes
// out as cd_frames, cd_dropped as cd_overflow_frames and spucnt_bit7 as reverb_on.
void cmd_spu_status(int id, const char*) {
    SpuStatusSnapshot s{};
    spu_status_snapshot(&s);
    SpuDebugSnapshot d{};
    spu_debug_snapshot(&d);
    // The SPU's IRQ address register counts in units of 8 bytes, so the 16-bit value is multiplied
    // to give a byte address: 0x0200 becomes 0x1000. The largest, 0xFFFF, gives 0x7FFF8, which
    // still fits the five hex digits of the reply.
    const uint32_t irq_addr = (spu_reg_read(0x1F801DA4u) & 0xFFFFu) * 8u;
    dbg_reply("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
              "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
              "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
              "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
              "\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\","
              "\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\","
              "\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
              id, s.spucnt, s.active_mask & 0xFFFFFF, s.main_left, s.main_right, s.cd_left, s.cd_right,
              s.key_on_count, static_cast<unsigned long long>(s.frames_rendered),
              static_cast<unsigned long long>(s.nonzero_frames), s.last_peak, s.largest_peak, s.cd_fill,
              static_cast<unsigned long long>(s.cd_pushed), static_cast<unsigned long long>(s.cd_dropped),
              static_cast<unsigned long long>(s.cd_underruns), d.pmon & 0xFFFFFF, d.non & 0xFFFFFF, d.eon & 0xFFFFFF,
              d.endx & 0xFFFFFF, unsigned(d.irq_flag), irq_addr & 0xFFFFF, unsigned(d.spucnt_bit7),
              d.reverb_start & 0xFFFFF, d.reverb_current & 0xFFFFF, d.capture_position & 0xFFF, d.noise,
              d.sweep_mask & 0xFFFFFF, d.sweep_mask & 0xFFFFFF, unsigned(d.main_sweep_bits));
}

// Builds the reply in a string: a header that leaves the voices array open, one object per voice,
// then the closing brackets. The header comes from one debug snapshot, while the voices are read
// one by one afterwards in spu_voice_snapshot.
void cmd_spu_voices(int id, const char*) {
    SpuDebugSnapshot d{};
    spu_debug_snapshot(&d);
    std::string out;
    char item[512];
    // The same item buffer serves the header and then the 24 voices, so its text must be appended
    // to out before the next snprintf overwrites it.
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                  "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\","
                  "\"noise_lfsr\":\"0x%04X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                  id, d.spucnt, d.main_left, d.main_right, d.kon & 0xFFFFFF, d.koff & 0xFFFFFF, d.pmon & 0xFFFFFF,
                  d.non & 0xFFFFFF, d.eon & 0xFFFFFF, d.noise, d.endx & 0xFFFFFF, d.active_mask & 0xFFFFFF);
    out += item;
    for (int v = 0; v < 24; ++v) {
        SpuVoiceSnapshot s{};
        // Registers 3 and 7 hold addresses in 8-byte units and are multiplied for "start" and
        // "loop", so 0x1000 prints as 0x08000. The snapshot's own address and repeat are printed
        // without scaling. "loop" therefore shows the register and "repeat_addr" the snapshot's
        // repeat value, and the two come from different fields.
        spu_voice_snapshot(v, &s);
        // Registers: volume left/right, pitch, start, ADSR low/high, ADSR volume,
        // repeat. The voice snapshot carries no pitch counter: phase reads 0.
        std::snprintf(item, sizeof item,
                      "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                      "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                      "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                      "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                      v ? "," : "", v, s.active ? 1 : 0, s.regs[0], s.regs[1], s.regs[2], (s.regs[3] * 8u) & 0xFFFFF,
                      (s.regs[7] * 8u) & 0xFFFFF, s.regs[4], s.regs[5], s.address & 0xFFFFF, s.repeat & 0xFFFFF,
                      unsigned(s.flags), s.position, 0u,
                      static_cast<uint16_t>(s.level), unsigned(s.phase), s.volume_left, s.volume_right);
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

// Dumps a stretch of sound memory as hex. The length defaults to 16 and is held to 1..4096, and
// the "len" of the reply is the number of bytes copied, which can be lower than the number asked
// for.
void cmd_spu_ram(int id, const char* request) {
    const uint32_t addr = static_cast<uint32_t>(dbg_json_int(request, "addr", 0));
    const long len = clamp(dbg_json_int(request, "len", 16), 1, 4096);
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    // A start beyond 0x7FFFF, the last byte of the 512 KiB sound memory, skips the copy, and the
    // reply is still ok with len 0 and an empty hex string. A negative addr ends here too: -1
    // became 0xFFFFFFFF in the cast above.
    const uint32_t got = addr > 0x7FFFF ? 0 : spu_ram_copy(addr, bytes.data(), static_cast<uint32_t>(len));
    std::string hex;
    // Room for two hex digits and the terminator.
    char b[3];
    for (uint32_t i = 0; i < got; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        hex += b;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, got, hex.c_str());
}

// Sizes the vector for the clamped count, but lists only the n events that spu_event_copy reports
// as filled; the entries after n are blank. The total is read after the copy, so an event recorded
// between the two calls would be counted there without being listed.
void cmd_spu_events(int id, const char* request) {
    const long count = clamp(dbg_json_int(request, "count", 256), 1, 4096);
    std::vector<SpuEvent> events(static_cast<size_t>(count));
    const uint32_t n = spu_event_copy(events.data(), static_cast<uint32_t>(count));
    std::string out;
    char item[320];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                  static_cast<unsigned long long>(spu_event_total()), n);
    out += item;
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent& e = events[i];
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                      "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                      i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<uint32_t>(e.frame),
                      spu_event_name(e.kind), e.voice, e.pitch, e.address & 0xFFFFF, e.regs[0], e.regs[1], e.regs[2],
                      e.regs[3]);
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_spu_events_reset(int id, const char*) {
    spu_event_clear();
    dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}

// Reports the three taps, then the host counters, then the output queue. The counters go out under
// other names than their fields: render_count is pump_calls, and render_b_max and render_b_min are
// the queue's high and low water marks.
void cmd_audio_stats(int id, const char*) {
    AudioStatsSnapshot s{};
    audio_stats_snapshot(&s);
    // The order must match the tap indices, because t picks the name, the entry in s.taps and the
    // argument of audio_tap_rate together. Swapping two names would label one tap's figures as
    // another's.
    static const char* const names[3] = {"spu_out", "cd_in", "host"};
    std::string out;
    char item[320];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
    out += item;
    for (int t = 0; t < 3; ++t) {
        const AudioTapStats& tap = s.taps[t];
        std::snprintf(item, sizeof item,
                      "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                      t ? "," : "", names[t], static_cast<unsigned long long>(tap.total),
                      static_cast<unsigned long long>(tap.nonzero), static_cast<unsigned long long>(tap.above_256),
                      tap.peak, static_cast<unsigned>(audio_tap_rate(t)));
        out += item;
    }
    // A headless run has no host output stream.
    std::snprintf(item, sizeof item,
                  "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,"
                  "\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,",
                  static_cast<unsigned long long>(s.render_count), static_cast<unsigned long long>(s.skip_count),
                  static_cast<unsigned long long>(s.underrun_count), static_cast<unsigned>(s.render_b_max),
                  static_cast<unsigned>(s.render_b_min), static_cast<unsigned long long>(s.mute_count),
                  static_cast<unsigned long long>(s.unmute_count), static_cast<unsigned long long>(s.event_total));
    out += item;
    // The members of "out" are constants in the format string. The live values in this piece are
    // "queued" and "drops", which belong to a top-level object named "spu_out", separate from the
    // tap entry of the same name.
    std::snprintf(item, sizeof item,
                  "\"out\":{\"active\":0,\"mode\":\"bridge-pull\",\"host_rate\":0,\"fill_ms\":0.0,\"target_ms\":0.0,"
                  "\"underruns\":0,\"overflow_drops\":0,\"correction\":0.00000},\"spu_out\":{\"queued\":%u,"
                  "\"drops\":%llu}}",
                  spu_output_available(), static_cast<unsigned long long>(spu_output_dropped()));
    out += item;
    dbg_reply_line(out.c_str());
}

void cmd_audio_wav(int id, const char* request) {
    char path[512];
    if (!dbg_json_arg(request, "path", path, sizeof path)) return reply_err(id, "missing path");
    // The taps keep no sample history to write out.
    reply_err(id, "dump failed (bad tap/path or empty ring)");
}

// Follows the pattern of cmd_spu_events with a higher limit of 8192 events. "smp" is the event's
// tap0_frames value, which places the event on the first tap's frame count beside the frame
// number. The frame, a and b are cast to 32 bits because the format prints them as unsigned int.
void cmd_audio_events(int id, const char* request) {
    const long count = clamp(dbg_json_int(request, "count", 256), 1, 8192);
    std::vector<HostAudioEvent> events(static_cast<size_t>(count));
    const uint32_t n = audio_event_copy(events.data(), static_cast<uint32_t>(count));
    std::string out;
    char item[256];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                  static_cast<unsigned long long>(audio_event_total()), n);
    out += item;
    for (uint32_t i = 0; i < n; ++i) {
        const HostAudioEvent& e = events[i];
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                      i ? "," : "", static_cast<unsigned long long>(e.seq),
                      static_cast<unsigned long long>(e.tap0_frames), static_cast<uint32_t>(e.frame),
                      audio_event_name(e.kind), static_cast<uint32_t>(e.a), static_cast<uint32_t>(e.b));
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

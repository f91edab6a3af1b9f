// The SPU's registers and internal state as one little-endian record, and
// its digests. Sound RAM and the CD audio ring are saved on their own.
// A record is checked whole before any of it is applied: a bad index or
// count (phase, bank, position, addresses) refuses it and leaves the SPU as
// it was.
#include <cstring>
#include <memory>
#include <vector>

#include "config/shared/checksum.h"
#include "core/time/clock.h"
#include "sound/spu/spu_internal.h"

namespace {

// Sum of what put_voice writes: 20 bytes for active to assigned_bank, 62 for the 31 buf samples,
// 20 for position to phase and 12 for the two sweeps, 114 in all. A field added to put_voice or
// widened in Voice must change this too, or the digest ranges and accepted sizes drift.
constexpr uint32_t kVoiceBytes = 114;
// 512 bytes of registers, 24 * 114 = 2736 of voices and 64 for the fields from transfer_address to
// the main volume sweeps.
constexpr uint32_t kBaseSize = 3312;
// Each extra voice adds 131 bytes: its register halfwords (16), one flags byte and a 114-byte
// voice.
constexpr uint32_t kExtraSize = kBaseSize + 24 * 131;   // 6456
constexpr uint32_t kRegsEnd = 512;
constexpr uint32_t kVoicesEnd = kRegsEnd + 24 * kVoiceBytes;

// Packs values back to back without padding. It has no bounds check, so the caller must supply a
// buffer of at least spu_state_size() bytes.
class Writer {
public:
    explicit Writer(uint8_t* p) : p_(p) {}
    // T comes from the argument, so the declared type of each field fixes its width in the record.
    // The copy goes through memcpy because values land on odd offsets, for example level right
    // after the one-byte flags.
    template <typename T>
    void put(T v) {
        std::memcpy(p_ + at_, &v, sizeof v);
        at_ += sizeof v;
    }
    uint32_t size() const { return at_; }

private:
    uint8_t* p_;
    uint32_t at_ = 0;
};

class Reader {
public:
    Reader(const uint8_t* p, uint32_t size) : p_(p), size_(size) {}
    // A read past the end returns zero, leaves the position alone and clears ok_ for good, so
    // callers can read a whole record and test ok() once at the end.
    template <typename T>
    T get() {
        T v{};
        if (at_ + sizeof v > size_) {
            ok_ = false;
            return v;
        }
        std::memcpy(&v, p_ + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    bool ok() const { return ok_; }
    // Cannot wrap, since at_ advances only after the bounds test in get().
    uint32_t left() const { return size_ - at_; }

private:
    const uint8_t* p_;
    uint32_t size_;
    uint32_t at_ = 0;
    bool ok_ = true;
};

// The field order and widths here are the format; get_voice must mirror both exactly.
void put_voice(Writer& w, const Voice& v) {
    w.put(v.active);
    w.put(v.address);
    w.put(v.repeat);
    w.put(v.bank);
    w.put(v.assigned_bank);
    // Entries 3 to 30 go out before entries 0 to 2, so the record's order differs from the
    // array's.
    for (int i = 0; i < 28; i++) w.put(v.buf[3 + i]);
    for (int i = 0; i < 3; i++) w.put(v.buf[i]);
    w.put(v.position);
    w.put(v.counter);
    w.put(v.s1);
    w.put(v.s2);
    w.put(v.flags);
    w.put(v.level);
    w.put(v.env_counter);
    w.put(v.phase);
    for (const Sweep& s : v.vol) {
        w.put(s.level);
        w.put(s.counter);
    }
}

// Fills v even when the values are bad and reports that only through the result, so it must be
// given a scratch voice and not a live one.
bool get_voice(Reader& r, Voice& v) {
    v.active = r.get<int32_t>();
    v.address = r.get<uint32_t>();
    v.repeat = r.get<uint32_t>();
    v.bank = r.get<uint32_t>();
    v.assigned_bank = r.get<uint32_t>();
    for (int i = 0; i < 28; i++) v.buf[3 + i] = r.get<int16_t>();
    for (int i = 0; i < 3; i++) v.buf[i] = r.get<int16_t>();
    v.position = r.get<int32_t>();
    v.counter = r.get<uint32_t>();
    v.s1 = r.get<int16_t>();
    v.s2 = r.get<int16_t>();
    v.flags = r.get<uint8_t>();
    v.level = r.get<int16_t>();
    v.env_counter = r.get<int32_t>();
    v.phase = r.get<uint8_t>();
    for (Sweep& s : v.vol) {
        s.level = r.get<int16_t>();
        s.counter = r.get<int32_t>();
    }
    // The mixer indexes the decoded block by position and the bank table by
    // bank: both must stay inside what the hardware can reach.
    return r.ok() && (v.active == 0 || v.active == 1) && v.address <= 0x7FFFF && v.repeat <= 0x7FFFF &&
           v.bank < kBanks && v.assigned_bank < kBanks && v.position >= 0 && v.position <= 31 &&
           v.counter <= 0xFFF && v.level >= 0 && v.env_counter >= 0 && v.env_counter <= 0xFFFF && v.phase <= 3 &&
           v.vol[0].counter >= 0 && v.vol[0].counter <= 0xFFFF && v.vol[1].counter >= 0 &&
           v.vol[1].counter <= 0xFFFF;
}

// Writes the current layout and returns its length, which must equal spu_state_size(). It does not
// render first; spu_state_save does that itself.
uint32_t write_record(uint8_t* buffer) {
    Writer w(buffer);
    for (uint16_t r : spu.regs) w.put(r);
    for (int v = 0; v < kGuestVoices; v++) put_voice(w, spu.voices[v]);
    w.put(spu.transfer_address);
    w.put(spu.key_on_count);
    w.put(spu.endx);
    w.put(spu.last_kon);
    w.put(spu.last_koff);
    w.put(spu.irq_flag);
    w.put(spu.noise);
    w.put(spu.noise_clock);
    w.put(spu.reverb.current);
    w.put(spu.reverb.phase);
    w.put(spu.reverb.in_l);
    w.put(spu.reverb.in_r);
    w.put(spu.reverb.out_l);
    w.put(spu.reverb.out_r);
    w.put(spu.capture_position);
    for (const Sweep& s : spu.main_vol) {
        w.put(s.level);
        w.put(s.counter);
    }
    // Present only with extra voices on, which moves everything after it by 3144 bytes.
    if (spu.extra_voices) {
        for (int s = 0; s < kGuestVoices; s++) {
            for (uint16_t r : spu.extra[s].regs) w.put(r);
            w.put(spu.extra[s].flags);
            put_voice(w, spu.voices[kGuestVoices + s]);
        }
    }
    const uint64_t now = sched_current_cycle();
    // Stored as a distance back from now, so the record can be loaded at a different cycle count.
    // A sample clock ahead of now is stored as 0.
    w.put(static_cast<uint32_t>(now >= spu.sample_clock ? now - spu.sample_clock : 0));
    // The reverb's resampling history follows the record of earlier versions.
    for (const auto& side : spu.reverb.in_hist)
        for (int16_t v : side) w.put(v);
    for (const auto& side : spu.reverb.out_hist)
        for (int16_t v : side) w.put(v);
    return w.size();
}

std::vector<uint8_t> digest_scratch;

}  // namespace

uint32_t spu_state_size() { return (spu.extra_voices ? kExtraSize : kBaseSize) + 4 + kReverbHistoryBytes; }

// Earlier versions end before the sample-clock word or before the reverb's
// resampling history.
bool spu_state_size_valid(uint32_t size) {
    // Only exact lengths pass: 3312 or 6456, each alone, with 4 more bytes, or with those 4 and
    // the history. The current extra_voices setting is not consulted, because loading takes it
    // from the record.
    for (const uint32_t base : {kBaseSize, kExtraSize})
        if (size == base || size == base + 4 || size == base + 4 + kReverbHistoryBytes) return true;
    return false;
}

void spu_state_save(uint8_t* buffer) {
    if (buffer == nullptr) return;
    spu_render();
    write_record(buffer);
}

bool spu_state_load(const uint8_t* buffer, uint32_t size) {
    if (buffer == nullptr || !spu_state_size_valid(size)) return false;
    // Everything but sound RAM is read into a copy and applied only when the
    // whole record is good.
    auto next = std::make_unique<SpuState>();
    // Starts from the live state so that fields the record lacks keep their values. Members
    // declared before regs are outside both this copy and the one back, so the order of members in
    // SpuState matters.
    std::memcpy(next->regs, spu.regs, sizeof(SpuState) - offsetof(SpuState, regs));
    SpuState& n = *next;
    // True from 6456 bytes up. This holds only while a base record with its clock word and history
    // stays shorter than that.
    n.extra_voices = size > kExtraSize - 1;
    // Clears the extra voices copied from the running SPU, which a base record would otherwise
    // leave in place.
    std::memset(n.extra, 0, sizeof n.extra);
    for (int s = 0; s < kGuestVoices; s++) n.voices[kGuestVoices + s] = {};
    Reader r(buffer, size);
    for (uint16_t& reg : n.regs) reg = r.get<uint16_t>();
    bool ok = true;
    // get_voice stands before && so that it runs even after a bad voice and the reader stays in
    // step.
    for (int v = 0; v < kGuestVoices; v++) ok = get_voice(r, n.voices[v]) && ok;
    n.transfer_address = r.get<uint32_t>();
    n.key_on_count = r.get<uint32_t>();
    n.endx = r.get<uint32_t>();
    n.last_kon = r.get<uint32_t>();
    n.last_koff = r.get<uint32_t>();
    n.irq_flag = r.get<uint8_t>();
    n.noise = r.get<uint16_t>();
    n.noise_clock = r.get<uint32_t>();
    n.reverb.current = r.get<uint32_t>();
    n.reverb.phase = r.get<uint8_t>();
    n.reverb.in_l = r.get<int32_t>();
    n.reverb.in_r = r.get<int32_t>();
    n.reverb.out_l = r.get<int32_t>();
    n.reverb.out_r = r.get<int32_t>();
    n.capture_position = r.get<uint32_t>();
    for (Sweep& s : n.main_vol) {
        s.level = r.get<int16_t>();
        s.counter = r.get<int32_t>();
    }
    if (n.extra_voices) {
        for (int s = 0; s < kGuestVoices; s++) {
            for (uint16_t& reg : n.extra[s].regs) reg = r.get<uint16_t>();
            n.extra[s].flags = r.get<uint8_t>();
            ok = n.extra[s].flags <= 3 && ok;
            ok = get_voice(r, n.voices[kGuestVoices + s]) && ok;
        }
    }
    const bool has_offset = r.left() >= 4;
    const uint32_t offset = has_offset ? r.get<uint32_t>() : 0;
    // Exactly the history must remain once the clock word is read; older records have nothing left
    // here.
    if (r.left() == kReverbHistoryBytes) {
        for (auto& side : n.reverb.in_hist)
            for (int16_t& v : side) v = r.get<int16_t>();
        for (auto& side : n.reverb.out_hist)
            for (int16_t& v : side) v = r.get<int16_t>();
    } else {
        // Without this the running machine's input history, copied in above, would leak into the
        // loaded state.
        std::memset(n.reverb.in_hist, 0, sizeof n.reverb.in_hist);
        reverb_history_from_outputs(n.reverb);
        // Records of those versions stored every transfer halfword as
        // written; a transfer type never written (0, fill) meant that.
        if (n.regs[R_TRANSFER_CTRL >> 1] == 0) n.regs[R_TRANSFER_CTRL >> 1] = 0x0004;
    }
    ok = ok && r.ok() && n.transfer_address <= 0x7FFFF && n.endx <= 0xFFFFFF && n.last_kon <= 0xFFFFFF &&
         n.last_koff <= 0xFFFFFF && n.irq_flag <= 1 && n.noise_clock <= 0x1FFFF && n.reverb.current <= 0x7FFFE &&
         (n.reverb.current & 1) == 0 && n.reverb.phase <= 1 && n.capture_position <= 0x3FE &&
         (n.capture_position & 1) == 0 && n.main_vol[0].counter >= 0 && n.main_vol[0].counter <= 0xFFFF &&
         n.main_vol[1].counter >= 0 && n.main_vol[1].counter <= 0xFFFF;
    if (!ok) return false;
    const uint64_t now = sched_current_cycle();
    // Only the remainder below 768 counts: an offset of 1000 puts the sample clock 232 cycles
    // before now.
    const uint64_t back = offset % 768;
    n.sample_clock = has_offset ? (now >= back ? now - back : 0) : now;
    n.rendering = false;
    // The first change to the live SPU; each refusal returns before it.
    std::memcpy(spu.regs, n.regs, sizeof(SpuState) - offsetof(SpuState, regs));
    spu_output_clear();
    return true;
}

// Gives separate checksums for registers, guest voices and the rest, so a mismatch shows which
// part differs. If the buffer cannot grow, out is left untouched.
void spu_state_digest(uint32_t out[3]) {
    if (out == nullptr) return;
    const uint32_t size = spu_state_size();
    try {
        if (digest_scratch.size() < size) digest_scratch.resize(size);
    } catch (...) {
        return;
    }
    write_record(digest_scratch.data());
    out[0] = crc32(digest_scratch.data(), kRegsEnd);
    out[1] = crc32(digest_scratch.data() + kRegsEnd, kVoicesEnd - kRegsEnd);
    // Uses size and not the vector's length, since the buffer never shrinks and may hold stale
    // bytes from a longer record.
    out[2] = crc32(digest_scratch.data() + kVoicesEnd, size - kVoicesEnd);
}

// Text matching on every guest call: an argument register that points at a
// Shift_JIS string whose hash is in the table is pointed at the translation,
// written to a scratch area below the guest stack; capture mode records the
// Japanese strings seen. Also the start-up and language switch.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu/cpu_state.h"
#include "core/hooks/mod_hooks.h"
#include "core/run/dispatch/call_hook.h"
#include "modhost/xlate/xlate.h"
#include "modhost/xlate/xlate_ram.h"

namespace {

// Limits distinct strings only: once the table is full, a new hash is dropped, while one already
// recorded still has its count and last location updated.
constexpr size_t kMaxCaptured = 60000;
constexpr uint32_t kMaxText = 511;

bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
bool half_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Environment switches read once, on first use.
bool env_first_is_one(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}
bool little_endian_codes() {
    static const bool on = env_first_is_one("PSX_XLATE_LE");
    return on;
}
bool allow_nul_control() {
    static const bool on = env_first_is_one("PSX_XLATE_ALLOW_NUL");
    return on;
}

// Holds the text without its terminator and adds no zero of its own, so readers must go by length;
// bytes past it are uninitialised.
struct ScannedText {
    uint8_t bytes[kMaxText + 1];
    uint32_t length = 0;
    int terminator = kTermNul;
};

// Copies the text at p; false when it runs past 511 bytes.
bool scan_text(uint32_t p, ScannedText& out, uint32_t& chars, uint32_t& doubles) {
    chars = doubles = 0;
    uint32_t i = 0;
    for (;;) {
        const uint32_t a = p + i;
        // Running out of RAM ends the text just as a zero byte does, so a string touching the end
        // of the window is still accepted.
        if (!xlate_in_ram(a) || xlate_ram_read(a) == 0) {
            out.terminator = kTermNul;
            break;
        }
        const uint8_t b = xlate_ram_read(a);
        if (b == 0xFF && xlate_ram_read(a + 1) == 0xFF && xlate_in_ram(a + 1)) {
            out.terminator = kTermFfff;
            break;
        }
        if (i > kMaxText - 1) return false;  // the terminator must begin at offset 511 or earlier
        // Pairs are taken whole, so a trail byte in the ASCII range is not counted as a character
        // of its own. A trail byte is at least 0x40, so a pair can't swallow a zero terminator.
        if (lead_byte(b) && trail_byte(xlate_ram_read(a + 1)) && xlate_in_ram(a + 1)) {
            if (i + 1 > kMaxText - 1) return false;  // a pair ends at offset 510 or earlier
            out.bytes[i] = b;
            out.bytes[i + 1] = xlate_ram_read(a + 1);
            i += 2;
            ++chars;
            ++doubles;
            continue;
        }
        out.bytes[i++] = b;
        // Other control bytes are still copied, and so become part of the hash, but they don't
        // count towards the minimum length tested in xlate_on_call.
        if (printable(b) || half_kana(b)) ++chars;
    }
    out.length = i;
    return true;
}

// The byte before p ends a previous string (or there is none).
bool starts_string(uint32_t p) {
    if (!xlate_in_ram(p - 1)) return true;
    if (xlate_ram_read(p - 1) == 0) return true;
    return xlate_in_ram(p - 2) && xlate_ram_read(p - 1) == 0xFF && xlate_ram_read(p - 2) == 0xFF;
}

// Counts all pairs in n, those with a lead byte in the accepted ranges in k, and those from 0x824F
// up under lead 0x82 or anywhere under 0x83 in q. It wants two of the last kind, k at least 80% of
// n, and k pairs filling at least half of the bytes. Five pairs in 10 bytes pass with k = 4: 20 >=
// 20 and 16 >= 10.
bool looks_japanese(const uint8_t* bytes, uint32_t length) {
    uint32_t n = 0, k = 0, q = 0;
    for (uint32_t i = 0; i < length;) {
        if (i + 1 < length && lead_byte(bytes[i]) && trail_byte(bytes[i + 1])) {
            const uint8_t lead = bytes[i], trail = bytes[i + 1];
            ++n;
            if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
                ++k;
            if ((lead == 0x82 && trail >= 0x4F) || lead == 0x83) ++q;
            i += 2;
        } else {
            ++i;
        }
    }
    return q >= 2 && n > 0 && 5 * k >= 4 * n && 4 * k >= length;
}

void capture_text(TranslationState& s, const ScannedText& t, uint64_t h, uint32_t p, uint32_t target,
                  const CpuState* cpu) {
    if (!starts_string(p) || t.length < 4 || !looks_japanese(t.bytes, t.length)) return;
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.captured.find(h);
    if (it != s.captured.end()) {
        // A repeat keeps the first copy of the bytes and moves only the location to the latest
        // sighting.
        ++it->second.count;
        it->second.addr = p;
        it->second.pc = target;
        it->second.ra = cpu->gpr[31];
        return;
    }
    if (s.captured.size() >= kMaxCaptured) return;
    CapturedText c;
    c.hash = h;
    // At most 96 bytes are kept, which fits the 8-bit field, while length records the full size: a
    // 200-byte text has stored 96 and length 200. The cut may split a pair.
    c.stored = static_cast<uint8_t>(t.length < 96 ? t.length : 96);
    std::memcpy(c.bytes, t.bytes, c.stored);
    c.length = static_cast<uint16_t>(t.length);
    c.addr = p;
    c.pc = target;
    c.ra = cpu->gpr[31];
    c.count = 1;
    c.terminator = t.terminator;
    c.translated = s.entries.count(h) != 0;
    s.captured.emplace(h, c);
}

// Every byte belongs to a double-byte character or is a line feed, 0x10 or
// printable; other control bytes in a zero-terminated text are not text.
bool clean_text(const ScannedText& t) {
    // Only single bytes below 0x20 fail here, apart from 0x0A and 0x10; half-width kana and other
    // high bytes pass.
    for (uint32_t i = 0; i < t.length;) {
        if (i + 1 < t.length && lead_byte(t.bytes[i]) && trail_byte(t.bytes[i + 1])) {
            i += 2;
            continue;
        }
        const uint8_t b = t.bytes[i++];
        if (b != 0x0A && b != 0x10 && b < 0x20) return false;
    }
    return true;
}

void substitute(TranslationState& s, CpuState* cpu, int reg, const ScannedText& t, uint64_t h) {
    TranslationEntry entry;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.entries.find(h);
        if (it == s.entries.end()) return;
        // The entry is copied so that encoding and the guest writes below run without the lock,
        // even if a language switch reloads the table meanwhile.
        entry = it->second;
    }
    // A text ended by FF FF may contain control bytes, so this check applies only to
    // zero-terminated ones, and the environment switch turns it off.
    if (t.terminator != kTermFfff && !allow_nul_control() && !clean_text(t)) return;
    const std::vector<uint8_t> encoded = xlate_encode_text(entry.text, kXlateRaw, little_endian_codes());
    // kTermNul in an entry doesn't force a zero: it means the ending found in the guest's own text
    // is kept.
    const int term = entry.terminator == kTermNul ? t.terminator : entry.terminator;
    std::vector<uint8_t> out;
    out.reserve(encoded.size() + 8);
    // Raw mode left the line controls as single bytes, to be expanded here once the terminator is
    // known. The encoder's character codes use no byte below 0x40, so in either byte order half of
    // a character can't be mistaken for a control. A line feed becomes FE FF in a text ended by FF
    // FF and is dropped from a zero-terminated one.
    for (uint8_t b : encoded) {
        if (b == 0x0A) {
            if (term == kTermFfff) {
                out.push_back(0xFE);
                out.push_back(0xFF);
            }
        } else if (b == 0x0D) {
            out.push_back(0x10);
            out.push_back(0xFC);
        } else if (b == 0x0C) {
            out.push_back(0x30);
            out.push_back(0xFC);
        } else {
            out.push_back(b);
        }
    }
    const uint32_t sp = cpu->gpr[29];
    // Register 29 is the MIPS stack pointer. It is rounded down to 8 bytes before the gap is
    // subtracted: 0x801FFF04 gives 0x801FFF00, then 0x801FF600.
    const uint32_t scratch = (sp & ~7u) - 0x900u;
    if (out.empty() || !xlate_in_ram(scratch) || sp < 0x80001000u || out.size() > 512) return;
    // The start has bits 23 and 24 clear, so a text that would run over the end of the 8 MiB
    // window carries into bit 23 and is refused. The extra 2 leave room for the longer terminator.
    if (((scratch + uint32_t(out.size()) + 2) & 0x01800000u) != 0) return;
    for (size_t i = 0; i < out.size(); ++i) xlate_ram_write(scratch + uint32_t(i), out[i]);
    const uint32_t end = scratch + uint32_t(out.size());
    if (term == kTermFfff) {
        xlate_ram_write(end, 0xFF);
        xlate_ram_write(end + 1, 0xFF);
    } else {
        xlate_ram_write(end, 0);
    }
    // A ring of 32 slots: write number 33 lands in slot 1 and replaces the oldest address there.
    s.recent_writes[s.recent_index.fetch_add(1) & 31] = scratch;
    cpu->gpr[reg] = scratch;
    s.hits.fetch_add(1);
}

// Keeps a translation that the guest passes on to another function from being scanned and captured
// as if it were original text. The 516 bytes cover the 512-byte limit and the terminator, so
// pointers into the middle match too; zero marks an unused slot.
bool recently_written(const TranslationState& s, uint32_t p) {
    for (uint32_t r : s.recent_writes)
        if (r != 0 && p - r < 516u && p >= r) return true;
    return false;
}

// A variable that is set but empty counts as unset.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

// Digits and letters are offsets into contiguous runs, so 'C' gives 0x8260 + 2 = 0x8262. A
// character without a case, such as '#', becomes the full-width space 0x8140.
uint16_t sjis_fullwidth_code(int code) {
    if (code >= '0' && code <= '9') return static_cast<uint16_t>(0x824F + (code - '0'));
    if (code >= 'A' && code <= 'Z') return static_cast<uint16_t>(0x8260 + (code - 'A'));
    if (code >= 'a' && code <= 'z') return static_cast<uint16_t>(0x8281 + (code - 'a'));
    switch (code) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
    }
}

// Decodes UTF-8 and writes two bytes for each character that isn't a control. In a mode other than
// raw or message, the three line controls fall through and come out as full-width spaces.
std::vector<uint8_t> xlate_encode_text(const std::string& text, int control_mode, bool little_endian) {
    std::vector<uint8_t> out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = p[i];
        uint32_t c;
        if (b < 0x80) {
            c = b;
            i += 1;
        } else if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
            c = (uint32_t(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n) {
            // The mask drops the marker bits of the first byte. EF BC A1 gives 0xF000 | 0xF00 |
            // 0x21 = 0xFF21, which the full-width fold below turns into 'A'.
            c = ((uint32_t(b) << 12) & 0xFFFF) | (uint32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            i += 3;
        } else {
            // A stray, truncated or four-byte sequence is consumed one byte at a time, so a
            // four-byte character becomes four spaces.
            c = ' ';
            i += 1;
        }
        if (c == 0x0D || c == 0x0C || c == 0x0A) {
            if (control_mode == kXlateRaw) {
                out.push_back(static_cast<uint8_t>(c));
                continue;
            }
            if (control_mode == kXlateMessage) {
                const uint8_t pair[2] = {static_cast<uint8_t>(c == 0x0D ? 0x10 : c == 0x0C ? 0x30 : 0xFE),
                                         static_cast<uint8_t>(c == 0x0A ? 0xFF : 0xFC)};
                out.insert(out.end(), pair, pair + 2);
                continue;
            }
        }
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFF01 - 0x21;
        if (c == 0x3000) c = ' ';
        if (c >= 127) c = ' ';
        const uint16_t code = sjis_fullwidth_code(static_cast<int>(c));
        if (little_endian) {
            out.push_back(static_cast<uint8_t>(code & 0xFF));
            out.push_back(static_cast<uint8_t>(code >> 8));
        } else {
            out.push_back(static_cast<uint8_t>(code >> 8));
            out.push_back(static_cast<uint8_t>(code & 0xFF));
        }
    }
    return out;
}

void xlate_on_call(CpuState* cpu, uint32_t target) {
    TranslationState& s = xlate_state();
    const bool capture = s.capture.load(), apply = s.apply.load();
    if ((!capture && !apply) || !guest_ram_ptr) return;
    const uint64_t n = s.calls.fetch_add(1);
    // Pending patches are retried on the first call and every 512th after it. They run with the
    // lock held, and since std::mutex isn't recursive they must not take it themselves.
    if (apply && (n & 511) == 0) {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.glyph_pending > 0) xlate_patch_glyph_labels();
        if (s.message_pending > 0) xlate_patch_messages();
        if (s.separator_pending > 0) xlate_patch_separators();
    }
    // Registers 4 to 7 carry the first four arguments in the MIPS convention; arguments passed on
    // the stack aren't examined.
    for (int reg = 4; reg <= 7; ++reg) {
        const uint32_t p = cpu->gpr[reg];
        if (!xlate_in_ram(p)) continue;
        const uint8_t first = xlate_ram_read(p);
        // Small integers also pass the RAM test, so this cheap look at one byte drops many
        // non-strings before the full scan.
        if (!printable(first) && !half_kana(first) && !lead_byte(first)) continue;
        if (recently_written(s, p)) continue;
        ScannedText text;
        uint32_t chars = 0, doubles = 0;
        if (!scan_text(p, text, chars, doubles)) continue;
        // Two double-byte characters are enough, otherwise three of any counted kind: "OK" is
        // skipped and "ABC" goes on.
        if (doubles < 2 && chars < 3) continue;
        // The terminator isn't hashed, so the same text matches at any address and with either
        // ending.
        const uint64_t h = text_hash64(text.bytes, text.length);
        if (capture) capture_text(s, text, h, p, target, cpu);
        if (apply) substitute(s, cpu, reg, text, h);
    }
}

void xlate_refresh_arm() {
    const TranslationState& s = xlate_state();
    // The hook is set before the call path is armed, so it is already in place when calls start to
    // be routed to it.
    mod_guest_hooks.xlate_on_call = xlate_on_call;
    call_path_arm(kCallArmXlate, s.capture.load() || s.apply.load());
}

namespace {

// A load; the caller holds the lock. The reader's error reaches the caller.
bool load_held(std::string* error) {
    try {
        xlate_load_files();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace

bool xlate_init(const char* game_folder, const char* language, std::string* error) {
    TranslationState& s = xlate_state();
    // Only a leading 0 or 1 changes the capture flag; other values leave it as it was.
    if (const char* capture = std::getenv("PSX_XLATE_CAPTURE")) {
        if (capture[0] == '0') s.capture = false;
        if (capture[0] == '1') s.capture = true;
    }
    bool ok;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // PSX_LANG wins over the argument, and with neither the current language stays. Language
        // and folder are both set before the load, under the same lock.
        if (const char* env = env_text("PSX_LANG"))
            s.language = env;
        else if (language && *language)
            s.language = language;
        if (game_folder && *game_folder) s.folder = std::string(game_folder) + "/translations";
        ok = load_held(error);
    }
    // Arming follows even a failed load, because capture can work without translations.
    xlate_refresh_arm();
    return ok;
}

bool xlate_set_language(const char* language, std::string* error) {
    TranslationState& s = xlate_state();
    const char* env = env_text("PSX_LANG");
    // With PSX_LANG set, the requested language is ignored, so a switch at run time can't override
    // it. A null request means the empty name.
    const std::string wanted = env ? env : language ? language : "";
    bool ok = true;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (wanted == s.language) return true;
        s.language = wanted;
        ok = load_held(error);
    }
    xlate_refresh_arm();
    return ok;
}

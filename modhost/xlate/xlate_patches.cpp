// Direct translation patches: fixed-width labels, messages at known
// addresses and their separators in guest RAM (each written once, as soon as
// the bytes it expects are there), rectangles of VRAM replaced on every
// matching upload; and the "xlate" debug report.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/mem/bus.h"
#include "gpu/backend/backend.h"
#include "modhost/xlate/xlate.h"
#include "modhost/resident/resident_report.h"
#include "modhost/xlate/xlate_ram.h"

namespace {

// Puts translations straight into guest RAM and VRAM and reports on the tables as JSON. The RAM
// passes walk lists filled by xlate_load_files(), skip finished entries, and write only where the
// expected bytes are present; the others stay pending for a later pass. VRAM patches have no
// finished mark, because a game may upload the same picture again. Everything works on the shared
// xlate_state(). xlate_on_vram_upload() and xlate_debug_command() take its non-recursive lock
// themselves, so neither may be called with it held.
bool ram_matches(uint32_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (xlate_ram_read(addr + uint32_t(i)) != bytes[i]) return false;
    return true;
}

// Writes the bytes and tells the code tracker; the report covers exactly
// the bytes written and never runs past the RAM buffer.
void write_and_report(uint32_t addr, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) xlate_ram_write(addr + uint32_t(i), bytes[i]);
    if (!guest_ram_ptr || count == 0) return;
    const uint32_t offset = (addr & 0x1FFFFFFFu) & ram_mask;
    // Clips the report at the buffer's end: four bytes written at kRamBufferSize - 2 are reported
    // as two.
    const size_t room = kRamBufferSize - offset;
    bus_patch_text_image(offset, guest_ram_ptr + offset, uint32_t(count < room ? count : room));
}

}  // namespace

void xlate_patch_glyph_labels() {
    TranslationState& s = xlate_state();
    int32_t pending = 0;
    for (GlyphLabel& g : s.glyph_labels) {
        if (g.patched) continue;
        // Such a label is neither written nor counted as pending.
        if (g.text.empty() || g.width == 0) continue;
        const uint32_t addr = uint32_t(g.addr);
        // A negative width is ruled out before it is cast to unsigned, where it would become a
        // huge offset. A mismatch is no error: the game may not have loaded the text yet, so the
        // label is tried again on the next pass.
        if (g.width < 0 || !xlate_in_ram(addr) || !xlate_in_ram(addr + uint32_t(g.width) - 1) ||
            size_t(g.width) < g.src.size() || !ram_matches(addr, g.src)) {
            ++pending;
            continue;
        }
        // Rounded down to whole two-byte characters: width 9 gives 8, and the last byte is left as
        // it was.
        const size_t even = size_t(g.width) & ~size_t(1);
        std::vector<uint8_t> out = xlate_encode_text(g.text, kXlatePlain, true);
        if (out.size() > even) out.resize(even);
        // Fills with the Shift_JIS full-width space 0x8140, low byte first, so no source text
        // shows behind a shorter label. With an even width of 10 and 6 bytes of text, two spaces
        // are added.
        while (out.size() + 2 <= even) {
            out.push_back(0x40);
            out.push_back(0x81);
        }
        // Reached with width 1, where the even width is 0 and nothing remains to write.
        if (out.empty() || out.size() > size_t(g.width)) {
            ++pending;
            continue;
        }
        write_and_report(addr, out.data(), out.size());
        g.patched = 1;
    }
    s.glyph_pending = pending;
}

void xlate_patch_messages() {
    TranslationState& s = xlate_state();
    int32_t pending = 0;
    for (InPlaceMessage& m : s.in_place_messages) {
        if (m.patched) continue;
        // Skipped without being counted; an empty source would also make addr + length - 1 point
        // before the message.
        if (m.text.empty() || m.src.empty()) continue;
        const uint32_t addr = uint32_t(m.addr);
        const uint32_t length = uint32_t(m.src.size());
        if (!xlate_in_ram(addr) || !xlate_in_ram(addr + length - 1) || !ram_matches(addr, m.src)) {
            ++pending;
            continue;
        }
        // Text that is too long loses two bytes at a time, which keeps its length even: 10 bytes
        // for a 7-byte source shrink to 8 and then 6.
        std::vector<uint8_t> out = xlate_encode_text(m.text, kXlateMessage, true);
        while (out.size() > length) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
        // Only terminated messages are padded. With kTermNone, source bytes behind a shorter text
        // stay in RAM.
        if (m.terminator != kTermNone) {
            while (out.size() + 2 <= length) {
                out.push_back(0x40);
                out.push_back(0x81);
            }
        }
        // Marked as done although nothing is written, since another try would give the same
        // result. A one-byte source ends here: two encoded bytes are cut to none, and no space
        // fits.
        if (out.empty()) {
            m.patched = 1;
            continue;
        }
        // The terminator follows the padded text directly. For an 8-byte source that is addr + 8,
        // just behind the source bytes; it is left out if it would fall outside RAM.
        const uint32_t end = addr + uint32_t(out.size());
        if (m.terminator == kTermNul && xlate_in_ram(end)) {
            out.push_back(0);
        } else if (m.terminator == kTermFfff && xlate_in_ram(end + 1)) {
            out.push_back(0xFF);
            out.push_back(0xFF);
        }
        write_and_report(addr, out.data(), out.size());
        m.patched = 1;
    }
    s.message_pending = pending;
}

// Replaces a full-width space with FF FF, the same bytes that end a kTermFfff message. Entries
// carry no source bytes, so the space itself is the only check.
void xlate_patch_separators() {
    TranslationState& s = xlate_state();
    int32_t pending = 0;
    static const uint8_t kEnd[2] = {0xFF, 0xFF};
    for (MessageSeparator& sep : s.separators) {
        if (sep.done) continue;
        // The bit test covers the second byte: an address of 0x807FFFFF would put it at
        // 0x80800000, where bit 23 is set, and the entry stays pending.
        if (xlate_in_ram(sep.addr) && ((sep.addr + 1) & 0x00800000u) == 0 && xlate_ram_read(sep.addr) == 0x40 &&
            xlate_ram_read(sep.addr + 1) == 0x81) {
            write_and_report(sep.addr, kEnd, 2);
            sep.done = 1;
        } else {
            ++pending;
        }
    }
    s.separator_pending = pending;
}

// Without force, a patch counts only if it lies wholly inside the uploaded rectangle; a partial
// overlap is ignored. With force, the rectangle is not looked at and every patch is compared.
int xlate_apply_vram_patches(int x, int y, int w, int h, bool force) {
    TranslationState& s = xlate_state();
    int written = 0;
    for (VramPatch& p : s.vram_patches) {
        if (!force && !(p.x >= x && p.y >= y && p.x + p.w <= x + w && p.y + p.h <= y + h)) continue;
        bool same = true;
        for (int row = 0; row < p.h && same; ++row)
            for (int col = 0; col < p.w && same; ++col)
                same = gpu_backend_vram_read(p.x + col, p.y + row) == p.src[size_t(row) * p.w + col];
        // The whole rectangle is compared before the first pixel is written, so a picture is
        // replaced completely or not at all.
        if (!same) continue;
        for (int row = 0; row < p.h; ++row)
            for (int col = 0; col < p.w; ++col)
                gpu_backend_poke(p.x + col, p.y + row, p.replacement[size_t(row) * p.w + col]);
        ++p.applied;
        ++written;
    }
    return written;
}

void xlate_on_vram_upload(int x, int y, int w, int h) {
    TranslationState& s = xlate_state();
    // Tested before locking, so uploads take no lock when there is nothing to patch.
    if (s.vram_count <= 0 || !s.apply.load()) return;
    std::lock_guard<std::mutex> guard(s.lock);
    xlate_apply_vram_patches(x, y, w, h, false);
}

// ---- the debug report ----

namespace {

struct Report {
    std::string text;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[512];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        // vsnprintf() returns the length the full text would have had, so a longer piece is
        // limited to the 511 characters stored. Texts of unknown length are therefore appended to
        // text directly.
        if (n > 0) text.append(piece, size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
    }
};

const char* tf(bool v) { return v ? "true" : "false"; }

// Texts come from translation files: quoted and escaped, so a quote or a
// control character in a file cannot break the reply.
std::string json_quoted(const std::string& text) {
    std::string out;
    json_append_quoted(out, text.c_str());
    return out;
}

// The patched numbers are counted here, while the pending ones are those left by the last pass or
// load.
void stats(TranslationState& s, Report& r) {
    size_t glyph_patched = 0, messages_patched = 0;
    unsigned long long vram_applied = 0;
    for (const GlyphLabel& g : s.glyph_labels) glyph_patched += g.patched ? 1 : 0;
    for (const InPlaceMessage& m : s.in_place_messages) messages_patched += m.patched ? 1 : 0;
    for (const VramPatch& p : s.vram_patches) vram_applied += p.applied;
    r.text += "{\"lang\":" + json_quoted(s.language);
    r.add(",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
          "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
          "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
          tf(s.apply), tf(s.capture), s.entries.size(), s.captured.size(),
          static_cast<unsigned long long>(s.calls.load()), static_cast<unsigned long long>(s.hits.load()),
          s.glyph_labels.size(), glyph_patched, s.glyph_pending, s.vram_patches.size(), vram_applied,
          s.in_place_messages.size(), messages_patched, s.message_pending);
}

void glyphs(TranslationState& s, Report& r, int64_t size) {
    r.text += "[";
    bool first = true;
    for (const GlyphLabel& g : s.glyph_labels) {
        // Signed arithmetic matters for small buffers: size 100 gives a limit of -156, which stops
        // the list at once and yields "[]". An unsigned comparison would let it run on.
        if (int64_t(r.text.size()) > size - 256) break;
        if (!first) r.text += ",";
        first = false;
        r.add("{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", uint32_t(g.addr), uint32_t(g.width),
              tf(g.patched));
        r.text += json_quoted(g.text) + "}";
    }
    r.text += "]";
}

void vram(TranslationState& s, Report& r, int64_t size) {
    // This report also acts: while apply is on, it tries every patch against the present VRAM. The
    // zero rectangle is unused because force is set.
    const int n = s.apply.load() ? xlate_apply_vram_patches(0, 0, 0, 0, true) : 0;
    r.add("{\"applied_now\":%d,\"patches\":[", n);
    bool first = true;
    for (const VramPatch& p : s.vram_patches) {
        if (int64_t(r.text.size()) > size - 160) break;
        r.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
              static_cast<unsigned long long>(p.applied));
        first = false;
    }
    r.text += "]}";
}

void capture_list(TranslationState& s, Report& r, int64_t size, bool todo_only) {
    r.text += "[";
    bool first = true;
    // The map is unordered, so when space runs out, which captures are listed follows no useful
    // order.
    for (const auto& [hash, c] : s.captured) {
        if (todo_only && c.translated) continue;
        if (int64_t(r.text.size()) > size - 512) break;
        if (!first) r.text += ",";
        first = false;
        // Any terminator other than kTermFfff is shown as "nul".
        r.add("{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
              "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
              static_cast<unsigned long long>(c.hash), c.addr, c.pc, c.ra, unsigned(c.length),
              static_cast<unsigned long long>(c.count), c.terminator == kTermFfff ? "ffff" : "nul", tf(c.translated));
        for (unsigned i = 0; i < c.stored && int64_t(r.text.size()) < size - 4; ++i) r.add("%02x", c.bytes[i]);
        r.text += "\"}";
    }
    r.text += "]";
}

}  // namespace

// Returns 0 without a usable buffer and -1 for a failed reload. A null sub means "stats", and any
// unknown word gives the full capture list. A buffer of 64 bytes receives at most 63 characters
// and the closing NUL.
int xlate_debug_command(const char* sub, char* out, int size, std::string* error) {
    if (!out || size <= 0) return 0;
    TranslationState& s = xlate_state();
    const std::string which = sub ? sub : "stats";
    Report r;
    bool ok = true;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (which == "stats") {
            stats(s, r);
        } else if (which == "glyph") {
            glyphs(s, r, size);
        } else if (which == "reload") {
            try {
                xlate_load_files();
                r.add("{\"reloaded\":true,\"entries\":%zu}", s.entries.size());
            } catch (const std::exception& e) {
                if (error) *error = e.what();
                ok = false;
            }
        } else if (which == "vpatch") {
            vram(s, r, size);
        } else {
            capture_list(s, r, size, which == "todo");
        }
    }
    // Runs once the guard's scope has ended, and after a failed reload too, because loading may
    // already have changed the apply switch that the call hook depends on.
    if (which == "reload") xlate_refresh_arm();
    if (!ok) return -1;
    // The margins keep the lists well-formed; the copy never passes the buffer.
    const size_t n = r.text.size() < size_t(size) - 1 ? r.text.size() : size_t(size) - 1;
    std::memcpy(out, r.text.data(), n);
    out[n] = '\0';
    return int(n);
}

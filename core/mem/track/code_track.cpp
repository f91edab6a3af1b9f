#include "core/mem/track/code_track.h"
#include "config/shared/file_kind.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/hooks/debug_hooks.h"
#include "core/hooks/native_overlay.h"
#include "core/mem/bus.h"
#include "core/mem/io.h"
#include "core/neighbours.h"
#include "core/run/code_backend.h"
#include "core/run/dispatch/call_hook.h"
#include "core/time/irq.h"

uint32_t overlay_region_floor = 0;
uint32_t text_image_lo = 0;
// No range needs a look (the forced interpretation is off and no text page was
// written different): the dispatcher then skips bus_text_range_native_ok. It
// starts clear, so the first check reads the switch and sets it.
bool bus_text_all_native = false;

namespace {
// The switch, and its bit in the call path's armed word (a call between
// translated bodies leaves its plain path while some range needs a look).
void set_text_all_native(bool on) {
    bus_text_all_native = on;
    call_path_arm(kCallArmTextWatch, !on);
}

// Every store below 64 KiB (the kernel's code and tables) is noted.
[[maybe_unused]] const bool kernel_pages_marked = (bus_store_pages_mark(0, 0x10000, kStorePageCode, true), true);

constexpr uint32_t kPages = kRamBufferSize >> 12;   // 2048 pages of 4 KiB
constexpr uint32_t kWords = kPages / 32;            // 64 bitmap words
// The store-page mark of pages holding native overlay code (beside the
// marks of bus.h): their stores take the bus's full path, which tells the
// overlay layer (its write epoch, the self-modification check).
constexpr uint8_t kStorePageNative = 1u << 3;
static_assert(kStorePageNative != kStorePageCode && kStorePageNative != kStorePageText &&
              kStorePageNative != kStorePageWatchedWord);
constexpr uint32_t kMaxKernelEntries = 4096;

// ---- page bitmaps -------------------------------------------------------------
uint32_t code_written[kWords];
uint32_t code_generation = 0;
uint32_t text_differs[kWords];
uint32_t text_modified[kWords];
uint32_t overlay_loaded[kWords];
uint32_t page_generation[kPages];

inline bool test_bit(const uint32_t* map, uint32_t page) { return (map[page >> 5] >> (page & 31)) & 1; }
inline void set_bit(uint32_t* map, uint32_t page) { map[page >> 5] |= 1u << (page & 31); }
inline void clear_bit(uint32_t* map, uint32_t page) { map[page >> 5] &= ~(1u << (page & 31)); }

// Pages [first, last] of a range inside RAM; false for an empty range or
// one that starts outside RAM.
bool page_span(uint32_t phys, uint32_t length, uint32_t* first, uint32_t* last) {
    if (length == 0 || phys >= ram_size) return false;
    uint64_t end = static_cast<uint64_t>(phys) + length - 1;
    if (end > ram_size - 1) end = ram_size - 1;
    *first = phys >> 12;
    *last = static_cast<uint32_t>(end >> 12);
    return true;
}

// ---- switches, read once ----------------------------------------------------
int force_interp = -1;
int shellwin_interp = -1;

bool env_set_not_0(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '0';
}
bool force_interp_on() {
    if (force_interp < 0) force_interp = env_set_not_0("PSX_FORCE_INTERP") ? 1 : 0;
    return force_interp != 0;
}
bool shellwin_interp_on() {
    if (shellwin_interp < 0) shellwin_interp = env_set_not_0("PSX_SHELLWIN_INTERP") ? 1 : 0;
    return shellwin_interp != 0;
}

// ---- the text image ------------------------------------------------------------
uint8_t* text_bytes = nullptr;   // pristine copy; owned here once registered
uint32_t text_lo = 0, text_hi = 0;
uint64_t text_checks = 0, text_confirmations = 0, text_mismatch_events = 0;
// Ranges asked of the text (the quick answer was off, or the caller never reads it).
uint64_t text_range_asks = 0;
TextMismatch last_mismatch{};

// The words that differ: one bit per 4-byte word of the image (from
// text_lo rounded down to a word), set while the word's RAM bytes inside the
// image differ from the pristine copy, with a count per page and in all.
// Every store the bus notes keeps them exact, so a check reads bits instead
// of comparing bytes. At registration RAM is taken to hold the image (it is
// written there after, by stores the bus notes); where RAM changed behind
// the bus (a state load) they are rebuilt from RAM before the next answer.
std::vector<uint64_t> word_differs;
uint32_t word_base = 0;
uint16_t page_differing_words[kPages];
uint32_t differing_words = 0;
bool words_stale = false;

// The words a translated body's text check can reach, one bit per word as
// above, with the count of those that differ: the dispatcher's quick answer
// and the call path's text-watch bit rest on them alone. With the translated
// game's functions registered, the words of those functions (a game's body
// is checked over its function's range, never over the data beside it) and
// every word of the image outside the game's text (other tables' bodies are
// checked there over wider ranges); else every word of the image.
std::vector<uint64_t> word_watched;
uint32_t differing_watched = 0;
std::vector<std::pair<uint32_t, uint32_t>> code_ranges;   // [start, end), physical
uint32_t code_text_lo = 0, code_text_hi = 0;               // the game's text
bool code_ranges_on = false;

constexpr uint32_t kNoDifference = 0xFFFFFFFFu;

// Sets the state of the word at `a` (word-aligned, inside the image).
inline void set_word_differs(uint32_t a, bool differs) {
    const uint32_t w = (a - word_base) >> 2;
    uint64_t& chunk = word_differs[w >> 6];
    const uint64_t bit = uint64_t{1} << (w & 63);
    if (((chunk & bit) != 0) == differs) return;
    chunk ^= bit;
    const int step = differs ? 1 : -1;
    page_differing_words[a >> 12] = static_cast<uint16_t>(page_differing_words[a >> 12] + step);
    differing_words += step;
    if (word_watched[w >> 6] & bit) differing_watched += step;
}

// Whether the image's bytes of the word at `a` (word-aligned) differ from
// RAM's.
inline bool word_differs_in_ram(uint32_t a) {
    const uint8_t* ram = bus_ram_base();
    const uint32_t lo = std::max(a, text_lo), hi = std::min(a + 4, text_hi);
    for (uint32_t p = lo; p < hi; ++p)
        if (ram[p] != text_bytes[p - text_lo]) return true;
    return false;
}

// The words over [lo, hi) (inside the image) compared with RAM again.
void recompute_words(uint32_t lo, uint32_t hi) {
    for (uint32_t a = lo & ~3u; a < hi; a += 4) set_word_differs(a, word_differs_in_ram(a));
}

void clear_words() {
    std::fill(word_differs.begin(), word_differs.end(), 0);
    std::memset(page_differing_words, 0, sizeof page_differing_words);
    differing_words = 0;
    differing_watched = 0;
    words_stale = false;
}

// The watched words of the registered image marked again (see word_watched),
// and those that differ counted.
void mark_watched_words() {
    word_watched.assign(word_differs.size(), code_ranges_on ? 0 : ~uint64_t{0});
    if (text_bytes == nullptr) return;
    // The words over [lo, hi) (clipped to the image) marked.
    const auto watch = [](uint64_t lo, uint64_t hi) {
        lo = std::max<uint64_t>(lo, text_lo);
        hi = std::min<uint64_t>(hi, text_hi);
        if (lo >= hi) return;
        for (uint32_t w = (static_cast<uint32_t>(lo) - word_base) >> 2,
                      last = (static_cast<uint32_t>(hi) - 1 - word_base) >> 2;
             w <= last; ++w)
            word_watched[w >> 6] |= uint64_t{1} << (w & 63);
    };
    if (code_ranges_on) {
        watch(0, code_text_lo);
        watch(code_text_hi, UINT64_MAX);
        for (const auto& r : code_ranges) watch(r.first, r.second);
    }
    differing_watched = 0;
    for (size_t i = 0; i < word_differs.size(); ++i)
        differing_watched += static_cast<uint32_t>(__builtin_popcountll(word_differs[i] & word_watched[i]));
}

inline void ensure_words() {
    if (!words_stale) [[likely]]
        return;
    clear_words();
    if (text_bytes != nullptr) recompute_words(text_lo, text_hi);
}

// The words a store of `width` bytes of `value` at phys (inside the image)
// covers, as they will be once it is done (the bus notes a store before it
// writes RAM).
void note_store_words(uint32_t phys, uint32_t width, uint32_t value) {
    if (words_stale) return;
    if (width == 4 && (phys & 3) == 0 && phys + 4 <= text_hi && phys >= text_lo) {
        uint32_t pristine;
        std::memcpy(&pristine, text_bytes + (phys - text_lo), 4);
        set_word_differs(phys, pristine != value);
        return;
    }
    const uint8_t* ram = bus_ram_base();
    const uint64_t store_end = static_cast<uint64_t>(phys) + width;
    for (uint32_t a = phys & ~3u; a < store_end && a < text_hi; a += 4) {
        const uint32_t lo = std::max(a, text_lo), hi = std::min(a + 4, text_hi);
        bool differs = false;
        for (uint32_t p = lo; p < hi; ++p) {
            const uint8_t now = p >= phys && p < store_end ? static_cast<uint8_t>(value >> (8 * (p - phys))) : ram[p];
            if (now != text_bytes[p - text_lo]) differs = true;
        }
        set_word_differs(a, differs);
    }
}

// No word of the image differs.
inline bool text_clean() {
    ensure_words();
    return differing_words == 0;
}
// No word a translated body's check reaches differs: the dispatcher's quick
// answer holds.
inline bool watched_text_clean() {
    ensure_words();
    return differing_watched == 0;
}

// Text written different: the dispatcher's quick answer is off until the
// next check finds no word it rests on differing.
inline void touch_text() { set_text_all_native(false); }

inline bool in_text(uint32_t phys) { return text_bytes != nullptr && phys >= text_lo && phys < text_hi; }

// The first address in [a, a + n) (inside the image) whose RAM byte differs
// from the pristine copy, or kNoDifference: only the words marked differing
// are compared (with `watched_only`, only those of them that are watched).
uint32_t first_difference(uint32_t a, uint32_t n, bool watched_only = false) {
    ensure_words();
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(a) + n, text_hi));
    a = std::max(a, text_lo);
    if (a >= end || differing_words == 0) return kNoDifference;
    const uint8_t* ram = bus_ram_base();
    for (uint32_t page = a >> 12; page <= (end - 1) >> 12; ++page) {
        if (page_differing_words[page] == 0) continue;
        const uint32_t lo = std::max(a, page << 12), hi = std::min(end, (page + 1) << 12);
        const uint32_t w_last = (hi - 1 - word_base) >> 2;
        for (uint32_t w = (lo - word_base) >> 2; w <= w_last;) {
            uint64_t bits = word_differs[w >> 6];
            if (watched_only) bits &= word_watched[w >> 6];
            bits >>= w & 63;
            if (bits == 0) {
                w = (w | 63) + 1;
                continue;
            }
            w += static_cast<uint32_t>(__builtin_ctzll(bits));
            if (w > w_last) break;
            const uint32_t wa = word_base + (w << 2);
            for (uint32_t p = std::max(wa, lo); p < std::min(wa + 4, hi); ++p)
                if (ram[p] != text_bytes[p - text_lo]) return p;
            ++w;
        }
    }
    return kNoDifference;
}

void clear_text_state() {
    std::memset(text_differs, 0, sizeof text_differs);
    std::memset(text_modified, 0, sizeof text_modified);
    text_checks = text_confirmations = text_mismatch_events = text_range_asks = 0;
    last_mismatch = TextMismatch{};
    clear_words();
}

// ---- the kernel window ---------------------------------------------------------
int32_t kbless_state = -1;
uint32_t kb_lo = 0, kb_hi = 0, kb_rom = 0;
std::vector<KernelEntryRange> kb_entries;
std::vector<KernelPatchRange> kb_patches;
std::vector<uint8_t> kb_entry_state;   // 0 unchecked, 1 verified, 2 rejected
uint64_t kb_hits = 0, kb_verifications = 0, kb_rejections = 0, kb_invalidations = 0, kb_patch_skips = 0;

void read_kernel_window() {
    kbless_state = 0;
    kb_entries.clear();
    kb_patches.clear();
    kb_entry_state.clear();
    kb_lo = kb_hi = kb_rom = 0;
    const char* env = std::getenv("PSX_KERNEL_BLESS");
    if (env != nullptr && env[0] == '0') return;
    if (active_bios_backend() == nullptr) return;
    const ActiveKernelTables& t = active_bios_kernel_tables();
    if (t.entry_count > kMaxKernelEntries) return;
    const BiosModuleDescriptor& d = active_bios_model();
    if (d.kbless_ram_hi <= d.kbless_ram_lo) return;
    if (static_cast<uint64_t>(d.kbless_rom_off) + (d.kbless_ram_hi - d.kbless_ram_lo) > kBiosSize) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     d.kbless_rom_off, d.kbless_ram_hi - d.kbless_ram_lo, kBiosSize);
        machine_run_report("bios_window_invalid");
        std::exit(1);
    }
    kb_lo = d.kbless_ram_lo;
    kb_hi = d.kbless_ram_hi;
    kb_rom = d.kbless_rom_off;
    if (t.entries != nullptr) kb_entries.assign(t.entries, t.entries + t.entry_count);
    std::sort(kb_entries.begin(), kb_entries.end(),
              [](const KernelEntryRange& a, const KernelEntryRange& b) { return a.entry < b.entry; });
    const char* patches = std::getenv("PSX_KERNEL_PATCH_RANGES");
    if (t.patches != nullptr && !(patches != nullptr && patches[0] == '0'))
        kb_patches.assign(t.patches, t.patches + t.patch_count);
    std::sort(kb_patches.begin(), kb_patches.end(),
              [](const KernelPatchRange& a, const KernelPatchRange& b) { return a.start < b.start; });
    kb_entry_state.assign(kb_entries.size(), 0);
    kbless_state = 1;
}

// Compares the entry's code in RAM with the ROM it was copied from, leaving
// out the parts the BIOS patches after the copy.
bool kernel_entry_matches(const KernelEntryRange& e) {
    const uint8_t* ram = bus_ram_base();
    const uint8_t* rom = bus_bios_base();
    uint32_t a = std::max(e.start, kb_lo);
    const uint32_t end = std::min(e.end, kb_hi);
    size_t p = 0;
    while (a < end) {
        while (p < kb_patches.size() && kb_patches[p].end <= a) ++p;
        uint32_t stop = end;
        if (p < kb_patches.size() && kb_patches[p].start <= a) {
            ++kb_patch_skips;
            a = std::min(kb_patches[p].end, end);
            continue;
        }
        if (p < kb_patches.size() && kb_patches[p].start < stop) stop = kb_patches[p].start;
        if (stop > ram_size) return false;
        if (std::memcmp(ram + a, rom + kb_rom + (a - kb_lo), stop - a) != 0) return false;
        a = stop;
    }
    return true;
}

void kernel_invalidate_address(uint32_t phys) {
    if (kbless_state != 1 || phys < kb_lo || phys >= kb_hi) return;
    for (size_t i = 0; i < kb_entries.size(); ++i) {
        if (kb_entry_state[i] != 0 && phys >= kb_entries[i].start && phys < kb_entries[i].end) {
            kb_entry_state[i] = 0;
            ++kb_invalidations;
        }
    }
}

void kernel_invalidate_range(uint32_t phys, uint32_t length) {
    if (kbless_state != 1 || length == 0) return;
    const uint64_t end = static_cast<uint64_t>(phys) + length;
    if (end <= kb_lo || phys >= kb_hi) return;
    for (uint8_t& s : kb_entry_state) {
        if (s != 0) {
            s = 0;
            ++kb_invalidations;
        }
    }
}

// ---- BIOS image and tty --------------------------------------------------------
uint32_t bios_wordsum = 0;
char tty_ring[65536];
uint64_t tty_total = 0;
// A line of the BIOS's output on standard error: printed after its prefix
// at a line feed or once it holds 256 characters (the character that did
// not fit then starts the next line); carriage returns are dropped.
struct StderrLine {
    const char* prefix;
    char text[257];
    uint32_t len;
    void put(uint32_t c) {
        if (c == '\n' || len > 255) {
            text[len] = 0;
            std::fprintf(stderr, "%s%s\n", prefix, text);
            len = 0;
            if (c != '\n' && c != '\r') text[len++] = static_cast<char>(c);
        } else if (c != '\r') {
            text[len++] = static_cast<char>(c);
        }
    }
};
StderrLine tty_line{"tty: ", {}, 0};
StderrLine note_line{"", {}, 0};
BiosExitRecord exit_record;

}  // namespace

void bus_set_text_region(uint32_t lo, uint32_t floor) {
    text_image_lo = lo;
    overlay_region_floor = floor;
}

// ---- stores ------------------------------------------------------------------------

void bus_note_ram_store(uint32_t phys, uint32_t width, uint32_t value) {
    if (phys < kRamBufferSize && test_bit(overlay_loaded, phys >> 12)) {
        // Native overlay code may have changed: candidates over this page
        // are checked again by CRC at their next use.
        ++page_generation[phys >> 12];
        native_overlay_bump_write_epoch();
        native_overlay_note_write(phys, width);
    }
    if (phys < 0x10000u) {
        if (phys >= ram_size) return;
        const uint32_t page = phys >> 12;
        if (!test_bit(code_written, page)) {
            set_bit(code_written, page);
            ++code_generation;
        }
        kernel_invalidate_address(phys);
        return;
    }
    if (!in_text(phys)) return;
    const uint32_t n = std::min<uint32_t>(width, text_hi - phys);
    bool differs = false;
    for (uint32_t i = 0; i < n; ++i)
        if (static_cast<uint8_t>(value >> (8 * i)) != text_bytes[phys - text_lo + i]) differs = true;
    note_store_words(phys, width, value);
    const uint32_t page = phys >> 12;
    if (differs) {
        set_bit(text_differs, page);
        // Only a word a body's check reaches ends the quick answer: a
        // game's data written different leaves its calls their plain way.
        if (words_stale || differing_watched != 0) touch_text();
    } else if (test_bit(text_modified, page)) {
        // Pristine bytes written back into a page found modified: the page is
        // compared again on its next check, so restored code runs translated.
        clear_bit(text_modified, page);
    }
}

// ---- code-written pages ------------------------------------------------------------

bool bus_code_page_written(uint32_t phys) { return test_bit(code_written, (phys >> 12) & (kPages - 1)); }
uint32_t bus_code_generation() { return code_generation; }
void bus_clear_code_written() { std::memset(code_written, 0, sizeof code_written); }

void bus_invalidate_code_range(uint32_t phys, uint32_t length) {
    uint32_t first, last;
    if (!page_span(phys, length, &first, &last)) return;
    kernel_invalidate_range(phys, length);
    for (uint32_t p = first; p <= last; ++p) set_bit(code_written, p);
    // Bytes written in bulk over the text (already in RAM) are compared now.
    if (text_bytes != nullptr && phys < text_hi && static_cast<uint64_t>(phys) + length > text_lo) {
        if (!words_stale)
            recompute_words(std::max(phys, text_lo),
                            static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(phys) + length, text_hi)));
        for (uint32_t p = std::max(first, text_lo >> 12); p <= std::min(last, (text_hi - 1) >> 12); ++p) {
            set_bit(text_differs, p);
            clear_bit(text_modified, p);
            touch_text();
        }
    }
    ++code_generation;
}

void bus_code_bitmap_restore(const uint32_t* words, uint32_t count) {
    bus_clear_code_written();
    if (words != nullptr) std::memcpy(code_written, words, std::min(count, kWords) * sizeof(uint32_t));
    // RAM was loaded behind the bus: its words are compared again.
    if (text_bytes != nullptr) {
        words_stale = true;
        touch_text();
    }
    ++code_generation;
}
uint32_t bus_code_page_bitmap_word(uint32_t index) { return index < kWords ? code_written[index] : 0; }
uint32_t bus_code_written_first_word() { return code_written[0]; }
uint32_t bus_page_bitmap_words() { return ((ram_size / 4096) + 31) / 32; }

void bus_code_tracking_reset() {
    bus_clear_code_written();
    std::memset(overlay_loaded, 0, sizeof overlay_loaded);
    bus_store_pages_mark(0, kRamBufferSize, kStorePageNative, false);
    std::memset(page_generation, 0, sizeof page_generation);
    clear_text_state();
    ++code_generation;
}

// ---- interpretation decisions ------------------------------------------------------

bool bus_must_interpret(uint32_t address) {
    uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) phys &= ram_mask;
    if (phys >= ram_size) return false;
    if (phys > 0xFFFFu && force_interp_on()) return true;
    const bool shell_window = phys >= 0x30000u && phys <= 0x5AFFFu;
    if ((!shell_window || !shellwin_interp_on()) && phys < overlay_region_floor &&
        (phys < 0x10000u || phys >= text_image_lo)) {
        const uint32_t page = phys >> 12;
        // A text page confirmed to differ from the translated image must not
        // run its stale translation.
        return test_bit(code_written, page) || (in_text(phys) && test_bit(text_modified, page));
    }
    return true;
}

namespace {
// The text image's verdict on [phys, phys + length), phys inside the image:
// false where a word of it differs from the image (with `watched_only`, a
// watched word). The page of the difference is then marked modified
// (counted once until its bytes are written back), which sends it to the
// interpreter wherever the interpreter asks.
bool text_native_ok(uint32_t phys, uint32_t length, bool watched_only = false) {
    if (watched_only ? watched_text_clean() : text_clean()) return true;
    const uint32_t at = first_difference(phys, length == 0 ? 1 : length, watched_only);
    if (at == kNoDifference) return true;
    ++text_checks;
    if (!test_bit(text_modified, at >> 12)) {
        set_bit(text_modified, at >> 12);
        ++text_confirmations;
    }
    return false;
}

}  // namespace

bool bus_text_range_native_ok(uint32_t phys, uint32_t length) {
    ++text_range_asks;
    set_text_all_native(!force_interp_on() && watched_text_clean());
    if (force_interp_on() && phys >= 0x10000u) return false;
    return !in_text(phys) || text_native_ok(phys, length);
}

// A block inside one of the game's functions lies in that function's words:
// its window then counts only watched words (the data after the function's
// end is none of its code). A block anywhere else counts every word of it.
bool bus_text_block_native_ok(uint32_t phys) {
    if (force_interp_on() && phys >= 0x10000u) return false;
    if (!in_text(phys)) return !bus_must_interpret(phys);
    const uint32_t w = (phys - word_base) >> 2;
    return text_native_ok(phys, 256, (word_watched[w >> 6] >> (w & 63)) & 1);
}

// ---- the kernel window -------------------------------------------------------------

bool bus_kernel_bless_lookup(uint32_t phys) {
    if (kbless_state < 0) read_kernel_window();
    if (kbless_state == 0 || phys < kb_lo || phys >= kb_hi) return false;
    const auto it = std::lower_bound(kb_entries.begin(), kb_entries.end(), phys,
                                     [](const KernelEntryRange& e, uint32_t a) { return e.entry < a; });
    if (it == kb_entries.end() || it->entry != phys) return false;
    uint8_t& state = kb_entry_state[static_cast<size_t>(it - kb_entries.begin())];
    if (state == 2) return false;
    if (state == 0) {
        ++kb_verifications;
        if (!kernel_entry_matches(*it)) {
            state = 2;
            ++kb_rejections;
            return false;
        }
        state = 1;
    }
    ++kb_hits;
    return true;
}

bool bus_is_patch_range_end(uint32_t address) {
    if (kbless_state < 0) read_kernel_window();
    for (const KernelPatchRange& r : kb_patches)
        if (r.end == address) return true;
    return false;
}

void bus_code_window_invalidate(uint32_t address, uint32_t length) { kernel_invalidate_range(address, length); }

void bus_kernel_window_reset() {
    kbless_state = -1;
    kb_lo = kb_hi = kb_rom = 0;
    kb_entries.clear();
    kb_patches.clear();
    kb_entry_state.clear();
}

void bus_kernel_entries_clear() { std::fill(kb_entry_state.begin(), kb_entry_state.end(), 0); }

CodeWindowStats bus_code_window_stats() {
    return {kbless_state, kb_lo, kb_hi, kb_rom, static_cast<uint32_t>(kb_entries.size()),
            static_cast<uint32_t>(kb_patches.size()), kb_hits, kb_verifications, kb_rejections,
            kb_invalidations, kb_patch_skips};
}

void bus_kernel_entry_states(uint32_t limit, uint64_t* verified, uint64_t* rejected) {
    uint64_t v = 0, r = 0;
    for (size_t i = 0; i < kb_entry_state.size() && i < limit; ++i) {
        v += kb_entry_state[i] == 1;
        r += kb_entry_state[i] == 2;
    }
    if (verified) *verified = v;
    if (rejected) *rejected = r;
}

// ---- the text image --------------------------------------------------------------

void bus_set_text_image(uint32_t phys_start, uint8_t* data, uint32_t size) {
    phys_start &= 0x1FFFFFFFu;
    if (data == nullptr || size == 0 || phys_start >= ram_size) return;
    if (text_bytes != data) delete[] text_bytes;
    if (text_bytes != nullptr) bus_store_pages_mark(text_lo, text_hi - text_lo, kStorePageText, false);
    text_bytes = data;
    text_lo = phys_start;
    text_hi = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(phys_start) + size, ram_size));
    // Stores over the text are compared with the pristine bytes.
    bus_store_pages_mark(text_lo, text_hi - text_lo, kStorePageText, true);
    word_base = text_lo & ~3u;
    word_differs.assign(((text_hi - word_base + 3) / 4 + 63) / 64, 0);
    clear_text_state();
    mark_watched_words();
}

void bus_set_text_code_ranges(const uint32_t (*ranges)[2], uint32_t count, uint32_t text_phys, uint32_t text_size) {
    code_ranges.clear();
    code_ranges_on = ranges != nullptr;
    code_text_lo = code_text_hi = 0;
    if (code_ranges_on) {
        code_text_lo = text_phys & 0x1FFFFFFFu;
        code_text_hi =
            static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(code_text_lo) + text_size, ram_size));
        for (uint32_t i = 0; i < count; ++i)
            if (ranges[i][1] > ranges[i][0]) code_ranges.emplace_back(ranges[i][0], ranges[i][1]);
        // A function's range comes once per entry into it: merged, each word
        // is marked once.
        std::sort(code_ranges.begin(), code_ranges.end());
        size_t n = 0;
        for (const auto& r : code_ranges) {
            if (n != 0 && r.first <= code_ranges[n - 1].second)
                code_ranges[n - 1].second = std::max(code_ranges[n - 1].second, r.second);
            else
                code_ranges[n++] = r;
        }
        code_ranges.resize(n);
    }
    ensure_words();
    mark_watched_words();
    // The quick answer is read again at the next check.
    touch_text();
}

void bus_drop_text_image() {
    if (text_bytes == nullptr) return;
    bus_store_pages_mark(text_lo, text_hi - text_lo, kStorePageText, false);
    delete[] text_bytes;
    text_bytes = nullptr;
    text_lo = text_hi = 0;
    clear_text_state();
    word_differs.clear();
    bus_set_text_code_ranges(nullptr, 0, 0, 0);
    // As before any image: the next check reads the switch again.
    set_text_all_native(false);
}

void bus_patch_text_image(uint32_t phys, const uint8_t* data, uint32_t length) {
    if (text_bytes == nullptr || data == nullptr) return;
    const uint32_t a = std::max(phys, text_lo);
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(phys) + length, text_hi);
    if (a >= end) return;
    const uint32_t n = static_cast<uint32_t>(end - a);
    if (std::memcmp(text_bytes + (a - text_lo), data + (a - phys), n) == 0) return;
    std::memcpy(text_bytes + (a - text_lo), data + (a - phys), n);
    if (!words_stale) recompute_words(a, a + n);
    for (uint32_t p = a >> 12; p <= (a + n - 1) >> 12; ++p) clear_bit(text_modified, p);
}

bool bus_text_image_registered() { return text_bytes != nullptr; }

void bus_clear_text_image_pages() {
    if (overlay_region_floor <= 0x10000u) return;
    const uint32_t lo = std::max(text_image_lo, 0x10000u);
    const uint32_t hi = std::min(overlay_region_floor, ram_size);
    for (uint32_t a = lo; a < hi; a += 0x1000) clear_bit(code_written, a >> 12);
}

void bus_clear_low_ram() { std::memset(bus_ram_base(), 0, 0x10); }

bool bus_text_ranges_match(const TextRange* ranges, uint32_t count) {
    if (force_interp_on() || text_bytes == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const TextRange& r = ranges[i];
        ++text_checks;
        if (r.length == 0 || r.address < text_lo || static_cast<uint64_t>(r.address) + r.length > text_hi)
            return false;
        const uint32_t at = first_difference(r.address, r.length);
        if (at != kNoDifference) {
            last_mismatch = {r.address, r.length, at, bus_ram_base()[at], text_bytes[at - text_lo]};
            ++text_mismatch_events;
            return false;
        }
    }
    return true;
}

void bus_text_diff_rescan() {
    std::memset(text_differs, 0, sizeof text_differs);
    std::memset(text_modified, 0, sizeof text_modified);
    text_confirmations = 0;
    if (text_bytes == nullptr) return;
    words_stale = true;
    ensure_words();
    for (uint32_t page = text_lo >> 12; page <= (text_hi - 1) >> 12; ++page) {
        if (page_differing_words[page] != 0) {
            set_bit(text_differs, page);
            touch_text();
        }
    }
}

TextMismatch bus_text_last_mismatch() { return last_mismatch; }

uint32_t bus_text_diff_counts() {
    uint32_t n = 0;
    for (uint32_t w : text_differs) n += static_cast<uint32_t>(__builtin_popcount(w));
    return n;
}
uint64_t bus_text_diff_total() { return text_confirmations; }
uint64_t bus_text_diff_checks() { return text_checks; }
uint64_t bus_text_range_asks() { return text_range_asks; }
uint32_t bus_text_diff_word(uint32_t index) { return index < kWords ? text_differs[index] : 0; }
uint32_t bus_text_modified_word(uint32_t index) { return index < kWords ? text_modified[index] : 0; }

uint32_t bus_text_restored_word(uint32_t index) {
    if (index >= kWords || text_bytes == nullptr) return 0;
    uint32_t out = 0;
    for (uint32_t b = 0; b < 32; ++b) {
        const uint32_t page = index * 32 + b;
        if (!test_bit(text_differs, page)) continue;
        const uint32_t a = std::max(page << 12, text_lo);
        const uint32_t e = std::min((page << 12) + 0x1000, text_hi);
        if (a < e && first_difference(a, e - a) == kNoDifference) out |= 1u << b;
    }
    return out;
}

// ---- native overlay pages and generations ------------------------------------------

void bus_mark_pages_loaded(uint32_t phys, uint32_t length) {
    uint32_t first, last;
    if (!page_span(phys, length, &first, &last)) return;
    for (uint32_t p = first; p <= last; ++p) set_bit(overlay_loaded, p);
    bus_store_pages_mark(first << 12, (last - first + 1) << 12, kStorePageNative, true);
}

void bus_unmark_pages_loaded(uint32_t phys, uint32_t length) {
    uint32_t first, last;
    if (!page_span(phys, length, &first, &last)) return;
    for (uint32_t p = first; p <= last; ++p) clear_bit(overlay_loaded, p);
    bus_store_pages_mark(first << 12, (last - first + 1) << 12, kStorePageNative, false);
}

bool bus_page_loaded(uint32_t phys) { return phys < ram_size && test_bit(overlay_loaded, phys >> 12); }

uint32_t bus_page_generation_sum(uint32_t phys, uint32_t length) {
    uint32_t first, last;
    if (!page_span(phys, length, &first, &last)) return 0;
    uint32_t sum = 0;
    for (uint32_t p = first; p <= last; ++p) sum += page_generation[p];
    return sum;
}

void bus_bump_all_page_generations() {
    for (uint32_t& g : page_generation) g += 1;
    bus_text_diff_rescan();
    bus_kernel_entries_clear();
}

// ---- BIOS image and tty ------------------------------------------------------------

void bios_load_file(const char* path) {
    bus_apply_ram_size();
    bus_reset_memory();
    io_reset_register_file();
    irq_reset();
    bus_code_tracking_reset();
    bus_kernel_window_reset();
    bios_tty_reset();
    std::FILE* f = fopen_input_file(path);
    if (f == nullptr) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path);
        machine_run_report("bios_load_failed");
        std::exit(1);
    }
    uint8_t* rom = bus_bios_base();
    const size_t n = std::fread(rom, 1, kBiosSize, f);
    std::fclose(f);
    if (n < kBiosSize) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, n, static_cast<int>(kBiosSize));
        machine_run_report("bios_load_failed");
        std::exit(1);
    }
    bios_wordsum = 0;
    for (size_t i = 0; i < kBiosSize; i += 4) {
        uint32_t w;
        std::memcpy(&w, rom + i, 4);
        bios_wordsum += w;
    }
}

uint32_t bios_loaded_wordsum() { return bios_wordsum; }

uint32_t bios_tty_putchar(uint32_t c) {
    tty_ring[tty_total % sizeof tty_ring] = static_cast<char>(c);
    tty_total += 1;
    tty_line.put(c);
    return c;
}

size_t bios_tty_ring_read(char* out, size_t capacity, uint64_t* total) {
    uint64_t n = tty_total < capacity ? tty_total : capacity;
    if (n > sizeof tty_ring) n = sizeof tty_ring;
    for (uint64_t i = 0; i < n; ++i) out[i] = tty_ring[(tty_total - n + i) % sizeof tty_ring];
    if (total) *total = tty_total;
    return static_cast<size_t>(n);
}

void bios_note_putchar(uint32_t c) { note_line.put(c & 0xFF); }

void bios_exit_port_write(uint32_t code) {
    exit_record.exited = true;
    exit_record.code = static_cast<int32_t>(code);
}

void bios_fault_pc_port_write(uint32_t pc) {
    exit_record.faulted = true;
    exit_record.fault_pc = pc;
}

BiosExitRecord bios_exit_record() { return exit_record; }

int bios_exit_status() {
    if (!exit_record.exited || exit_record.code == 0) return 0;
    const int low = exit_record.code & 0xFF;
    return low != 0 ? low : 1;
}

void bios_tty_reset() {
    tty_total = 0;
    tty_line.len = 0;
    note_line.len = 0;
    exit_record = BiosExitRecord{};
}

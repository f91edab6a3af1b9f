// What decides whether guest code in RAM may still run as translated code:
// the code-written page bitmap, the kernel code window (BIOS kernel blocks
// copied from ROM into low RAM), the pristine image of the game executable's
// text and the per-page generations of the native overlay cache. The bus
// feeds it on every RAM store; the dispatcher, the dispatch miss and the
// interpreter ask it.
#pragma once

#include <cstddef>
#include <cstdint>

// Host session words: the end of the game's text (code above it is loaded
// at run time) and its start.
extern uint32_t overlay_region_floor;
extern uint32_t text_image_lo;
void bus_set_text_region(uint32_t lo, uint32_t floor);

// The bus: a store of `width` bytes of `value` at RAM offset phys (already
// mirror-folded).
void bus_note_ram_store(uint32_t phys, uint32_t width, uint32_t value);

// Code-written pages.
bool bus_code_page_written(uint32_t phys);
uint32_t bus_code_generation();
void bus_clear_code_written();
void bus_invalidate_code_range(uint32_t phys, uint32_t length);
void bus_code_bitmap_restore(const uint32_t* words, uint32_t count);
uint32_t bus_code_page_bitmap_word(uint32_t index);
uint32_t bus_code_written_first_word();
uint32_t bus_page_bitmap_words();
void bus_code_tracking_reset();

// Interpretation decisions.
bool bus_must_interpret(uint32_t address);
bool bus_text_block_native_ok(uint32_t phys);
// The game text's own verdict over [phys, phys + length): false only where
// the bytes there no longer match the translated image (true outside it).
// The dispatcher passes the extent of the body it is about to enter.
bool bus_text_range_native_ok(uint32_t phys, uint32_t length);
// Set while every range a translated body's check asks would pass that
// check (nothing forced to the interpreter, no word of the text those
// checks reach different from the image; see bus_set_text_code_ranges);
// any write that could change such a verdict clears it at once.
extern bool bus_text_all_native;

// The kernel window.
bool bus_kernel_bless_lookup(uint32_t phys);
bool bus_is_patch_range_end(uint32_t address);
void bus_code_window_invalidate(uint32_t address, uint32_t length);
void bus_kernel_window_reset();
void bus_kernel_entries_clear();
struct CodeWindowStats {
    int32_t state;           // -1 not read yet, 0 off, 1 on
    uint32_t lo, hi, rom_offset;
    uint32_t entries, patch_ranges;
    uint64_t native_hits, verifications, rejections, invalidations, patch_skips;
};
CodeWindowStats bus_code_window_stats();
// Of the first `limit` kernel entries: how many were verified, how many rejected.
void bus_kernel_entry_states(uint32_t limit, uint64_t* verified, uint64_t* rejected);

// The text image. bus_set_text_image takes the bytes over (a null or empty
// image leaves the registered one as it is); bus_drop_text_image forgets the
// registered image, its bytes and its store-page marks.
void bus_set_text_image(uint32_t phys_start, uint8_t* data, uint32_t size);
void bus_drop_text_image();
// The functions of the translated game, as [start, end) physical ranges
// (its table's, which the bodies' text checks cover), and its text
// [text_phys, text_phys + text_size): bus_text_all_native then counts only
// the words of those ranges and the image's words outside the game's text,
// so data the game writes leaves it set. Null ranges: every word of the
// image counts (as with no game). Kept for images registered later; the
// drop forgets them.
void bus_set_text_code_ranges(const uint32_t (*ranges)[2], uint32_t count, uint32_t text_phys, uint32_t text_size);
void bus_patch_text_image(uint32_t phys, const uint8_t* data, uint32_t length);
bool bus_text_image_registered();
void bus_clear_text_image_pages();
void bus_clear_low_ram();
struct TextRange {
    uint32_t address;
    uint32_t length;
};
bool bus_text_ranges_match(const TextRange* ranges, uint32_t count);
void bus_text_diff_rescan();
struct TextMismatch {
    uint32_t range_start, range_length, address;
    uint8_t ram, pristine;
};
TextMismatch bus_text_last_mismatch();
uint32_t bus_text_diff_counts();    // pages whose bytes were written different
uint64_t bus_text_diff_total();     // confirmations
uint64_t bus_text_diff_checks();
uint64_t bus_text_range_asks();     // bus_text_range_native_ok calls (each a call or step the quick answer left)
uint32_t bus_text_diff_word(uint32_t index);       // text_differs bitmap word
uint32_t bus_text_modified_word(uint32_t index);   // pages whose difference refused native code
uint32_t bus_text_restored_word(uint32_t index);   // pages written different that compare equal now

// Native overlay pages and generations.
void bus_mark_pages_loaded(uint32_t phys, uint32_t length);
void bus_unmark_pages_loaded(uint32_t phys, uint32_t length);
bool bus_page_loaded(uint32_t phys);
uint32_t bus_page_generation_sum(uint32_t phys, uint32_t length);
void bus_bump_all_page_generations();

// The BIOS image and its character output.
void bios_load_file(const char* path);
uint32_t bios_loaded_wordsum();
uint32_t bios_tty_putchar(uint32_t c);
size_t bios_tty_ring_read(char* out, size_t capacity, uint64_t* total);
void bios_tty_reset();   // also forgets the notes and the exit below

// The open BIOS's ports beside its character output (0x1F802080): a byte of
// a note for the host's log (what the kernel says about the program: a call
// it lacks, a refused boot, an unresolved exception; one line each on
// standard error, never in the program's tty), the code the program exits
// with, and the PC at which an unresolved exception stopped it.
constexpr uint32_t kBiosNotePort = 0x1F802084;
constexpr uint32_t kBiosExitPort = 0x1F802088;
constexpr uint32_t kBiosFaultPcPort = 0x1F80208C;
void bios_note_putchar(uint32_t c);
void bios_exit_port_write(uint32_t code);
void bios_fault_pc_port_write(uint32_t pc);
struct BiosExitRecord {
    bool exited = false;    // the guest exited through the BIOS
    int32_t code = 0;       // with this code
    bool faulted = false;   // stopped by an exception nothing resolved
    uint32_t fault_pc = 0;  // at this PC
};
BiosExitRecord bios_exit_record();
// The process exit status for the guest's exit code: its low 8 bits, or 1
// where those are 0 for a non-zero code (a failure never reads as success);
// 0 when the guest never exited through the BIOS.
int bios_exit_status();

// In-game text translation: translation files pair the Shift_JIS bytes of a
// game's text with a replacement, and a hook on every guest call points the
// argument registers at the translated text; fixed-width labels, messages at
// known addresses, separators and VRAM rectangles are patched directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct CpuState;

enum TextTerminator : int { kTermNone = 0, kTermNul = 1, kTermFfff = 2 };

struct TranslationEntry {
    std::string text;  // UTF-8, as written in the file
    int terminator = kTermNul;
};

struct CapturedText {
    uint64_t hash = 0;
    uint8_t bytes[96] = {};
    uint8_t stored = 0;
    uint16_t length = 0;
    uint32_t addr = 0, pc = 0, ra = 0;
    uint64_t count = 0;
    int32_t terminator = kTermNul;
    bool translated = false;
};

struct GlyphLabel {
    int32_t addr = 0, width = 0;
    std::vector<uint8_t> src;
    std::string text;
    uint8_t patched = 0;
};

struct InPlaceMessage {
    int32_t addr = 0;
    std::vector<uint8_t> src;
    std::string text;
    int terminator = kTermNul;
    uint8_t patched = 0;
};

struct MessageSeparator {
    uint32_t addr = 0;
    uint8_t done = 0;
};

struct VramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> src, replacement;
    uint64_t applied = 0;
};

struct TranslationState {
    std::unordered_map<uint64_t, TranslationEntry> entries;
    std::unordered_map<uint64_t, CapturedText> captured;
    std::vector<GlyphLabel> glyph_labels;
    std::vector<VramPatch> vram_patches;
    std::vector<InPlaceMessage> in_place_messages;
    std::vector<MessageSeparator> separators;
    std::string language = "en";
    std::string folder;
    std::mutex lock;
    std::atomic<bool> capture{false};
    std::atomic<bool> apply{false};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> hits{0};
    int32_t glyph_pending = 0;
    int32_t message_pending = 0;
    int32_t separator_pending = 0;
    int32_t vram_count = 0;
    uint32_t recent_writes[32] = {};
    std::atomic<uint32_t> recent_index{0};

    TranslationState();
};

// The one process-wide record.
TranslationState& xlate_state();

// FNV-1a over 64 bits with this table's own offset basis.
uint64_t text_hash64(const uint8_t* bytes, size_t length);
// Hex text to bytes, two digits a byte; any other character empties the
// value, a final odd digit is dropped.
std::vector<uint8_t> xlate_hex_bytes(const std::string& text);
// Hex text to 16-bit pixels, low byte first; an odd byte count empties it.
std::vector<uint16_t> xlate_hex_pixels(const std::string& text);

// Start-up: language (PSX_LANG first), the folder <game folder>/translations,
// the capture switch (PSX_XLATE_CAPTURE), then a load. A translation file
// whose lists hold something other than tables ends the load: false with
// the reader's message in *error.
bool xlate_init(const char* game_folder, const char* language, std::string* error = nullptr);
// Reloads when the language (PSX_LANG first) differs from the current one.
bool xlate_set_language(const char* language, std::string* error = nullptr);
// The caller holds the lock. Clears the tables and reads every translation
// file of the folder; throws the TOML reader's error for a list element
// that is not a table.
void xlate_load_files();
// Arms the guest call hook while capture or apply is on.
void xlate_refresh_arm();

// Every guest call: translation, capture and, every 512th call, the RAM
// patch passes.
void xlate_on_call(CpuState* cpu, uint32_t target);
uint16_t sjis_fullwidth_code(int code);
enum XlateControlMode : int { kXlateRaw = 0, kXlateMessage = 1, kXlatePlain = 2 };
std::vector<uint8_t> xlate_encode_text(const std::string& text, int control_mode, bool little_endian);

// The RAM passes; each runs with the lock held by the caller.
void xlate_patch_glyph_labels();
void xlate_patch_messages();
void xlate_patch_separators();
// After every CPU-to-VRAM upload.
void xlate_on_vram_upload(int x, int y, int w, int h);
// The caller holds the lock; the number of patches written now.
int xlate_apply_vram_patches(int x, int y, int w, int h, bool force);
// The "xlate" debug report; the length of the text written. A reload whose
// files are broken answers false with the reader's message in *error.
int xlate_debug_command(const char* sub, char* out, int size, std::string* error = nullptr);

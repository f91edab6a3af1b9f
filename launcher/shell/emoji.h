// Emoji in launcher text (player and lobby names, chat, mod names): emoji
// sequences found in UTF-8 are drawn in colour once, country flags from the
// flag sheet and every other emoji from the system's colour emoji font, and
// shown as custom glyphs of the UI font. Where neither can draw a sequence
// the text keeps its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct EmojiBitmap {
    int32_t width, height;
    unsigned char* pixels;  // width x height RGBA, freed with emoji_bitmap_free
};

size_t utf8_decode(const char* text, size_t length, uint32_t* code_point);
bool is_text_default_emoji(uint32_t code_point);
size_t emoji_cluster_length(const char* text, size_t length);
bool find_emoji_sequence(const char* text, const char* end, const char* start, const char** position, size_t* length);
bool decode_flag_pair(const char* text, size_t length, char* first, char* second);

// The flag sheet: 26 x 26 cells, row = first letter, column = second.
bool load_flag_sheet(const char* path);
bool flag_sheet_loaded();
bool flag_available(char first, char second);
void unload_flag_sheet();
bool render_flag_glyph(char first, char second, int height, EmojiBitmap* out);
bool rasterize_emoji(const char* cluster, size_t length, int height, EmojiBitmap* out);
void emoji_bitmap_free(EmojiBitmap* bitmap);

const char* emoji_provider_name();
bool emoji_provider_available();

// Copies text with every cluster that has a colour glyph replaced by that
// glyph's private code point; the output is always terminated. Until the
// registry has a pixel height (the fonts are built) text passes unchanged.
void map_emoji_text(const char* source, char* out, size_t size);

// The colour glyphs for the UI font. This UI library's glyph type is 16
// bits wide, so the private code points come from the Basic Multilingual
// Plane's private use area: the first at U+E000.
constexpr uint32_t kEmojiFirstCodePoint = 0xE000;
constexpr int kEmojiMaxEntries = 1024;
constexpr size_t kEmojiMaxBytes = 0x7FFFFF;
struct EmojiGlyph {
    uint32_t code_point;
    int32_t width, height;
    const unsigned char* pixels;  // null when the entry has no bitmap
};
// Re-rasterises the registry's bitmaps at a pixel height (when it changed);
// entries that fail lose their bitmap.
void emoji_registry_raster(int pixel_height);
int emoji_registry_count();
EmojiGlyph emoji_registry_glyph(int index);
// The emoji text an entry's private code point stands for; null outside.
const char* emoji_registry_text(int index);
void emoji_registry_clear();
// True once after an entry was added: the font needs the new glyph.
bool emoji_registry_take_changed();

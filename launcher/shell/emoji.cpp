/*
 * Finds emoji in UTF-8 text and swaps each drawable one for a private code point that the UI font
 * can show as a colour glyph. map_emoji_text walks the text with find_emoji_sequence, which groups
 * code points into whole sequences, and asks registry_entry for a replacement. A sequence met for
 * the first time is drawn by rasterize_emoji, from the flag sheet or else the emoji font. Sheet
 * and registry are shared state. emoji_registry_raster has to set a pixel height before mapping
 * replaces anything, and emoji_registry_clear takes that height away again.
 */
#include "launcher/shell/emoji.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/shell/emoji_font.h"
#include "launcher/shell/platform.h"

namespace {

struct FlagSheet {
    std::vector<unsigned char> rgba;
    int width = 0, height = 0, cell_w = 0, cell_h = 0;
    // Indexed by first letter, then second, and worked out once at load so that a lookup need not
    // scan the cell.
    bool present[26][26] = {};
};
FlagSheet* sheet = nullptr;

// The code point is kEmojiFirstCodePoint plus the entry's index, so entries must not be reordered
// or removed one by one: text already mapped relies on the number.
struct Entry {
    std::string cluster;
    uint32_t code_point;
    EmojiBitmap bitmap;
    bool has_bitmap;
};
std::vector<Entry> registry;
std::unordered_map<std::string, size_t> registry_index;  // sequence -> entry
// Sum of width x height x 4 over the entries that hold a bitmap; it has to change together with
// has_bitmap.
size_t registry_bytes = 0;
int registry_pixel_height = 0;
bool registry_changed = false;

bool in(uint32_t c, uint32_t lo, uint32_t hi) { return c >= lo && c <= hi; }

// Code points that count as emoji without a following U+FE0F. The first range also takes in the
// skin tones, so a lone tone forms a cluster of its own.
bool is_default_emoji(uint32_t c) {
    static const uint32_t ranges[][2] = {
        {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
        {0x2648, 0x2653},   {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},
        {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
        {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
        {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
        {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
        {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
        {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
        {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F3FB, 0x1F3FF}};
    for (const auto& r : ranges)
        if (in(c, r[0], r[1])) return true;
    return false;
}

bool is_skin_tone(uint32_t c) { return in(c, 0x1F3FB, 0x1F3FF); }
bool is_regional(uint32_t c) { return in(c, 0x1F1E6, 0x1F1FF); }

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void free_bitmap(Entry& e) {
    if (e.has_bitmap) {
        // Subtracted first, because emoji_bitmap_free sets width and height to zero.
        registry_bytes -= static_cast<size_t>(e.bitmap.width) * static_cast<size_t>(e.bitmap.height) * 4;
        emoji_bitmap_free(&e.bitmap);
    }
    e.has_bitmap = false;
}

// The registry entry for a cluster: found, or added (with a bitmap when one
// can be drawn and the byte budget allows it); null when it has no colour
// glyph or the registry is full. A sequence without a glyph keeps its entry
// too, so each distinct sequence is rasterised once per pixel height and
// takes a code point of its own.
const Entry* registry_entry(const char* cluster, size_t length) {
    const std::string key(cluster, length);
    if (const auto hit = registry_index.find(key); hit != registry_index.end()) {
        const Entry& e = registry[hit->second];
        return e.has_bitmap ? &e : nullptr;
    }
    // The budget is tested before the new bitmap's size is known, so the total can pass
    // kEmojiMaxBytes by one bitmap; after that, new sequences are refused without getting an
    // entry.
    if (registry.size() >= static_cast<size_t>(kEmojiMaxEntries) || registry_bytes > kEmojiMaxBytes) return nullptr;
    EmojiBitmap bitmap{};
    bool drawn = rasterize_emoji(cluster, length, registry_pixel_height, &bitmap);
    const size_t bytes = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height) * 4;
    if (!drawn || bitmap.pixels == nullptr) {
        drawn = false;
        bitmap = EmojiBitmap{};
    }
    registry_index.emplace(key, registry.size());
    registry.push_back({key, kEmojiFirstCodePoint + static_cast<uint32_t>(registry.size()), bitmap, drawn});
    if (!drawn) return nullptr;
    registry_bytes += bytes;
    registry_changed = true;
    // The pointer goes into the vector and may dangle once another entry is added, so the caller
    // reads the code point at once.
    return &registry.back();
}

}  // namespace

// Returns the number of bytes read, or 0 for empty input, when *cp is left alone. A bad lead byte,
// a cut sequence or a wrong continuation byte gives U+FFFD and a length of 1, so the caller can
// pick up again at the next byte.
size_t utf8_decode(const char* text, size_t length, uint32_t* cp) {
    if (length == 0) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char b = s[0];
    size_t need = 0;
    uint32_t value = 0;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        need = 1;
        value = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        need = 2;
        value = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        need = 3;
        value = b & 0x07;
    } else {
        *cp = 0xFFFD;
        return 1;
    }
    if (length < need + 1) {
        *cp = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i <= need; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            *cp = 0xFFFD;
            return 1;
        }
        // Each continuation byte adds six bits: F0 9F 98 80 goes 0, 0x1F, 0x7D8, 0x1F600.
        value = (value << 6) | (s[i] & 0x3F);
    }
    *cp = value;
    return need + 1;
}

// Symbols that stay plain text unless U+FE0F follows. Some ranges overlap is_default_emoji, such
// as U+26A1 inside 26A0 to 26A7; emoji_cluster_length asks that function first, so those need no
// selector.
bool is_text_default_emoji(uint32_t c) {
    static const uint32_t ranges[][2] = {
        {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
        {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
        {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
        {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
        {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
        {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
        {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
        {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
        {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
        {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
        {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
        {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
        {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
        {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
        {0x1F202, 0x1F202}, {0x1F237, 0x1F237}};
    for (const auto& r : ranges)
        if (in(c, r[0], r[1])) return true;
    return false;
}

// Returns the byte length of the emoji at the start of text, or 0 when there is none. Joined parts
// are left to find_emoji_sequence.
size_t emoji_cluster_length(const char* text, size_t length) {
    uint32_t c = 0;
    const size_t first = utf8_decode(text, length, &c);
    if (first == 0) return 0;
    size_t at = first;
    uint32_t next = 0;
    auto peek = [&](uint32_t* cp) -> size_t { return at < length ? utf8_decode(text + at, length - at, cp) : 0; };
    // Digits, # and * are ordinary text until U+20E3 closes them, with or without U+FE0F between.
    // A keycap 1 with the selector is 1 + 3 + 3 = 7 bytes; a bare 1 gives 0.
    if (c == '#' || c == '*' || (c >= '0' && c <= '9')) {
        size_t n = peek(&next);
        if (n != 0 && next == 0xFE0F) {
            at += n;
            n = peek(&next);
        }
        if (n != 0 && next == 0x20E3) return at + n;
        return 0;
    }
    // Two regional letters make one cluster of 8 bytes and a single one stands alone with 4, so
    // four in a row split into two pairs from the left.
    if (is_regional(c)) {
        const size_t n = peek(&next);
        return n != 0 && is_regional(next) ? at + n : at;
    }
    if (is_default_emoji(c)) {
        size_t n = peek(&next);
        if (n != 0 && next == 0xFE0F) {
            at += n;
            n = peek(&next);
        }
        if (!is_skin_tone(c) && n != 0 && is_skin_tone(next)) {
            at += n;
            n = peek(&next);
        }
        // A tag run counts only with its terminator.
        size_t run = at;
        // run moves ahead while at stays put, so an unfinished run is left out of the cluster. A
        // 4-byte base with five tags and the terminator comes to 28 bytes.
        while (run < length) {
            uint32_t t = 0;
            const size_t m = utf8_decode(text + run, length - run, &t);
            if (in(t, 0xE0020, 0xE007E)) {
                run += m;
                continue;
            }
            if (t == 0xE007F && run > at) return run + m;
            break;
        }
        return at;
    }
    if (is_text_default_emoji(c)) {
        size_t n = peek(&next);
        if (n == 0 || next != 0xFE0F) return 0;
        at += n;
        n = peek(&next);
        if (n != 0 && is_skin_tone(next)) at += n;
        return at;
    }
    return 0;
}

// Searches from start; text is just checked for null. On false, position and length are left as
// they were.
bool find_emoji_sequence(const char* text, const char* end, const char* start, const char** position, size_t* length) {
    if (text == nullptr || start == nullptr || end == nullptr) return false;
    const char* p = start;
    while (p < end) {
        size_t n = emoji_cluster_length(p, static_cast<size_t>(end - p));
        if (n > 0) {
            size_t total = n;
            // A joiner counts when a full cluster follows it. Otherwise total stays at the last
            // whole part and the joiner remains ordinary text.
            for (;;) {
                const char* q = p + total;
                uint32_t zwj = 0;
                const size_t j = q < end ? utf8_decode(q, static_cast<size_t>(end - q), &zwj) : 0;
                if (j == 0 || zwj != 0x200D) break;
                const size_t more = emoji_cluster_length(q + j, static_cast<size_t>(end - q - j));
                if (more == 0) break;
                total += j + more;
            }
            *position = p;
            *length = total;
            return true;
        }
        uint32_t c = 0;
        const size_t step = utf8_decode(p, static_cast<size_t>(end - p), &c);
        p += step > 0 ? step : 1;
    }
    return false;
}

// A regional letter is F0 9F 87 and a last byte from A6 (A) to BF (Z). Last bytes AB and B7 give F
// (0xAB - 0xA6 = 5) and R (17).
bool decode_flag_pair(const char* text, size_t length, char* first, char* second) {
    if (text == nullptr || length != 8) return false;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; i < 2; i++) {
        const unsigned char* r = s + 4 * i;
        if (r[0] != 0xF0 || r[1] != 0x9F || r[2] != 0x87 || r[3] < 0xA6 || r[3] > 0xBF) return false;
    }
    *first = static_cast<char>('A' + (s[3] - 0xA6));
    *second = static_cast<char>('A' + (s[7] - 0xA6));
    return true;
}

// The new sheet is complete before the old one is deleted, so a file that can't be loaded or
// doesn't divide into 26 x 26 equal cells leaves the current sheet in use.
bool load_flag_sheet(const char* path) {
    int w = 0, h = 0;
    unsigned char* px = path != nullptr ? load_image_rgba(path, &w, &h) : nullptr;
    if (px == nullptr) return false;
    if (w < 26 || h < 26 || w % 26 != 0 || h % 26 != 0) {
        free_image_rgba(px);
        return false;
    }
    FlagSheet* s = new FlagSheet;
    s->rgba.assign(px, px + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    free_image_rgba(px);
    s->width = w;
    s->height = h;
    s->cell_w = w / 26;
    s->cell_h = h / 26;
    for (int r = 0; r < 26; r++)
        for (int c = 0; c < 26; c++) {
            bool any = false;
            for (int y = r * s->cell_h; y < (r + 1) * s->cell_h && !any; y++)
                for (int x = c * s->cell_w; x < (c + 1) * s->cell_w && !any; x++)
                    any = s->rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] != 0;
            s->present[r][c] = any;
        }
    delete sheet;
    sheet = s;
    return true;
}

bool flag_sheet_loaded() { return sheet != nullptr; }

void unload_flag_sheet() {
    delete sheet;
    sheet = nullptr;
}

bool flag_available(char a, char b) {
    a = fold(a);
    b = fold(b);
    return sheet != nullptr && a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z' && sheet->present[a - 'A'][b - 'A'];
}

// Scales one cell to h pixels high with a box filter. The caller owns the pixels on success; on
// false, out is not touched.
bool render_flag_glyph(char a, char b, int h, EmojiBitmap* out) {
    if (out == nullptr || h < 1 || !flag_available(a, b)) return false;
    a = fold(a);
    b = fold(b);
    const FlagSheet& s = *sheet;
    // Rounds to the nearest pixel: a 72 x 54 cell at height 20 gives 26.67, so 27.
    const int w = static_cast<int>(std::floor(static_cast<double>(h) * s.cell_w / s.cell_h + 0.5));
    if (w <= 0) return false;
    unsigned char* px = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * 4));
    if (px == nullptr) return false;
    const int ox = (b - 'A') * s.cell_w, oy = (a - 'A') * s.cell_h;
    for (int y = 0; y < h; y++) {
        const int y0 = y * s.cell_h / h;
        // The end of the source rows for output row y. From 40 rows to 20, row 3 covers rows 6 and
        // 7. From 10 to 20, row 2 would run from 1 to 1 and be empty, so y0 + 1 gives it one row.
        const int y1 = std::min(s.cell_h, std::max(y0 + 1, (y + 1) * s.cell_h / h));
        for (int x = 0; x < w; x++) {
            const int x0 = x * s.cell_w / w;
            const int x1 = std::min(s.cell_w, std::max(x0 + 1, (x + 1) * s.cell_w / w));
            double sum[3] = {0, 0, 0}, alpha = 0;
            int count = 0;
            for (int sy = y0; sy < y1; sy++)
                for (int sx = x0; sx < x1; sx++) {
                    const unsigned char* p = &s.rgba[(static_cast<size_t>(oy + sy) * s.width + (ox + sx)) * 4];
                    const double av = p[3] / 255.0;
                    // Colour is weighted by alpha so that transparent pixels don't tint the edges.
                    // An opaque 200 beside a transparent pixel gives 200 / 1 = 200 for colour, and
                    // half of 255, rounded to 128, for alpha.
                    for (int c = 0; c < 3; c++) sum[c] += p[c] * av;
                    alpha += av;
                    count++;
                }
            unsigned char* o = px + (static_cast<size_t>(y) * w + x) * 4;
            if (alpha <= 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            for (int c = 0; c < 3; c++)
                o[c] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, std::floor(sum[c] / alpha + 0.5))));
            o[3] = static_cast<unsigned char>(std::min(255.0, std::floor(alpha / count * 255.0 + 0.5)));
        }
    }
    out->width = w;
    out->height = h;
    out->pixels = px;
    return true;
}

// A flag pair without a cell in the sheet falls through to the font. Both ways allocate with
// malloc, which emoji_bitmap_free relies on.
bool rasterize_emoji(const char* cluster, size_t length, int height, EmojiBitmap* out) {
    char a = 0, b = 0;
    if (decode_flag_pair(cluster, length, &a, &b) && flag_available(a, b)) return render_flag_glyph(a, b, height, out);
    return emoji_font_draw(cluster, length, height, out);
}

void emoji_bitmap_free(EmojiBitmap* bitmap) {
    if (bitmap == nullptr) return;
    std::free(bitmap->pixels);
    bitmap->pixels = nullptr;
    bitmap->width = bitmap->height = 0;
}

const char* emoji_provider_name() { return emoji_font_name(); }
bool emoji_provider_available() { return emoji_font_available(); }

void map_emoji_text(const char* source, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = 0;
    if (source == nullptr) return;
    const char* end = source + std::strlen(source);
    std::string result;
    const char* p = source;
    const char* at = nullptr;
    size_t n = 0;
    // p marks how far the source has been copied: each round appends the plain text before a
    // sequence, then its replacement or its own bytes.
    while (find_emoji_sequence(source, end, p, &at, &n)) {
        result.append(p, at);
        // Before the fonts exist there is no size to draw at: the text
        // stays as it is and no entry is made.
        const Entry* e = registry_pixel_height >= 1 ? registry_entry(at, n) : nullptr;
        if (e != nullptr) {
            const uint32_t cp = e->code_point;  // a BMP code point: three bytes
            result += static_cast<char>(0xE0 | (cp >> 12));
            result += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            result.append(at, n);
        }
        p = at + n;
    }
    result.append(p, end);
    // A text cut to the buffer ends on a whole character: half a private
    // code point (or of any character) would draw as a stray box.
    size_t kept = std::min(result.size(), size - 1);
    while (kept > 0 && kept < result.size() && (static_cast<unsigned char>(result[kept]) & 0xC0) == 0x80) kept--;
    // With a result of a, b, EE 80 80 and a size of 4, kept starts at 3, finds a continuation byte
    // there and goes back to 2, so ab is copied.
    std::memcpy(out, result.data(), kept);
    out[kept] = 0;
}

void emoji_registry_raster(int pixel_height) {
    if (pixel_height == registry_pixel_height) return;
    registry_pixel_height = pixel_height;
    // Freeing every bitmap before the first redraw brings registry_bytes to 0 and gives the new
    // height the whole budget.
    for (Entry& e : registry) free_bitmap(e);
    // Drawn again in the order they were made while the budget lasts; their
    // code points stay, so text mapped earlier still shows the same glyphs.
    for (Entry& e : registry) {
        EmojiBitmap b{};
        // A skipped entry stays without pixels, and registry_entry returns null for it, so text
        // mapped from now on keeps its bytes.
        if (registry_bytes > kEmojiMaxBytes || !rasterize_emoji(e.cluster.data(), e.cluster.size(), pixel_height, &b))
            continue;
        registry_bytes += static_cast<size_t>(b.width) * static_cast<size_t>(b.height) * 4;
        e.bitmap = b;
        e.has_bitmap = true;
    }
}

int emoji_registry_count() { return static_cast<int>(registry.size()); }

// The pixels still belong to the registry and are freed by the next change of height or a clear. A
// bad index gives a zeroed glyph.
EmojiGlyph emoji_registry_glyph(int i) {
    if (i < 0 || i >= emoji_registry_count()) return {};
    const Entry& e = registry[static_cast<size_t>(i)];
    return {e.code_point, e.bitmap.width, e.bitmap.height, e.has_bitmap ? e.bitmap.pixels : nullptr};
}

// Don't hold the pointer while entries are added: a growing vector can move the strings.
const char* emoji_registry_text(int i) {
    return i >= 0 && i < emoji_registry_count() ? registry[static_cast<size_t>(i)].cluster.c_str() : nullptr;
}

// Code points are handed out from the first one again afterwards, so text mapped before a clear
// has to be mapped anew from its source.
void emoji_registry_clear() {
    for (Entry& e : registry) free_bitmap(e);
    registry.clear();
    registry_index.clear();
    registry_bytes = 0;
    registry_pixel_height = 0;
}

// Reading resets the flag, so it suits a single reader; a second one would miss the change.
bool emoji_registry_take_changed() {
    const bool changed = registry_changed;
    registry_changed = false;
    return changed;
}

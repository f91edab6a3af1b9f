// Text-mode renderer of the settings tree: a built-in 5 x 7 font and integer
// pixel loops over the caller's 32-bit ARGB image, no GPU and no UI library.
// Every length is a multiple of the unit D = height / 224 (at least 1), so a
// 640 x 480 image draws at twice the size of a 224-line one.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/shell/settings_tree.h"
#include "launcher/shell/theme.h"

namespace {

// Characters 32 (' ') to 95 ('_'): row r is bits 5r..5r+4, column c is lit
// when bit 4 - c of its row is set.
constexpr uint64_t kFont[64] = {
    0x000000000ULL, 0x100421084ULL, 0x00000294AULL, 0x295F57D4AULL,  // ' ' '!' '"' '#'
    0x13C5751E4ULL, 0x0E6820B38ULL, 0x36554524CULL, 0x000002084ULL,  // '$' '%' '&' "'"
    0x088842082ULL, 0x208210888ULL, 0x009575480ULL, 0x0084F9080ULL,  // '(' ')' '*' '+'
    0x208C00000ULL, 0x0000F8000ULL, 0x318000000ULL, 0x020820820ULL,  // ',' '-' '.' '/'
    0x3A39ACE2EULL, 0x388421184ULL, 0x7D041062EULL, 0x3A211105FULL,  // '0' '1' '2' '3'
    0x085F928C2ULL, 0x3A210FA1FULL, 0x3A31F4106ULL, 0x21082083FULL,  // '4' '5' '6' '7'
    0x3A317462EULL, 0x30417C62EULL, 0x018C03180ULL, 0x208C03180ULL,  // '8' '9' ':' ';'
    0x088882082ULL, 0x001F07C00ULL, 0x208208888ULL, 0x100420A2EULL,  // '<' '=' '>' '?'
    0x3AB56862EULL, 0x4631FC62EULL, 0x7A31F463EULL, 0x3A308422EULL,  // '@' 'A' 'B' 'C'
    0x72518C65CULL, 0x7E10F421FULL, 0x4210F421FULL, 0x3E31BC22EULL,  // 'D' 'E' 'F' 'G'
    0x4631FC631ULL, 0x38842108EULL, 0x324210847ULL, 0x4654C5251ULL,  // 'H' 'I' 'J' 'K'
    0x7E1084210ULL, 0x4631AD771ULL, 0x4633AE631ULL, 0x3A318C62EULL,  // 'L' 'M' 'N' 'O'
    0x4210F463EULL, 0x36558C62EULL, 0x4654F463EULL, 0x78217420FULL,  // 'P' 'Q' 'R' 'S'
    0x10842109FULL, 0x3A318C631ULL, 0x11518C631ULL, 0x2AB5AC631ULL,  // 'T' 'U' 'V' 'W'
    0x462A22A31ULL, 0x108422A31ULL, 0x7E082083FULL, 0x39084210EULL,  // 'X' 'Y' 'Z' '['
    0x002222200ULL, 0x38421084EULL, 0x000004544ULL, 0x7C0000000ULL,  // '\\' ']' '^' '_'
};
constexpr uint64_t kUnknownGlyph = 0x100420A2EULL;  // the question mark

// Alpha is forced opaque and each channel is truncated after scaling, then held to 0..255, so a
// theme value outside 0..1 cannot spill into its neighbour: (1, 0.5, 0) gives 0xFFFF7F00.
uint32_t color_of(const LauncherColor& c) {
    auto byte = [](float v) {
        const int b = static_cast<int>(v * 255.0f);
        return static_cast<uint32_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
    };
    return 0xFF000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// A non-owning view of the caller's image. `stride` counts bytes, not pixels, which is why `row`
// steps through a byte pointer, so rows may carry padding after `width` pixels.
struct Canvas {
    uint32_t* pixels;
    int width, height, stride;

    // Does no bounds check: `fill` and `blend` clip before calling it, and a direct caller must
    // keep y within 0..height - 1.
    uint32_t* row(int y) const {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * stride);
    }
    // Clips the rectangle to the image; false when nothing is left.
    bool clip(int64_t& x, int64_t& y, int64_t& w, int64_t& h) const {
        // The size shrinks by the part cut off before the origin moves to 0: x = -3, w = 10
        // becomes x = 0, w = 7. A rectangle wholly outside ends with w or h at 0 or below. The
        // 64-bit values keep the sums from overflowing.
        if (x < 0) w += x, x = 0;
        if (y < 0) h += y, y = 0;
        if (x + w > width) w = width - x;
        if (y + h > height) h = height - y;
        return w > 0 && h > 0;
    }
    void fill(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t color) const {
        if (!clip(x, y, w, h)) return;
        for (int64_t j = y; j < y + h; j++) {
            uint32_t* p = row(static_cast<int>(j));
            for (int64_t i = x; i < x + w; i++) p[i] = color | 0xFF000000u;
        }
    }
    // channel = (colour x k + pixel x (255 - k)) / 255
    void blend(int64_t x, int64_t y, int64_t w, int64_t h, uint32_t color, uint32_t k) const {
        // k must lie in 0..255, because 255 - k is unsigned and would wrap above that. Colour 200
        // over pixel 100 with k = 230 gives (46000 + 2500) / 255 = 190.
        if (!clip(x, y, w, h)) return;
        for (int64_t j = y; j < y + h; j++) {
            uint32_t* p = row(static_cast<int>(j));
            for (int64_t i = x; i < x + w; i++) {
                uint32_t out = 0xFF000000u;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const uint32_t c = (color >> shift) & 0xFF, d = (p[i] >> shift) & 0xFF;
                    out |= ((c * k + d * (255 - k)) / 255) << shift;
                }
                p[i] = out;
            }
        }
    }
};

// A glyph is 5 units wide plus a 1 unit gap, and the last gap is not counted: four characters at
// unit 2 measure 4 * 12 - 2 = 46. Bytes from 128 up are left out because draw_glyph_text skips
// them too; the two must agree or right alignment drifts.
int text_width(const char* text, int unit) {
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; p++)
        if (*p < 128) n++;
    return n > 0 ? n * 6 * unit - unit : 0;
}

// Right-aligned to `right`, but never left of `left`.
int right_aligned(const char* text, int unit, int right, int left) {
    // A text too wide for the space starts at `left` and loses its end to the drawing's right
    // limit, rather than its beginning.
    const int x = right - text_width(text, unit);
    return x < left ? left : x;
}

// Greedy word wrap of `text` into at most two lines of `max_chars`; a text
// longer than that ends its second line in "...".
void wrap_two_lines(const char* text, int max_chars, std::string lines[2]) {
    lines[0].clear();
    lines[1].clear();
    // At least 4, so that cutting to max_chars - 3 for the dots still leaves one character.
    if (max_chars < 4) max_chars = 4;
    std::string rest = text;
    for (int l = 0; l < 2 && !rest.empty(); l++) {
        if (static_cast<int>(rest.size()) <= max_chars) {
            lines[l] = rest;
            rest.clear();
            break;
        }
        // The search includes index max_chars itself, so a word that ends exactly at the limit
        // stays whole: "ENTER OPEN" with a limit of 5 breaks at index 5 into "ENTER" and "OPEN".
        size_t cut = rest.rfind(' ', static_cast<size_t>(max_chars));
        // Without a usable space the word is cut hard at the limit. A break at index 0 would give
        // an empty line.
        if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(max_chars);
        lines[l] = rest.substr(0, cut);
        while (!lines[l].empty() && lines[l].back() == ' ') lines[l].pop_back();
        size_t next = cut;
        while (next < rest.size() && rest[next] == ' ') next++;
        rest.erase(0, next);
    }
    // Text is left only when both lines are used up. With a limit of 10, a second line of 8
    // characters is cut to 7 and the dots bring it to 10.
    if (!rest.empty()) {
        std::string& last = lines[1];
        if (static_cast<int>(last.size()) > max_chars - 3) last.resize(static_cast<size_t>(max_chars - 3));
        last += "...";
    }
}

}  // namespace

// Draws four opaque bars that grow inward from the rectangle's edges: y = 10, h = 50, thickness =
// 2 puts the bottom bar on rows 58 and 59. The corners are painted twice, which is harmless
// because `fill` does not mix colours.
void fill_rect_outline(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h,
                       int thickness, uint32_t color) {
    if (pixels == nullptr || w <= 0 || h <= 0 || thickness <= 0) return;
    const Canvas c{pixels, width, height, stride};
    c.fill(x, y, w, thickness, color);
    c.fill(x, static_cast<int64_t>(y) + h - thickness, w, thickness, color);
    c.fill(x, y, thickness, h, color);
    c.fill(static_cast<int64_t>(x) + w - thickness, y, thickness, h, color);
}

// Draws a single line and returns the x where a next glyph would start, its gap included. A
// newline does not move down: like other control characters it appears as the question mark, so
// callers split their text first.
int draw_glyph_text(uint32_t* pixels, int width, int height, int stride, int x, int y, int unit, uint32_t color,
                    const char* text, int right_limit) {
    if (pixels == nullptr || text == nullptr) return x;
    const Canvas c{pixels, width, height, stride};
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; p++) {
        unsigned ch = *p;
        if (ch >= 128) continue;
        // The font holds capitals only, so lower case is folded onto them; this must come before
        // the range check, which would reject codes above 95.
        if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
        const uint64_t glyph = ch >= 32 && ch <= 95 ? kFont[ch - 32] : kUnknownGlyph;
        // Stops before a glyph that would cross the limit, so none is drawn in part. Only the 5
        // lit columns count: at unit 2 and limit 100, a glyph at x = 90 still fits and the next
        // one at 102 does not.
        if (static_cast<int64_t>(x) + 5 * unit > right_limit) break;
        for (int r = 0; r < 7; r++) {
            // Row 0, the top one, sits in the lowest five bits. Within a row the highest bit is
            // the left column, so 0x10 lights column 0 alone.
            const unsigned bits = static_cast<unsigned>(glyph >> (5 * r)) & 0x1Fu;
            for (int col = 0; col < 5; col++)
                if (bits & (1u << (4 - col)))
                    c.fill(static_cast<int64_t>(x) + col * unit, static_cast<int64_t>(y) + r * unit, unit, unit,
                           color);
        }
        x += 6 * unit;
    }
    return x;
}

// Draws the notice as a box centred near the top edge, in units of b. It needs neither the panel
// nor an open tree, so it serves both the open and the closed menu.
void draw_text_notice(const SettingsTree* tree, uint32_t* pixels, int width, int height, int stride, int b) {
    if (tree == nullptr || pixels == nullptr || b <= 0) return;
    LauncherTheme theme{};
    launcher_theme_for_system(&theme, tree->config.system_id);
    // The title (when set) and the body's lines, eight lines at most.
    char lines[8][320];
    // Title and body share this count, so a title leaves room for seven body lines.
    int count = 0;
    bool titled = false;
    if (tree->notice_title[0] != '\0') {
        std::snprintf(lines[count++], sizeof lines[0], "%s", tree->notice_title);
        titled = true;
    }
    const char* body = tree->notice_body;
    // Splits at newlines. An empty line in the middle keeps its slot, while a newline at the very
    // end adds none. Each line is cut to the 319 bytes its buffer can hold.
    while (body[0] != '\0' && count < 8) {
        const char* end = std::strchr(body, '\n');
        const size_t len = end != nullptr ? static_cast<size_t>(end - body) : std::strlen(body);
        std::snprintf(lines[count++], sizeof lines[0], "%.*s", static_cast<int>(len), body);
        if (end == nullptr) break;
        body = end + 1;
    }
    if (count == 0) return;
    int longest = 0;
    for (int i = 0; i < count; i++) {
        const int n = static_cast<int>(std::strlen(lines[i]));
        if (n > longest) longest = n;
    }
    // Six units per character plus a margin of 4 on each side. A box wider than the image is
    // narrowed, and the right limit below then cuts the long lines.
    int w = longest * 6 * b + 8 * b;
    if (w > width - 2 * b) w = width - 2 * b;
    // Nine units per line plus 6 leaves a margin of 4 under the last line: three lines make a box
    // from 4b to 37b, with the third line's glyphs at 26b to 33b.
    int h = (9 * count + 6) * b;
    if (h > height - 4 * b) h = height - 4 * b;
    const int x = (width - w) / 2, y = 4 * b;
    const Canvas c{pixels, width, height, stride};
    c.blend(x, y, w, h, color_of(theme.surface), static_cast<uint32_t>(tree->opacity * 230.0f));
    fill_rect_outline(pixels, width, height, stride, x, y, w, h, b < 3 ? 1 : b / 2, color_of(theme.accent_alt));
    for (int i = 0; i < count; i++) {
        // Measured from the image's top, not the box's. Both branches give an even step of 9b: 8b,
        // 17b, 26b.
        const int ly = i == 0 ? 8 * b : 17 * b + (i - 1) * 9 * b;
        const uint32_t color = i == 0 && titled ? color_of(theme.accent_alt) : color_of(theme.text);
        draw_glyph_text(pixels, width, height, stride, x + 4 * b, ly, b, color, lines[i], x + w - 4 * b);
    }
}

// Paints back to front: darkened image, panel, header, rows, footer, then the notice. It works in
// place on the caller's pixels, so it needs a freshly drawn game image each time. It also changes
// the tree by counting the toast down, so call it once per displayed frame.
void settings_tree_draw_text(SettingsTree* tree, uint32_t* pixels, int width, int height, int stride) {
    if (tree == nullptr || pixels == nullptr || width <= 0 || height <= 0 ||
        static_cast<int64_t>(stride) < 4 * static_cast<int64_t>(width))
        return;
    const int D = height / 224 > 0 ? height / 224 : 1;
    const bool notice = settings_tree_has_notice(tree) != 0;
    // With the menu closed the image stays undarkened and a running toast keeps its remaining
    // frames.
    if (tree->open == 0) {
        if (notice) draw_text_notice(tree, pixels, width, height, stride, D);
        return;
    }
    LauncherTheme theme{};
    launcher_theme_for_system(&theme, tree->config.system_id);
    const uint32_t accent = color_of(theme.accent_alt), text = color_of(theme.text), dim = color_of(theme.text_dim);
    const Canvas c{pixels, width, height, stride};

    // The game behind the menu is darkened; the default dim gives 130 of 255.
    const double darkening = static_cast<double>(tree->dim) * 130.0 / static_cast<double>(0.5882353f);
    // Capped at 255 so that 255 - a cannot wrap for a large dim. With a = 130 a channel of 200
    // becomes 200 * 125 / 255 = 98.
    const uint32_t a = darkening >= 255.0 ? 255u : static_cast<uint32_t>(darkening);
    for (int y = 0; y < height; y++) {
        uint32_t* p = c.row(y);
        for (int x = 0; x < width; x++) {
            uint32_t out = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) out |= ((((p[x] >> shift) & 0xFF) * (255 - a)) / 255) << shift;
            p[x] = out;
        }
    }

    // Panel and frame.
    const int P = 244 * D < width - 12 * D ? 244 * D : width - 12 * D;
    // At 640 x 480 D is 2, so the panel is 488 wide and starts at x = 76. On narrow images it
    // shrinks to keep 6 D free on each side.
    const int X = (width - P) / 2;
    c.blend(X, 6 * D, P, height - 12 * D, color_of(theme.surface), static_cast<uint32_t>(tree->opacity * 238.0f));
    fill_rect_outline(pixels, width, height, stride, X, 6 * D, P, height - 12 * D, D, accent);

    // Header: the title, then the breadcrumb inside a folder or else the
    // status line, on the same line when both fit.
    const int left = X + 8 * D, right = X + P - 8 * D;
    const char* title = tree->config.title != nullptr ? tree->config.title : "Settings";
    draw_glyph_text(pixels, width, height, stride, left, 14 * D, D, accent, title, right);
    char second[256];
    if (tree->focus == 1 && tree->path[0] != '\0')
        settings_tree_breadcrumb(tree, second, sizeof second);
    else
        std::snprintf(second, sizeof second, "%s", tree->config.subtitle != nullptr ? tree->config.subtitle : "");
    // The 4 D is the least gap between the two texts. With D = 1 and P = 244 there are 228 units:
    // an 8 character title (47) and 29 more characters (173) make 224 and share the line, while 30
    // characters make 230 and wrap.
    const bool two_lines = 4 * D + text_width(title, D) + text_width(second, D) > P - 16 * D;
    draw_glyph_text(pixels, width, height, stride, right_aligned(second, D, right, left), two_lines ? 24 * D : 14 * D,
                    D, dim, second, right);
    c.fill(left, two_lines ? 40 * D : 30 * D, P - 16 * D, D, color_of(theme.border));

    // Rows: the current view's rows under focus 1, else the sections.
    const int y0 = two_lines ? 48 * D : 38 * D;
    const int pitch = 15 * D;
    // Leaves room for the footer, whose rule lies at height - 38 D. At 224 lines with a one-line
    // header this is (224 - 34 - 38) / 15 = 10 rows.
    const int fit = (height - 34 * D - y0) / pitch;
    const size_t visible = fit > 1 ? static_cast<size_t>(fit) : 1;
    const size_t count = settings_tree_cursor_count(tree);
    const size_t cursor = settings_tree_cursor(tree);
    // No scroll position is stored; it follows from the cursor, which sits on the last visible row
    // once the list scrolls. With 10 visible rows and the cursor at 12, the first row drawn is 3.
    const size_t first = cursor >= visible ? cursor - visible + 1 : 0;
    for (size_t i = first; i < count && i < first + visible; i++) {
        const int y = y0 + static_cast<int>(i - first) * pitch;
        const bool at = i == cursor;
        // The bar is as tall as the row pitch and starts 3 D above the glyphs. It is drawn first
        // so that the text lies over it.
        if (at) c.fill(X + 4 * D, y - 3 * D, P - 8 * D, 15 * D, color_of(theme.control_hover));
        SettingsRowInfo row{};
        if (settings_tree_describe_row(tree, i, &row) == 0) continue;
        if (row.item != nullptr) {
            // A disabled item stays dim even under the cursor; only the bar marks it.
            const bool lit = at && row.enabled != 0;
            char value[kSettingsValueTextSize];
            settings_tree_value_text(tree, row.item, value);
            // The value is placed first, and the label then ends at least 8 D before it, so a long
            // label is cut instead of running into the value.
            const int vx = right - text_width(value, D);
            draw_glyph_text(pixels, width, height, stride, vx, y, D, lit ? accent : dim, value, right);
            draw_glyph_text(pixels, width, height, stride, left, y, D, lit ? text : dim, row.label, vx - 8 * D);
        } else {
            // The label stops 1 D short of the arrow, whose 5 D glyph ends exactly at `right`.
            draw_glyph_text(pixels, width, height, stride, left, y, D, at ? text : dim, row.label, X + P - 14 * D);
            draw_glyph_text(pixels, width, height, stride, X + P - 13 * D, y, D, at ? accent : dim, ">", right);
        }
    }

    // Footer: the selected item's help, or how to move.
    c.fill(left, height - 38 * D, P - 16 * D, D, color_of(theme.border));
    const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (tree->focus == 1) {
        const SettingsItem* item = nullptr;
        const char* folder = nullptr;
        size_t folder_len = 0;
        // The return value serves as the row count, so the item and folder are read only when the
        // selection is in range. Otherwise, or for an item without help text, the general hint
        // stays.
        if (tree->selection < settings_tree_row(tree, tree->selection, &item, &folder, &folder_len)) {
            if (item != nullptr && item->help != nullptr && item->help[0] != '\0')
                hint = item->help;
            else if (folder != nullptr)
                hint = "ENTER OPEN  ESC BACK";
        }
    }
    // Two lines at most; a toast takes the second line's place while it shows.
    std::string hint_lines[2];
    // The added D makes up for the last character's missing gap: 228 units at D = 1 give 229 / 6 =
    // 38 characters, which measure 227.
    wrap_two_lines(hint, (right - left + D) / (6 * D), hint_lines);
    draw_glyph_text(pixels, width, height, stride, left, height - 31 * D, D, dim, hint_lines[0].c_str(), right);
    // The toast starts only 4 D below this line and glyphs are 7 D tall, so the two would overlap
    // if both were drawn.
    if (tree->toast_frames <= 0 || tree->toast[0] == '\0')
        draw_glyph_text(pixels, width, height, stride, left, height - 22 * D, D, dim, hint_lines[1].c_str(), right);

    // The toast counts down one frame per drawn frame.
    if (tree->toast_frames > 0) {
        if (tree->toast[0] != '\0')
            draw_glyph_text(pixels, width, height, stride, right_aligned(tree->toast, D, right, left), height - 18 * D,
                            D, accent, tree->toast, right);
        tree->toast_frames--;
    }
    if (notice) draw_text_notice(tree, pixels, width, height, stride, D);
}

// The colour emoji font: found through fontconfig (a font that says it has
// colour glyphs), shaped with HarfBuzz so that joined sequences, skin tones,
// keycaps and tag runs become the font's own ligature glyph, and drawn by
// FreeType. Bitmap colour fonts come in one fixed size (a 109-pixel strike
// for the usual one), so glyphs are drawn at the strike and scaled down to
// the text's height here.
#include "launcher/shell/emoji_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct EmojiFont {
    bool tried = false;
    bool closed = false;  // fontconfig is read again on the next use
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
    std::string name;
};
EmojiFont colour_font;

bool open_emoji_font() {
    if (colour_font.tried) return colour_font.shaper != nullptr;
    colour_font.tried = true;
    if ((colour_font.closed ? FcInitReinitialize() : FcInit()) == FcFalse) return false;
    FcPattern* want = FcPatternCreate();
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>("emoji"));
    FcPatternAddBool(want, FC_COLOR, FcTrue);
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, want, &result);
    FcPatternDestroy(want);
    if (match == nullptr) return false;
    // The closest match is any font at all when no colour font is
    // installed: take it only when it says it has colour glyphs.
    FcBool color = FcFalse;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    const bool usable = FcPatternGetBool(match, FC_COLOR, 0, &color) == FcResultMatch && color == FcTrue &&
                        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr;
    std::string path;
    if (usable) {
        path = reinterpret_cast<const char*>(file);
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr)
            colour_font.name = reinterpret_cast<const char*>(family);
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
    }
    FcPatternDestroy(match);
    if (!usable) return false;
    if (FT_Init_FreeType(&colour_font.library) != 0) return false;
    if (FT_New_Face(colour_font.library, path.c_str(), index, &colour_font.face) != 0 || !FT_HAS_COLOR(colour_font.face)) {
        if (colour_font.face != nullptr) FT_Done_Face(colour_font.face);
        FT_Done_FreeType(colour_font.library);
        colour_font.face = nullptr;
        colour_font.library = nullptr;
        return false;
    }
    // The largest strike of a bitmap font, or a large outline size: glyphs
    // are scaled down from there.
    if (colour_font.face->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < colour_font.face->num_fixed_sizes; i++)
            if (colour_font.face->available_sizes[i].height > colour_font.face->available_sizes[best].height) best = i;
        FT_Select_Size(colour_font.face, best);
    } else {
        FT_Set_Pixel_Sizes(colour_font.face, 0, 128);
    }
    colour_font.shaper = hb_ft_font_create_referenced(colour_font.face);
    if (colour_font.name.empty()) colour_font.name = colour_font.face->family_name != nullptr ? colour_font.face->family_name : "colour emoji";
    return true;
}

// Premultiplied BGRA (FreeType's colour bitmaps) to a canvas of
// premultiplied RGBA at (x, y), clipped.
void blit_glyph(const FT_Bitmap& b, int x, int y, std::vector<float>& canvas, int cw, int ch) {
    for (unsigned row = 0; row < b.rows; row++) {
        const int cy = y + static_cast<int>(row);
        if (cy < 0 || cy >= ch) continue;
        const unsigned char* src = b.buffer + static_cast<ptrdiff_t>(row) * b.pitch;
        for (unsigned col = 0; col < b.width; col++) {
            const int cx = x + static_cast<int>(col);
            if (cx < 0 || cx >= cw) continue;
            float* o = &canvas[(static_cast<size_t>(cy) * cw + cx) * 4];
            float r, g, bl, a;
            if (b.pixel_mode == FT_PIXEL_MODE_BGRA) {
                const unsigned char* p = src + col * 4;
                bl = p[0];
                g = p[1];
                r = p[2];
                a = p[3];
            } else if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
                a = src[col];
                r = g = bl = a;  // white coverage, premultiplied
            } else {
                continue;
            }
            // Source over what an earlier glyph left.
            const float keep = 1.0f - a / 255.0f;
            o[0] = r + o[0] * keep;
            o[1] = g + o[1] * keep;
            o[2] = bl + o[2] * keep;
            o[3] = a + o[3] * keep;
        }
    }
}

}  // namespace

bool emoji_font_available() { return open_emoji_font(); }

void emoji_font_close() {
    if (colour_font.shaper != nullptr) hb_font_destroy(colour_font.shaper);
    if (colour_font.face != nullptr) FT_Done_Face(colour_font.face);
    if (colour_font.library != nullptr) FT_Done_FreeType(colour_font.library);
    const bool used = colour_font.tried || colour_font.closed;
    colour_font = EmojiFont{};
    colour_font.closed = used;
}

const char* emoji_font_name() { return open_emoji_font() ? colour_font.name.c_str() : "none"; }

bool emoji_font_draw(const char* text, size_t length, int height, EmojiBitmap* out) {
    if (out == nullptr || text == nullptr || length == 0 || height < 1 || !open_emoji_font()) return false;
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text, static_cast<int>(length), 0, static_cast<int>(length));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(colour_font.shaper, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    // A sequence the font does not know (any glyph missing) is not drawn:
    // the text keeps its bytes.
    bool known = count > 0;
    int advance = 0;
    for (unsigned i = 0; i < count && known; i++) {
        known = info[i].codepoint != 0;
        advance += pos[i].x_advance;
    }
    const FT_Size_Metrics& m = colour_font.face->size->metrics;
    const int ascender = static_cast<int>(m.ascender >> 6), line = static_cast<int>((m.ascender - m.descender) >> 6);
    const int cw = std::max(1, advance >> 6), ch = std::max(1, line);
    std::vector<float> canvas;
    if (known) canvas.assign(static_cast<size_t>(cw) * ch * 4, 0.0f);
    int pen = 0;
    bool drew = false;
    for (unsigned i = 0; i < count && known; i++) {
        if (FT_Load_Glyph(colour_font.face, info[i].codepoint, FT_LOAD_COLOR) != 0) {
            known = false;
            break;
        }
        FT_GlyphSlot slot = colour_font.face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
            known = false;
            break;
        }
        blit_glyph(slot->bitmap, ((pen + pos[i].x_offset) >> 6) + slot->bitmap_left,
             ascender - slot->bitmap_top - (pos[i].y_offset >> 6), canvas, cw, ch);
        drew = drew || slot->bitmap.rows > 0;
        pen += pos[i].x_advance;
    }
    hb_buffer_destroy(buffer);
    if (!known || !drew) return false;

    // Box filter down to the text's height, then back to straight alpha.
    const int w = std::max(1, static_cast<int>(std::floor(static_cast<double>(height) * cw / ch + 0.5)));
    unsigned char* px = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * height * 4));
    if (px == nullptr) return false;
    for (int y = 0; y < height; y++) {
        const int y0 = y * ch / height, y1 = std::min(ch, std::max(y0 + 1, (y + 1) * ch / height));
        for (int x = 0; x < w; x++) {
            const int x0 = x * cw / w, x1 = std::min(cw, std::max(x0 + 1, (x + 1) * cw / w));
            double sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; sy++)
                for (int sx = x0; sx < x1; sx++) {
                    const float* p = &canvas[(static_cast<size_t>(sy) * cw + sx) * 4];
                    for (int c = 0; c < 4; c++) sum[c] += p[c];
                }
            const double n = static_cast<double>((y1 - y0) * (x1 - x0));
            unsigned char* o = px + (static_cast<size_t>(y) * w + x) * 4;
            const double a = sum[3] / n;
            if (a <= 0.0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            for (int c = 0; c < 3; c++)
                o[c] = static_cast<unsigned char>(std::clamp(std::floor(sum[c] / sum[3] * 255.0 + 0.5), 0.0, 255.0));
            o[3] = static_cast<unsigned char>(std::clamp(std::floor(a + 0.5), 0.0, 255.0));
        }
    }
    out->width = w;
    out->height = height;
    out->pixels = px;
    return true;
}

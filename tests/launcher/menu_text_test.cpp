// The text-mode renderer: layout in units of height / 224, the stride of the
// caller's image, clipping, the font and the notice box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/shell/settings_tree.h"
#include "launcher/shell/theme.h"

namespace {

int get_row(void*, const SettingsItem*, int* v) {
    *v = 3;
    return 1;
}

uint32_t argb(const LauncherColor& c) {
    return 0xFF000000u | static_cast<uint32_t>(c.r * 255.0f) << 16 | static_cast<uint32_t>(c.g * 255.0f) << 8 |
           static_cast<uint32_t>(c.b * 255.0f);
}

struct Fixture {
    std::vector<SettingsItem> items;
    std::vector<std::string> ids;
    SettingsTree* tree = nullptr;
    LauncherTheme theme{};

    explicit Fixture(int rows) {
        ids.reserve(rows);
        for (int i = 0; i < rows; i++) ids.push_back("row" + std::to_string(i));
        for (int i = 0; i < rows; i++) {
            SettingsItem item{};
            item.id = ids[i].c_str();
            item.section = "Disc";
            item.label = ids[i].c_str();
            item.kind = kSettingsInteger;
            item.max = 9;
            items.push_back(item);
        }
        SettingsTreeConfig c{};
        c.title = "Game menu";
        c.subtitle = "Mounted: Disc 1";
        c.items = items.data();
        c.item_count = items.size();
        c.get = get_row;
        c.system_id = "psx";
        tree = settings_tree_create(&c);
        launcher_theme_for_system(&theme, "psx");
    }
    ~Fixture() { settings_tree_destroy(tree); }
};

TEST(MenuText, LayoutOnA640By480Image) {
    Fixture f(25);
    std::vector<uint32_t> image(640 * 480, 0xFF10151Cu);
    // Closed: nothing is drawn.
    settings_tree_draw_text(f.tree, image.data(), 640, 480, 640 * 4);
    EXPECT_EQ(image[240 * 640 + 320], 0xFF10151Cu);

    settings_tree_open_section(f.tree, "Disc");
    f.tree->selection = 20;
    settings_tree_draw_text(f.tree, image.data(), 640, 480, 640 * 4);
    const uint32_t accent = argb(f.theme.accent_alt), bar = argb(f.theme.control_hover);
    // D = 2: a panel 488 wide at x = 76 with a frame 2 thick, from y = 12.
    for (int x : {76, 77, 563}) EXPECT_EQ(image[100 * 640 + x], accent) << x;
    EXPECT_NE(image[100 * 640 + 78], accent);
    EXPECT_NE(image[100 * 640 + 75], accent);
    EXPECT_EQ(image[12 * 640 + 300], accent);
    EXPECT_EQ(image[467 * 640 + 300], accent);
    // Eleven rows from y = 76 every 30: the cursor on row 20 of 25 shows rows
    // 10 to 20, so its bar is the last one (y = 376, from 370 to 399, from x = 84).
    EXPECT_EQ(image[370 * 640 + 86], bar);
    EXPECT_EQ(image[399 * 640 + 86], bar);
    EXPECT_NE(image[369 * 640 + 86], bar);
    EXPECT_NE(image[100 * 640 + 86], bar);
    // The game behind the panel is darkened by 130 of 255.
    const uint32_t c = 0x10 * (255 - 130) / 255;
    EXPECT_EQ(image[240 * 640 + 10], 0xFF000000u | c << 16 | (0x15 * 125 / 255) << 8 | (0x1C * 125 / 255));

    // With the cursor on row 5 nothing scrolls: its bar is at y = 226 - 6.
    f.tree->selection = 5;
    std::fill(image.begin(), image.end(), 0xFF10151Cu);
    settings_tree_draw_text(f.tree, image.data(), 640, 480, 640 * 4);
    EXPECT_EQ(image[220 * 640 + 86], bar);
}

// The footer's hint is wider than the panel at 640 x 480 (38 characters at
// D = 2): it wraps onto a second line instead of being cut.
TEST(MenuText, FooterHintWrapsOntoASecondLine) {
    Fixture f(3);
    settings_tree_open_section(f.tree, "Disc");
    std::vector<uint32_t> image(640 * 480, 0xFF000000u);
    settings_tree_draw_text(f.tree, image.data(), 640, 480, 640 * 4);
    const uint32_t dim = argb(f.theme.text_dim);
    // Each line drawn alone at the footer's place: left = 76 + 16, lines at 480 - 62 and 480 - 44.
    auto matches = [&](const char* text, int y) {
        std::vector<uint32_t> alone(640 * 480, 0);
        draw_glyph_text(alone.data(), 640, 480, 640 * 4, 92, y, 2, dim, text, 548);
        int lit = 0;
        for (size_t i = 0; i < alone.size(); i++)
            if (alone[i] != 0) {
                if (image[i] != dim) return false;
                lit++;
            }
        return lit > 0;
    };
    EXPECT_TRUE(matches("UP/DOWN SELECT  LEFT/RIGHT CHANGE", 418));
    EXPECT_TRUE(matches("ENTER ACCEPT", 436));
    // Nothing dim right of the first line's end on its band: the line was broken, not cut.
    for (int y = 418; y < 432; y++)
        for (int x = 92 + 33 * 12; x < 548; x++) ASSERT_NE(image[y * 640 + x], dim) << x << "," << y;
}

// A stride wider than the rows: the padding and every pixel outside the
// image stay untouched, and every pixel inside is opaque.
TEST(MenuText, StrideHonouredAndNothingOutside) {
    Fixture f(3);
    settings_tree_open_section(f.tree, "Disc");
    settings_tree_set_toast(f.tree, "A toast that is far too long for this small image");
    settings_tree_set_notice(f.tree, "Notice", "one\ntwo");
    for (const auto& size : {std::pair{200, 150}, std::pair{37, 21}, std::pair{640, 480}}) {
        const int w = size.first, h = size.second, stride_px = w + 7;
        const uint32_t guard = 0x12345678u;
        std::vector<uint32_t> buf(static_cast<size_t>(stride_px) * (h + 2), guard);
        uint32_t* image = buf.data() + stride_px;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) image[y * stride_px + x] = 0x00000000u;
        settings_tree_draw_text(f.tree, image, w, h, stride_px * 4);
        for (int y = -1; y <= h; y++)
            for (int x = 0; x < stride_px; x++) {
                const uint32_t p = image[y * stride_px + x];
                if (y < 0 || y >= h || x >= w)
                    ASSERT_EQ(p, guard) << w << "x" << h << " at " << x << "," << y;
                else
                    ASSERT_EQ(p >> 24, 0xFFu) << w << "x" << h << " at " << x << "," << y;
            }
    }
    // A stride shorter than a row draws nothing.
    std::vector<uint32_t> small(64 * 48, 0);
    settings_tree_draw_text(f.tree, small.data(), 64, 48, 64 * 4 - 1);
    EXPECT_EQ(small[24 * 64 + 32], 0u);
}

TEST(MenuText, FontCasesAndUnknownCharacters) {
    auto render = [](const char* text) {
        std::vector<uint32_t> image(40 * 10, 0);
        const int end = draw_glyph_text(image.data(), 40, 10, 40 * 4, 1, 1, 1, 0xFFFFFFFFu, text, 40);
        return std::pair{image, end};
    };
    EXPECT_EQ(render("abz").first, render("ABZ").first);
    EXPECT_EQ(render("{").first, render("?").first);
    EXPECT_EQ(render("\x01").first, render("?").first);
    EXPECT_EQ(render("A\xC3\xA9" "B").first, render("AB").first);  // bytes of 128 and above take no room
    EXPECT_NE(render("A").first, render("B").first);
    EXPECT_EQ(render(" ").first, render("").first);
    // The advance is 6; a glyph that would pass the right limit is not drawn.
    EXPECT_EQ(render("AB").second, 13);
    EXPECT_EQ(render("ABCDEFGHIJ").second, 1 + 6 * 6);
}

TEST(MenuText, NoticeShowsEightLinesAtMost) {
    Fixture f(1);
    settings_tree_set_notice(f.tree, nullptr, "1\n2\n3\n4\n5\n6\n7\n8\n9");
    std::vector<uint32_t> image(640 * 480, 0);
    // Drawn while the tree is closed; b = 2 gives a box from y = 8, 78 units
    // high (8 lines), outlined 1 pixel thick.
    settings_tree_draw_text(f.tree, image.data(), 640, 480, 640 * 4);
    const uint32_t accent = argb(f.theme.accent_alt);
    EXPECT_EQ(image[8 * 640 + 320], accent);
    EXPECT_EQ(image[(8 + 156 - 1) * 640 + 320], accent);
    EXPECT_NE(image[(8 + 156) * 640 + 320], accent);
    EXPECT_EQ(image[300 * 640 + 320], 0u);  // nothing else drawn
}

TEST(MenuText, ThemeChoiceBySystemId) {
    const struct {
        const char* id;
        const char* theme;
    } cases[] = {{"PSX", "psx"}, {"ps", "psx"}, {"ps2", "psx"}, {"psp", "psx"}, {"cdi", "cdi"}, {"cdi2", "default"},
                 {"gbx", "gb"},  {"genesis", "gen"}, {"N64", "n64"}, {"pce", "default"}, {"snes", "default"},
                 {"", "default"}, {nullptr, "default"}};
    for (const auto& c : cases) EXPECT_STREQ(launcher_theme_name(c.id), c.theme) << (c.id ? c.id : "null");
    LauncherTheme t{};
    launcher_theme_for_system(&t, "snes");
    EXPECT_EQ(t.scanlines, 1);
    launcher_theme_for_system(&t, "psx");
    EXPECT_EQ(t.scanlines, 0);
    EXPECT_FLOAT_EQ(t.accent_alt.b, 1.0f);
}

}  // namespace

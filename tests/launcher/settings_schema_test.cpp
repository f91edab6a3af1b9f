// The in-game settings catalogue: which items a request's bits create and in
// what order, the view-mode choices, the limits' defaults and the confirm
// texts of the two dangerous actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/shell/settings_schema.h"

namespace {

// Builds settings trees from requests and compares the resulting items, sections, limits and
// confirm texts with fixed expectations. The helpers read the finished tree's item array, one
// listing the ids in order and one looking an item up by id. A pair of callbacks over a single
// stored integer lets one test step a value through the tree and see what is written back. Each
// tree that gets built is destroyed by the test that asked for it.
std::vector<std::string> ids(const SettingsTree* t) {
    std::vector<std::string> out;
    for (size_t i = 0; i < t->config.item_count; i++) out.push_back(t->config.items[i].id);
    return out;
}

// Compares the text of the ids, not their addresses, and gives null when no item matches.
const SettingsItem* find(const SettingsTree* t, const std::string& id) {
    for (size_t i = 0; i < t->config.item_count; i++)
        if (id == t->config.items[i].id) return &t->config.items[i];
    return nullptr;
}

// One value stands behind whatever item is asked for, which is enough while a test steps a single
// row. It outlives a test, so it is set before use.
int stored = 0;
int get_stored(void*, const SettingsItem*, int* v) {
    *v = stored;
    return 1;
}
int set_stored(void*, const SettingsItem*, int v, int) {
    stored = v;
    return 1;
}

TEST(SettingsSchema, CatalogueOrderExtrasAndSections) {
    const SettingsItem extras[] = {
        {"graphics.renderer", "Graphics", "Renderer", nullptr, kSettingsChoice, 0, 1, 1, nullptr, 0, nullptr},
        {"graphics.vsync", "Graphics", "VSync", nullptr, kSettingsChoice, 0, 2, 1, nullptr, 0, nullptr},
        {"media.disc", "Disc", "Selected disc", nullptr, kSettingsInteger, 1, 2, 1, nullptr, 0, nullptr},
        {"media.insert", "Disc", "Insert disc and resume", nullptr, kSettingsAction, 0, 0, 0, nullptr, 0, nullptr},
    };
    SettingsSchemaRequest r{};
    r.tree.title = "Game menu";
    // Five bits are set and five catalogue items come out; the four extras follow them in the
    // order given.
    r.flags = 0x161001;
    r.extra_items = extras;
    r.extra_count = 4;
    SettingsTree* t = build_ingame_settings_schema(&r);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ids(t), (std::vector<std::string>{"display.fullscreen", "system.resume", "system.pause_in_menu",
                                                "system.return_to_launcher", "system.quit", "graphics.renderer",
                                                "graphics.vsync", "media.disc", "media.insert"}));
    ASSERT_EQ(t->section_count, 4u);
    // Sections appear in the order in which the items first name them.
    const char* sections[] = {"Display", "System", "Graphics", "Disc"};
    for (size_t i = 0; i < 4; i++) EXPECT_STREQ(t->sections[i], sections[i]);
    // The dangerous actions ask twice, with their own texts.
    ASSERT_NE(t->confirm_texts, nullptr);
    // The texts run parallel to the items: index 3 is system.return_to_launcher and 4 is
    // system.quit. Index 1, system.resume, has no text and so asks nothing.
    EXPECT_STREQ(t->confirm_texts[3], "Press again for the launcher");
    EXPECT_STREQ(t->confirm_texts[4], "Press again to quit");
    EXPECT_EQ(t->confirm_texts[1], nullptr);
    EXPECT_STREQ(find(t, "display.fullscreen")->choices[2], "Exclusive");
    settings_tree_destroy(t);
}

TEST(SettingsSchema, ViewModesAndLimits) {
    SettingsSchemaRequest r{};
    r.tree.get = get_stored;
    r.tree.set = set_stored;
    r.flags = kSchemaViewMode | kSchemaWindowScale | kSchemaStateSlot | kSchemaResolutionScale | kSchemaMenuLook;
    r.view_modes = 4;
    // Limits of 0 and -3 give way to the defaults, 8 and 10, while the 4 further down is kept.
    r.window_scale_max = 0;
    r.state_slot_max = -3;
    r.resolution_scale_max = 4;
    SettingsTree* t = build_ingame_settings_schema(&r);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->config.item_count, 6u);
    const SettingsItem* view = find(t, "display.view_mode");
    ASSERT_EQ(view->choice_count, 2u);
    EXPECT_STREQ(view->choices[0], "Native");
    EXPECT_STREQ(view->choices[1], "Adaptive");
    // Position and value differ here: the second choice stores 2, not 1. The stepping below relies
    // on it.
    EXPECT_EQ(view->choice_values[1], 2);
    EXPECT_EQ(find(t, "display.window_scale")->max, 8);
    EXPECT_EQ(find(t, "system.state_slot")->max, 10);
    EXPECT_EQ(find(t, "system.state_slot")->min, 1);
    EXPECT_EQ(find(t, "graphics.resolution_scale")->max, 4);
    EXPECT_EQ(find(t, "display.menu_opacity")->step, 10);
    // Stepping right through the view modes: 0 -> 2 -> 0.
    settings_tree_open_section(t, "Display");
    // Navigation acts on the selected row, so the next check makes sure that row 1 is the view
    // mode before anything is stepped.
    t->selection = 1;
    ASSERT_EQ(settings_tree_row_at(t, 1, nullptr, 0), view);
    stored = 0;
    settings_tree_navigate(t, kSettingsNavRight, 1, 0);
    EXPECT_EQ(stored, 2);
    settings_tree_navigate(t, kSettingsNavRight, 1, 0);
    EXPECT_EQ(stored, 0);
    settings_tree_destroy(t);
}

TEST(SettingsSchema, EmptyRequestsBuildNothing) {
    EXPECT_EQ(build_ingame_settings_schema(nullptr), nullptr);
    SettingsSchemaRequest r{};
    EXPECT_EQ(build_ingame_settings_schema(&r), nullptr);
    // The ull suffix matters: an int is too narrow for a shift by 40.
    r.flags = 1ull << 40;  // a bit without a catalogue entry
    EXPECT_EQ(build_ingame_settings_schema(&r), nullptr);
}

}  // namespace

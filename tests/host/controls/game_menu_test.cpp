// The runtime's game menu of a multi-disc set, driven as the host frame
// drives it: navigation buttons through the settings tree, the picture the
// text renderer draws, and the disc switch with its logged result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdrom/drive/drive.h"
#include "common/test_util.h"
#include "host/session/disc_switch.h"
#include "host/controls/game_menu.h"
#include "launcher/shell/settings_tree.h"

namespace {

struct DiscSet {
    kxtest::TempDir dir;
    std::string one, two;
    // Two tiny flat images; `broken` leaves the second one missing.
    explicit DiscSet(bool broken) {
        one = (dir / "set-disc1.iso").string();
        two = (dir / "set-disc2.iso").string();
        const std::vector<uint8_t> blank(2048 * 32, 0);
        kxtest::write_file(one, blank);
        if (!broken) kxtest::write_file(two, blank);
        const char* paths[] = {one.c_str(), two.c_str()};
        cdrom_set_disc_list(paths, 2, 1);
        game_menu_register();
    }
    ~DiscSet() {
        game_menu_close();
        cdrom_set_disc_list(nullptr, 0, 0);
        game_menu_register();
    }
};

// Opens the menu, enters its "Disc" section, picks disc 2 and accepts
// "Insert disc and resume".
void choose_disc_two_and_insert() {
    ASSERT_EQ(game_menu_open(), 1);
    game_menu_input(kSettingsNavAccept, 0);
    game_menu_input(kSettingsNavRight, 0);
    EXPECT_EQ(game_menu_selected(), 2);
    game_menu_input(kSettingsNavRight, 0);  // there is no disc 3
    EXPECT_EQ(game_menu_selected(), 2);
    game_menu_input(kSettingsNavDown, 0);
    game_menu_input(kSettingsNavAccept, 0);
}

const DiscSwitchLogEntry& last_switch() {
    const DiscSwitchLogEntry* ring = nullptr;
    const uint64_t count = disc_switch_log(&ring);
    return ring[(count - 1) % 32];
}

TEST(GameMenu, SwitchesDiscsOfAMultiDiscSet) {
    DiscSet set(false);
    ASSERT_NE(game_menu_object(), nullptr);
    ASSERT_EQ(game_menu_open(), 1);
    EXPECT_TRUE(game_menu_is_open());
    EXPECT_STREQ(game_menu_status_text(), "Mounted: Disc 1");
    EXPECT_EQ(game_menu_selected(), 1);

    // The picture: the 640 x 480 backdrop with the panel's frame at x = 76.
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(game_menu_image(&pixels, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_NE(pixels[100 * 640 + 76], pixels[100 * 640 + 70]);
    EXPECT_EQ(pixels[100 * 640 + 76], pixels[100 * 640 + 77]);
    game_menu_close();

    const uint64_t before = disc_switch_log(nullptr);
    choose_disc_two_and_insert();
    ASSERT_EQ(disc_switch_log(nullptr), before + 1);
    const DiscSwitchLogEntry& e = last_switch();
    EXPECT_EQ(e.origin, kDiscSourceMenu);
    EXPECT_EQ(e.requested, 2);
    EXPECT_EQ(e.from, 1);
    EXPECT_EQ(e.to, 2);
    EXPECT_EQ(e.result, kDiscSwitchOk);
    EXPECT_EQ(disc_current_multi(), 2);
    EXPECT_FALSE(game_menu_is_open());
    EXPECT_EQ(game_menu_image(&pixels, &w, &h), 0);

    // Opened again, it reports the disc now in the drive.
    ASSERT_EQ(game_menu_open(), 1);
    EXPECT_STREQ(game_menu_status_text(), "Mounted: Disc 2");
}

TEST(GameMenu, BrokenDiscImageShowsAToast) {
    DiscSet set(true);
    choose_disc_two_and_insert();
    const DiscSwitchLogEntry& e = last_switch();
    EXPECT_EQ(e.requested, 2);
    EXPECT_EQ(e.result, kDiscSwitchOpenFailed);
    // The menu stays open with the reason (the toast keeps 47 characters).
    EXPECT_TRUE(game_menu_is_open());
    EXPECT_STREQ(game_menu_status_text(), "No disc inserted");
    const SettingsTree* tree = game_menu_object();
    EXPECT_STREQ(tree->toast, std::string("Could not open that disc. Check its image files and try again.")
                                  .substr(0, kSettingsToastSize - 1)
                                  .c_str());
    EXPECT_EQ(tree->toast_frames, kSettingsToastFrames);
    // Closing clears it.
    game_menu_close();
    EXPECT_EQ(tree->toast_frames, 0u);
}

TEST(GameMenu, SingleDiscSessionsHaveNoMenu) {
    cdrom_set_disc_list(nullptr, 0, 0);
    game_menu_register();
    EXPECT_EQ(game_menu_object(), nullptr);
    EXPECT_EQ(game_menu_open(), 0);
}

}  // namespace

// Players, input sources, accessories and the binding capture.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"

namespace {

// The model keeps a pointer to host, so host is declared first and destroyed last. Tests can
// change p.host after construction and the model sees the new values.
struct Players {
    LauncherHostConfig host{};
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit Players(const char* system = "PLAYSTATION") {
        host.system_name = system;
        host.skip_cfg_files = 1;
        host.pad_types_enabled = 1;
        host.pad_type_selectable = 1;
        host.mouse_available = 1;
        launcher_model_init(m.get(), nullptr, &host, nullptr);
    }
};

}  // namespace

TEST(PlayerSources, GamepadKeyboardAndLabels) {
    Players p("SUPER NINTENDO");  // a profile without a pad-type list
    LauncherModel* m = p.m.get();
    // With no name given, the player gets the generic name "Gamepad" and an empty device text.
    model_set_player_source(m, 3, 2, 1, nullptr, nullptr);
    EXPECT_STREQ(m->gamepad_names[3], "Gamepad");
    EXPECT_EQ(m->settings.player_gamepad[3], 2);
    EXPECT_STREQ(m->settings.player_device[3], "");
    EXPECT_EQ(m->settings.pad_type[3], 1);
    // A generic name gives way to the device text in the label, so that pads can be told apart.
    model_set_player_source(m, 3, 2, 1, "Gamepad", "Pad 0xdead");
    EXPECT_STREQ(player_source_label(m, 3), "Pad 0xdead");
    model_set_player_source(m, 3, 9, 0, nullptr, nullptr);  // clamped to 2
    EXPECT_EQ(m->settings.player_source[3], 2);

    // Choosing keyboard and mouse also moves the first player's pad type to 2.
    set_keyboard_mouse(m, 1);
    EXPECT_STREQ(player_source_label(m, 0), "Keyboard + Mouse");
    EXPECT_EQ(m->settings.pad_type[0], 2);
    model_set_player_source(m, 1, 1, 0, nullptr, nullptr);
    // Even with the flag set, the second player's label stays plain "Keyboard"; the mouse is named
    // only for the first player.
    m->settings.keyboard_mouse = 1;
    EXPECT_STREQ(player_source_label(m, 1), "Keyboard");
    EXPECT_STREQ(player_source_label(m, 5), "None");
    m->settings.player_source[6] = -4;
    // The stored -4 stands for a damaged value: the cycle has to bring it back to a valid source
    // instead of stepping on from it.
    cycle_player_source(m, 6);
    EXPECT_GE(m->settings.player_source[6], 0);  // never a negative source

    // Pad types: index 5 writes player 2's entry; a keyboard player keeps 2.
    m->settings.player_source[1] = 2;
    m->settings.pad_type[1] = m->settings.pad_type[5] = 2;
    set_pad_type(m, 5, 1);
    EXPECT_EQ(m->settings.pad_type[1], 1);
    EXPECT_EQ(m->settings.pad_type[5], 2);
    m->settings.player_source[1] = 1;
    set_pad_type(m, 1, 1);
    EXPECT_EQ(m->settings.pad_type[1], 1);  // refused: unchanged
}

TEST(PlayerSources, MouseGyroAndDeadzones) {
    Players p;
    LauncherModel* m = p.m.get();
    // The setter returns the value it kept, held between 0.01 and 0.5.
    EXPECT_FLOAT_EQ(set_mouse_sensitivity(m, 0), 0.01f);
    EXPECT_FLOAT_EQ(set_mouse_sensitivity(m, 2), 0.5f);
    set_gyro_sensitivity(m, 9);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0);  // gated
    // The gate is read from the host at the time of the call, so the same request for 9 now gets
    // through and stops at the upper bound of 4.
    p.host.gyro_available = 1;
    m->host = &p.host;
    set_gyro_sensitivity(m, 9);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4);
    // Every negative button is meant to collapse into -1; here -7 does.
    set_mouse_button(m, 1, -7);
    EXPECT_EQ(m->settings.mouse_buttons[1], -1);
    set_mouse_button(m, 3, 5);  // ignored
    // Both arguments are out of range: player 12 is held to the last entry, 7, and the value stops
    // at 100.
    EXPECT_EQ(adjust_player_deadzone(m, 12, 150), 100);
    EXPECT_EQ(m->settings.stick_deadzone[7], 100);
    // Each invert toggle flips its own axis and leaves the other alone.
    const int32_t x0 = m->settings.mouse_invert_x, y0 = m->settings.mouse_invert_y;
    toggle_mouse_invert_x(m);
    toggle_mouse_invert_y(m);
    EXPECT_EQ(m->settings.mouse_invert_x, x0 == 0 ? 1 : 0);
    EXPECT_EQ(m->settings.mouse_invert_y, y0 == 0 ? 1 : 0);
    // A second toggle must bring y back to where it started while x keeps its flipped value.
    toggle_mouse_invert_y(m);
    EXPECT_EQ(m->settings.mouse_invert_x, x0 == 0 ? 1 : 0);
    EXPECT_EQ(m->settings.mouse_invert_y, y0);
}

TEST(PlayerAccessories, InsertRemoveAndQuery) {
    Players p("SUPER NINTENDO");
    p.host.accessory_slots = 2;
    // The first record byte tells whether a save path arrived, 2 with one and 1 with null. The
    // return value marks the cart as valid, and only bad.gb fails.
    p.host.query_accessory = [](const char* cart, const char* save, uint8_t* record) {
        record[0] = save ? 2 : 1;
        return std::strcmp(cart, "bad.gb") != 0 ? 1 : 0;
    };
    LauncherModel* m = p.m.get();
    EXPECT_FALSE(accessory_inserted(m, 0));
    accessory_set_cart(m, 0, "pak.gb");
    EXPECT_TRUE(accessory_inserted(m, 0));
    EXPECT_TRUE(m->accessory_valid[0]);
    EXPECT_EQ(m->accessory_info[0][0], 1);
    // Setting the save queries the cart again, which is why the record byte moves from 1 to 2.
    accessory_set_save(m, 0, "pak.sav");
    EXPECT_EQ(m->accessory_info[0][0], 2);
    player_accessory_set(m, 0);
    EXPECT_FALSE(accessory_inserted(m, 0));  // -1 though the path stays
    EXPECT_STREQ(m->settings.accessory_cart_path[0], "pak.gb");
    accessory_set_cart(m, 1, "bad.gb");
    EXPECT_FALSE(m->accessory_valid[1]);
    accessory_set_cart(m, 2, "pak.gb");  // beyond the local players
    EXPECT_STREQ(m->settings.accessory_cart_path[2], "");
    // Removing the cart puts the state back to 0, whereas switching the accessory off above left
    // it at -1 with the path kept.
    accessory_remove_cart(m, 0);
    EXPECT_EQ(m->settings.pak_state[0], 0);
    EXPECT_FALSE(accessory_inserted(m, 0));
}

TEST(BindingCapture, KeysPadsAndShortcuts) {
    Players p;
    p.host.hotkey_count = 4;
    p.host.chord_shortcut = 2;
    LauncherModel* m = p.m.get();
    // The profile has 24 buttons, so 24 is one past the end and starts nothing, while 23 is the
    // last valid index.
    binding_capture_begin_key(m, 24);
    EXPECT_FALSE(m->capture.capture_active);
    binding_capture_begin_key(m, 23);
    EXPECT_TRUE(m->capture.capture_active);
    EXPECT_STREQ(m->profile->buttons[m->capture.capture_index].label, "R-Stick Right");
    binding_capture_set_key(m, 42);
    EXPECT_EQ(m->settings.key_bindings[0][23], 42);
    binding_capture_apply(m, 7);  // a keyboard capture takes no pad code
    EXPECT_EQ(m->settings.pad_bindings[0][23], 0);
    // The 99 is not taken as a button index: a capture is already live, so it stays on button 23
    // and only changes device.
    binding_capture_begin_pad(m, 99);  // switches the live capture to the pad
    binding_capture_apply(m, 7);
    EXPECT_EQ(m->settings.pad_bindings[0][23], 7);

    // This captures shortcut 1 on the pad, so the code applied below goes to hotkey_pads and not
    // to a player's bindings.
    binding_capture_begin(m, 1, 1);
    // Button 3 gives 4 on its own and 1008 when the second argument is 1. Button 40 is out of
    // range and gives 0, the same value an unbound entry holds.
    EXPECT_EQ(binding_capture_pad_code(m, 1, 3), 1008);
    EXPECT_EQ(binding_capture_pad_code(m, 0, 3), 4);
    EXPECT_EQ(binding_capture_pad_code(m, 1, 40), 0);
    binding_capture_apply(m, 1008);
    EXPECT_EQ(m->settings.hotkey_pads[1], 1008);
    binding_capture_begin(m, 4, 0);  // beyond hotkey_count: the old capture stays
    EXPECT_EQ(m->capture.capture_index, 1);
    binding_capture_cancel(m);
    EXPECT_FALSE(m->capture.capture_active);

    keymap_capture_begin(m, 11);
    EXPECT_TRUE(m->capture.keymap_capture_active);
    // Only one capture may be live, so starting a shortcut capture ends the keymap capture.
    binding_capture_begin_hotkey(m, 19);
    EXPECT_FALSE(m->capture.keymap_capture_active);
    EXPECT_TRUE(m->capture.hotkey_capture_active);
    // Index 20 is one past the last shortcut and leaves the running capture on 19.
    binding_capture_begin_hotkey(m, 20);
    EXPECT_EQ(m->capture.hotkey_capture_index, 19);
}

TEST(BindingCapture, MapAllBindingsVisitsEveryButtonInOrder) {
    Players p;
    LauncherModel* m = p.m.get();
    binding_capture_begin_sequence(m);
    std::vector<std::string> order;
    // The poll is the only call in this loop that can move the capture, so it has to advance the
    // sequence and also end it, or the loop would not finish.
    while (m->capture.capture_active) {
        // The label is taken through capture_index because the walk does not follow the table:
        // button 23 is "R-Stick Right", yet the last one visited is "R3".
        order.push_back(m->profile->buttons[m->capture.capture_index].label);
        EXPECT_FALSE(m->capture.capture_pad);  // a keyboard player
        binding_capture_poll_pad(m);
    }
    ASSERT_EQ(order.size(), 24u);
    EXPECT_EQ(order.front(), "Up");
    EXPECT_EQ(order[4], "L-Stick Up");
    EXPECT_EQ(order[8], "Cross");
    EXPECT_EQ(order.back(), "R3");
    EXPECT_FALSE(m->capture.capture_sequence);
    EXPECT_EQ(m->capture.capture_sequence_step, 0);

    // With a gamepad as source, the same sequence captures pad codes instead of keys.
    model_set_player_source(m, 0, 2, 5, "Pad", "usb pad");
    binding_capture_begin_sequence(m);
    EXPECT_TRUE(m->capture.capture_pad);
    binding_capture_poll_pad(m);
    // After a step the capture waits for a release, so a button still held down is not taken for
    // the next binding as well.
    EXPECT_TRUE(m->capture.capture_wait_release);
    EXPECT_EQ(m->capture.capture_index, 1);
}

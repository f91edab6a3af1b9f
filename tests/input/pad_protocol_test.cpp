// The controller protocol as guest code sees it through the port.
#include <gtest/gtest.h>

#include "input/sio.h"
#include "sio_fixture.h"

using namespace siotest;

namespace {

using Bytes = std::vector<uint8_t>;

// Each test starts from a reset port with a controller in port 1, which the pad functions call
// port 0. transfer() returns one reply per byte exchanged, with its ack flag. The replies stop at
// the first byte that gets no ack, so a refused command shows up as a reply shorter than the
// request.
class PadProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        pad_set_connected(0, true);
    }
};

TEST_F(PadProtocol, DigitalPollAnswersIdAndButtonsLastWithoutAck) {
    // Buttons are active low: 0xBFF7 has bits 14 and 3 clear. The reply carries the low byte
    // first, so 0xF7 comes before 0xBF.
    pad_set_buttons(0, 0xBFF7);   // Start and Cross held
    const auto r = transfer({0x01, 0x42, 0x00, 0x00, 0x00});
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(bytes_of(r), (Bytes{0xFF, 0x41, 0x5A, 0xF7, 0xBF}));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(r[i].ack) << i;
    // The missing ack on the last byte tells the guest that the reply is complete.
    EXPECT_FALSE(r[4].ack);
}

TEST_F(PadProtocol, NothingAnswersOnPort2OrWithoutAController) {
    // The lone 0xFF is what the guest reads when nothing drives the line. Without an ack the
    // command byte is not sent.
    EXPECT_EQ(bytes_of(transfer({0x01, 0x42}, kSelectPort2)), (Bytes{0xFF}));
    pad_set_connected(0, false);
    const auto r = transfer({0x01, 0x42});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].ack);
}

TEST_F(PadProtocol, ConfigModeSetsAnalogLocksAndLeaves) {
    // Four different values expose the order on the wire: the reply sends the third and fourth
    // first (0x30, 0x40), then the first two (0x10, 0x20).
    pad_set_axes(0, 0x10, 0x20, 0x30, 0x40);
    // Enter configuration: the reply is built as for a poll (digital, 4 bytes).
    EXPECT_EQ(bytes_of(transfer({0x01, 0x43, 0x00, 0x01, 0x00})), (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    EXPECT_EQ(pad_config_mode(0), 1);
    // In config mode even a digital pad polls 8 bytes with ID 0xF3.
    EXPECT_EQ(bytes_of(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0x30, 0x40, 0x10, 0x20}));
    EXPECT_EQ(bytes_of(transfer({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}));
    // Set analog and lock it.
    transfer({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    // In the command above, 0x01 chose analog and 0x03 locked the choice.
    EXPECT_EQ(pad_type(0), 1);
    EXPECT_EQ(pad_mode_locked(0), 1);
    // Get status reports the analog LED in its third byte.
    EXPECT_EQ(bytes_of(transfer({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00}));
    // The fourth request byte selects which constants come back: 0 here, 1 in the next transfer.
    EXPECT_EQ(bytes_of(transfer({0x01, 0x46, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}));
    EXPECT_EQ(bytes_of(transfer({0x01, 0x46, 0x00, 0x01, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}));
    // The leaving command is still answered as config mode, with ID 0xF3 and zeros. The mode
    // changes for the transfer after it.
    EXPECT_EQ(bytes_of(transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pad_config_mode(0), 0);
    EXPECT_EQ(bytes_of(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x30, 0x40, 0x10, 0x20}));
    // Outside config mode the config commands are refused.
    const auto refused = transfer({0x01, 0x45});
    EXPECT_EQ(bytes_of(refused), (Bytes{0xFF, 0xFF}));
    EXPECT_FALSE(refused[1].ack);
    // A host kind request waits for the lock, except to the NeGcon.
    pad_request_type(0, 0);
    // A request is only noted when made; a transfer is what applies it. Here the lock holds it
    // back, so the pad stays analog.
    transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(pad_type(0), 1);
    pad_request_type(0, 3);
    transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(pad_type(0), 3);
}

TEST_F(PadProtocol, JogconPreferenceAndModeLockDelaysHostToggle) {
    // Selecting JogCon once makes it the preferred analog kind. The guest's "set analog" command
    // then yields type 2 instead of 1, even though the pad was digital when it arrived.
    pad_set_type(0, 2, 128, 128, 128, 128);
    pad_set_type(0, 0, 128, 128, 128, 128);   // preference stays JogCon
    transfer({0x01, 0x43, 0x00, 0x01, 0x00});
    transfer({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(pad_type(0), 2);
    const auto jog = bytes_of(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(jog.size(), 9u);
    // The low digit of the ID counts 16-bit units after the three header bytes: 0xE3 gives 3 + 3 *
    // 2 = 9 bytes, as 0x41 gives 3 + 2 = 5.
    EXPECT_EQ(jog[1], 0xE3);
}

TEST_F(PadProtocol, RumbleMapRoutesPollBytesToTheMotors) {
    pad_set_analog_state(0, 1, 128, 128, 128, 128);
    transfer({0x01, 0x43, 0x00, 0x01, 0x00, 0, 0, 0, 0});
    // Command 0x4D is accepted in config mode, hence the enter and leave around it. The map sends
    // the first poll data byte to the small motor (0x00) and the second to the large one (0x01);
    // 0xFF leaves a position unused.
    transfer({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    transfer({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    transfer({0x01, 0x42, 0x00, 0x7F, 0xC0, 0, 0, 0, 0});
    uint8_t small = 0, large = 0;
    pad_rumble_values(0, &small, &large);
    EXPECT_EQ(small, 0x7F);
    EXPECT_EQ(large, 0xC0);
    pad_set_connected(0, false);
    pad_rumble_values(0, &small, &large);
    // The bytes are added as int, so the sum cannot wrap to zero: it is 0 only if both motors are
    // off.
    EXPECT_EQ(small + large, 0);
}

TEST_F(PadProtocol, NegconRefusesEverythingButPoll) {
    // The first axis, 100, becomes the first analog byte of the poll; pad_set_negcon supplies the
    // other three.
    pad_set_type(0, 3, 100, 128, 128, 128);
    pad_set_negcon(0, 1, 2, 3);
    EXPECT_EQ(bytes_of(transfer({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0x23, 0x5A, 0xFF, 0xFF, 100, 1, 2, 3}));
    const auto r = transfer({0x01, 0x43, 0x00, 0x01});
    EXPECT_EQ(bytes_of(r), (Bytes{0xFF, 0x23}));
    EXPECT_FALSE(r[1].ack);
    EXPECT_EQ(pad_config_mode(0), 0);
}

TEST_F(PadProtocol, AnalogForbiddenDigitalPadAnswersConfigWithItsId) {
    pad_set_analog_allowed(0, false);
    // The same command opened config mode for a digital pad earlier. With analog forbidden it gets
    // the ID and no ack, so the exchange ends after two bytes.
    const auto r = transfer({0x01, 0x43, 0x00});
    EXPECT_EQ(bytes_of(r), (Bytes{0xFF, 0x41}));
    EXPECT_FALSE(r[1].ack);
}

TEST_F(PadProtocol, HostToggleTwiceBeforeATransferCancels) {
    // The 1 means that the request was taken, not that the pad is now analog. The second toggle
    // undoes the pending first one, and the transfer finds nothing to change.
    EXPECT_EQ(pad_toggle_analog(0), 1);
    EXPECT_EQ(pad_toggle_analog(0), 1);
    transfer({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(pad_type(0), 0);
    EXPECT_EQ(pad_toggle_analog(0), 1);
    transfer({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(pad_type(0), 1);
}

TEST_F(PadProtocol, OtherPortsAreIgnoredByEverySetter) {
    // All the values differ from the idle state, so a write that landed on port 0 by mistake would
    // show in the checks below.
    pad_set_buttons(1, 0x0000);
    pad_set_axes(1, 0, 0, 0, 0);
    pad_set_type(1, 1, 0, 0, 0, 0);
    EXPECT_EQ(pad_buttons(0), 0xFFFF);
    EXPECT_EQ(pad_buttons(1), 0xFFFF);
    uint8_t axes[4];
    pad_axes(1, axes);
    EXPECT_EQ(axes[0], 0x80);
    pad_axes(0, axes);
    EXPECT_EQ(axes[0], 0x80);
    EXPECT_EQ(pad_type(0), 0);
}

TEST_F(PadProtocol, PressCountsCompareWithThePreviousCall) {
    // Bit 0 goes down, up and down again: two changes from released to pressed. The report is
    // active low, but pressed_mask is active high, so the held button reads as 1.
    pad_set_buttons(0, 0xFFFE);
    pad_set_buttons(0, 0xFFFF);
    pad_set_buttons(0, 0xFFFE);
    PadPressCounters c{};
    ASSERT_EQ(pad_press_counters(0, &c), 1);
    EXPECT_EQ(c.press_counts[0], 2u);
    EXPECT_EQ(c.pressed_mask, 1u);
}

}  // namespace

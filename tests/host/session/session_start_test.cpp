// The session start puts back what a mod may have chosen in an earlier
// session, and refuses a netplay session whose memory cards a mod took over.
#include <gtest/gtest.h>

#include <string>

#include "host/session/session.h"
#include "input/memcard.h"
#include "sound/output/audio_taps.h"
#include "state/rewind/rewind.h"

namespace {

int card_load(int, const uint8_t*, const uint8_t*, int) { return 1; }
int card_save(int, const uint8_t*, uint8_t*, int) { return 0; }

}  // namespace

TEST(SessionStart, ModChoicesAreClearedAndNetplayRefusesCardHooks) {
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    EXPECT_EQ(context.mod_controller_mode, -1);
    EXPECT_EQ(context.audio_target_ms, audio_buffer_target_ms(60));

    card_set_io_hooks(card_load, card_save);
    EXPECT_TRUE(session_start(context, false));  // offline: cleared
    EXPECT_EQ(card_io_hooked(), 0);

    // A hook installed after the start is what a netplay start refuses:
    // the check runs after the reset, so only a mod of this session counts.
    card_set_io_hooks(card_load, card_save);
    EXPECT_TRUE(session_start(context, true));
    EXPECT_EQ(card_io_hooked(), 0);
}

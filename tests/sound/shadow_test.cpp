// The audio shadow: its switch, taking over a steady voice after a good
// window, keeping out of CD/XA audio and silence, and degrading to the canon
// mix when the two mixes stop agreeing (noise the shadow does not model).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound/spu/audio_shadow.h"
#include "spu_fixture.h"

using namespace spu_test;

namespace {

constexpr uint32_t kWindowSamples = 1024 * 64;

class Shadow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PSX_AUDIO_SHADOW", "1", 1);
        spu_set_float_shadow(false);
        reset();
    }
    void TearDown() override {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_set_float_shadow(false);
        reset();
    }
};

SpuShadowStatus status() {
    SpuShadowStatus s;
    spu_shadow_status(&s);
    return s;
}

// Voice 0 loops a sine.
void steady_voice() {
    upload(0x1000, sine_block(0x07));
    reg_w(0x1AA, 0xC000);
    reg_w(0x180, 0x3FFF);
    reg_w(0x182, 0x3FFF);
    reg_w(voice(0, 0x0), 0x3FFF);
    reg_w(voice(0, 0x2), 0x2000);
    reg_w(voice(0, 0x4), 0x0C00);
    reg_w(voice(0, 0x6), 0x1000 / 8);
    reg_w(voice(0, 0x8), 0x000F);
    reg_w(0x188, 1);
}

void run(uint32_t samples) {
    while (samples > 0) {
        const uint32_t n = samples > 8192 ? 8192 : samples;
        advance(n);
        spu_output_clear();
        samples -= n;
    }
}

TEST_F(Shadow, SwitchFollowsTheEnvironmentFirst) {
    const struct {
        const char* env;
        bool flag, on;
    } cases[] = {{"yes", false, true}, {"0", true, false}, {"Off", false, true}, {"", true, false},
                 {nullptr, true, true}, {nullptr, false, false}};
    for (const auto& c : cases) {
        if (c.env)
            setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        spu_set_float_shadow(c.flag);
        EXPECT_EQ(spu_shadow_enabled(), c.on) << (c.env ? c.env : "unset") << " " << c.flag;
    }
}

TEST_F(Shadow, TakesOverASteadyVoiceAfterAGoodWindow) {
    steady_voice();
    run(kWindowSamples - 4096);
    EXPECT_EQ(status().active, 0);
    run(8192);
    EXPECT_EQ(status().active, 1);
    EXPECT_EQ(status().windows, 1u);
    // The chunk is now the shadow's mix: close to the canon mix but its own.
    advance(256);
    const std::vector<int16_t> shadow_mix = take_output();
    // Muting the SPU silences the shadow's mix too.
    reg_w(0x1AA, 0x8000);
    advance(16);
    for (int16_t x : take_output()) ASSERT_EQ(x, 0);
    setenv("PSX_AUDIO_SHADOW", "0", 1);
    spu_set_float_shadow(false);
    reset();
    steady_voice();
    run(kWindowSamples + 4096);
    advance(256);
    const std::vector<int16_t> canon_mix = take_output();
    ASSERT_EQ(shadow_mix.size(), canon_mix.size());
    EXPECT_NE(shadow_mix, canon_mix);
    // Another interpolation (and a little ahead), the same level.
    double canon_energy = 0, shadow_energy = 0;
    for (size_t i = 0; i < canon_mix.size(); i++) {
        canon_energy += static_cast<double>(canon_mix[i]) * canon_mix[i];
        shadow_energy += static_cast<double>(shadow_mix[i]) * shadow_mix[i];
    }
    EXPECT_GT(canon_energy, 0);
    EXPECT_NEAR(std::sqrt(shadow_energy / canon_energy), 1.0, 0.1);
}

TEST_F(Shadow, SilenceAndCdAudioNeverActivateIt) {
    reg_w(0x1AA, 0xC000);
    run(3 * kWindowSamples);
    EXPECT_EQ(status().active, 0);
    EXPECT_EQ(status().degradations, 0u);

    reset();
    steady_voice();
    reg_w(0x1AA, 0xC001);
    std::vector<int16_t> cd(2 * 20000, 1000);
    for (int k = 0; k < 8; k++) {
        spu_push_cd_audio(cd.data(), 20000);
        run(20000);
    }
    EXPECT_EQ(status().active, 0);
    EXPECT_STREQ(status().reason, "CD/XA input uses the complete canonical mix");
}

TEST_F(Shadow, DegradesWhenTheMixesDisagreeAndWaitsLongerToReturn) {
    steady_voice();
    run(kWindowSamples + 1024);
    ASSERT_EQ(status().active, 1);
    reg_w(0x194, 0x0001);                      // noise on voice 0: the shadow still plays the block
    reg_w(0x1AA, 0xFC00);
    run(3 * kWindowSamples);
    SpuShadowStatus s = status();
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.degradations, 1u);
    EXPECT_EQ(s.required_good, 2u);
    EXPECT_NE(std::string(s.reason).find("level ratio"), std::string::npos) << s.reason;
    reg_w(0x194, 0x0000);
    reg_w(0x1AA, 0xC000);
    // Window by window: the shadow comes back only after two good windows in a row.
    uint32_t streak_before = 0;
    int windows = 0;
    for (; windows < 5 && status().active == 0; windows++) {
        streak_before = status().good_streak;
        run(kWindowSamples);
    }
    EXPECT_EQ(status().active, 1);
    EXPECT_EQ(streak_before, 1u) << "one good window is no longer enough";
    EXPECT_GE(windows, 2);
}

}  // namespace

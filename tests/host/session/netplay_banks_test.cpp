// A title whose trusted netplay profile carries a loading plan draws from
// texture banks every peer holds: its netplay session starts only where the
// OpenGL renderer retains them. Anything else (no netplay, no profile, a
// profile without a loading plan) goes on without asking.
#include <gtest/gtest.h>

#include <string>

#include "host/session/session.h"
#include "render_gl/gl/context/gl_settings.h"
#include "state/plugins/title_profile.h"
#include "tests/render_gl/display_env.h"

namespace {

const char kBanksRefusal[] =
    "kestrelix: this title's netplay profile requires OpenGL retained texture banks; the backend is unavailable\n";

enum class BankProfile { kNone, kLoadingPlan, kSettingsOnly };

void register_bank_profile(BankProfile kind) {
    title_profile_clear();
    static const TitleNetplayProfile loading = {"title.loading", "Loading Title", 1, 1, 0, 0, nullptr, nullptr, 1,
                                                nullptr, nullptr, nullptr, nullptr, "pkg", "feature", "plugin"};
    static const TitleNetplayProfile settings = {"title.settings", "Settings Title", 1, 1, 0, 0, nullptr, nullptr, 0,
                                                 "pkg", "feature", nullptr, nullptr, nullptr, nullptr, nullptr};
    if (kind == BankProfile::kLoadingPlan) {
        ASSERT_TRUE(title_profile_register(&loading));
    } else if (kind == BankProfile::kSettingsOnly) {
        ASSERT_TRUE(title_profile_register(&settings));
    }
}

struct BanksCase {
    const char* name;
    bool netplay;
    BankProfile profile;
    bool starts;
};

void expect_banks_check(const BanksCase& c) {
    SCOPED_TRACE(c.name);
    register_bank_profile(c.profile);
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_netplay_texture_banks(c.netplay), c.starts);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.starts ? "" : kBanksRefusal);
}

}  // namespace

TEST(NetplayTextureBanks, SoftwareRendererRefusesOnlyANetplayLoadingPlan) {
    const BanksCase cases[] = {
        {"netplay with a loading plan", true, BankProfile::kLoadingPlan, false},
        {"offline with a loading plan", false, BankProfile::kLoadingPlan, true},
        {"netplay without a profile", true, BankProfile::kNone, true},
        {"netplay with a settings profile", true, BankProfile::kSettingsOnly, true},
    };
    for (const BanksCase& c : cases) expect_banks_check(c);
    title_profile_clear();
}

// A netplay window keeps VRAM on the CPU side (CPU-authoritative dual mode);
// the OpenGL renderer still retains the banks for a title whose profile
// carries the loading plan, before that profile governs the session.
TEST(NetplayTextureBanks, OpenGlRendererRetainsTheBanks) {
    ASSERT_TRUE(gltest::ensure_display());
    ASSERT_TRUE(gltest::open_gl_window(1));
    set_cpu_auth_dual(1);
    expect_banks_check({"netplay with a loading plan", true, BankProfile::kLoadingPlan, true});
    // HD replacements and banks never mix: with them on the banks are gone.
    set_hd_texture_mode(1);
    expect_banks_check({"netplay with HD replacements", true, BankProfile::kLoadingPlan, false});
    set_hd_texture_mode(0);
    set_cpu_auth_dual(0);
    gltest::close_gl_window();
    expect_banks_check({"netplay after the context is gone", true, BankProfile::kLoadingPlan, false});
    title_profile_clear();
}

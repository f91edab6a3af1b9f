// The mod session: function override requests and their arming, activations
// under the plugin's context, the per-VBlank and per-frame calls, and the
// feature settings plugins read and the player changes live.
#include "modhost/runtime/mod_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/run/dispatch/call_hook.h"
#include "core/run/dispatch/overrides.h"
#include "modhost/diag/mod_commands.h"
#include "modhost/hooks/feature_settings.h"
#include "modhost/hooks/mod_context.h"
#include "modhost/hooks/session_view.h"
#include "modhost/registry/feature_registry.h"

namespace {

// Drives mod sessions with callbacks that append to this shared log, so a test can compare what
// ran, in which order and under which plugin. Override requests and feature hooks are registered
// first; start() then installs a session view and arms it, and the test calls the dispatch, VBlank
// and frame entry points by hand. A request outlives the session that armed it and can arm again
// in a later one. The fixture therefore has to forget the requests as well as reset the armed
// overrides.
std::vector<std::string> seen;
// Read when the frame callback runs, so a test can choose the answer after the callback was
// written.
int frame_answer = 0;

RuntimePlugin admitted(const std::string& id, const std::string& package, const std::string& feature,
                     bool host_only = false) {
    RuntimePlugin p;
    p.plugin_id = id;
    p.package_id = package;
    p.feature_id = feature;
    p.netplay_host_only = host_only;
    return p;
}

int override_body(CpuState* cpu) {
    // Logs the plugin whose context is current during the call, which shows that the runtime sets
    // the context around a replacement. "none" would mean it ran outside any.
    seen.push_back(current_mod_plugin() ? current_mod_plugin()->plugin_id : "none");
    cpu->gpr[2] = 42;
    // 1 means the replacement handled the call; 0 would leave it to the guest function.
    return 1;
}

class ModRuntimeTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        clear_feature_hooks();
        // Requests and armed overrides are kept apart. Resetting only the armed ones would leave
        // requests that the next start() arms again.
        mod_runtime_forget_overrides();
        override_reset();
        seen.clear();
        // The frame callback is held back until the game entry is reached, so the tests begin past
        // that point.
        dispatch_set_game_entry_reached(1);
    }
    void TearDown() override {
        // The session ends first, while the requests and hooks it uses are still registered; the
        // core fixture goes last.
        set_mod_session_view({});
        arm_mod_session();
        mod_runtime_forget_overrides();
        override_reset();
        clear_feature_hooks();
        CoreTest::TearDown();
    }
    // The one option and the one resource belong to pkg.a / feat whichever plugins are passed in,
    // so a plugin of another package finds neither. With own_view set, overrides cannot arm.
    void start(std::vector<RuntimePlugin> plugins, bool own_view = false) {
        ModSessionView v;
        v.committed = true;
        v.own_view = own_view;
        v.plugins = std::move(plugins);
        v.option_value = [](const std::string& p, const std::string& f, const std::string& o) -> std::string {
            if (p == "pkg.a" && f == "feat" && o == "mode") return "wide";
            return "";
        };
        v.resources.push_back({"pkg.a", "feat", "pack", "/mods/pack.zip"});
        set_mod_session_view(std::move(v));
        arm_mod_session();
    }
};

TEST_F(ModRuntimeTest, OverrideRequestNames) {
    const uint32_t words[1] = {0x27BDFFE8u};
    const struct {
        const char* name;
        uint32_t address;
        int ok;
    } cases[] = {
        {"p.a", 0x80010000u, 1},   {"p.a:fast", 0x80010000u, 1}, {"p.a:fast", 0x80010000u, 0},
        {"p.a:fast", 0x80010010u, 1}, {"p.a:", 0x80020000u, 0},  {":x", 0x80020000u, 0},
        {"", 0x80020000u, 0},     {"p.a", 0x80000000u, 0},      {"p.a", 0x80020002u, 0},
    };
    // The rows run in order against one registry. The third is refused because the second already
    // took that name and address, while the fourth may use the name at another address. A colon
    // needs text on both sides. 0x80000000 is the start of kernel memory, and 0x80020002 is not
    // word aligned.
    for (const auto& c : cases)
        EXPECT_EQ(register_function_override(c.name, c.address, override_body, words, 1, 10), c.ok) << c.name;
    // A null word list is accepted only with a count of 0, as later tests use it.
    EXPECT_EQ(register_function_override("p.b", 0x80030000u, override_body, nullptr, 1, 10), 0);
    // Has to be refused by the count alone, since the array holds a single word.
    EXPECT_EQ(register_function_override("p.b", 0x80030000u, override_body, words, 5, 10), 0);
    EXPECT_EQ(register_function_override("p.b", 0x80030000u, override_body, nullptr, 0, -2), 0);
    EXPECT_TRUE(feature_id_known("p.a"));   // known through its overrides alone
}

TEST_F(ModRuntimeTest, OverridesArmOnlyForAdmittedPlugins) {
    ASSERT_EQ(register_function_override("p.a:one", 0x80010000u, override_body, nullptr, 0, 5), 1);
    ASSERT_EQ(register_function_override("p.off:two", 0x80020000u, override_body, nullptr, 0, 5), 1);
    start({admitted("p.a", "pkg.a", "feat")});
    EXPECT_EQ(mod_arming_error(), nullptr);
    ASSERT_EQ(override_count(), 1u);
    // Dispatch takes the physical address: 0x80010000 without its segment bits is 0x10000.
    EXPECT_EQ(override_dispatch(&cpu, 0x10000u), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(seen, std::vector<std::string>{"p.a"});
    // A new view drops the override at once: it pointed at the old records.
    set_mod_session_view({});
    EXPECT_EQ(override_count(), 0u);
    // No new registration is needed: the request was kept when the view was dropped.
    start({admitted("p.a", "pkg.a", "feat")});
    EXPECT_EQ(override_count(), 1u);
    // The next session without the plugin removes the override again.
    start({admitted("p.b", "pkg.b", "feat")});
    EXPECT_EQ(override_count(), 0u);
}

// The dispatchers' first hook takes the call of an armed mod override (before
// the HLE BIOS hook and the call vectors): the replacement runs and the call
// returns to ra. Other addresses and kernel segment 2 are left to the rest of
// the step, and so are the replacement's own calls into guest code; a call
// the replacement declines is not offered again by the same step's override
// hook. A session without the plugin disarms the hook.
TEST_F(ModRuntimeTest, ArmedOverridesTakeTheCallAtTheDispatchersFirstHook) {
    // Statics can be used in the lambda without a capture. They keep their values when the test is
    // repeated in one process, so they are set again below.
    static int calls, answer, nested;
    static bool nest;
    calls = nested = 0;
    answer = 1;
    nest = false;
    const ModOverrideFunction replacement = [](CpuState* c) {
        ++calls;
        // The 10 tells a refused nested call from one that was never made: 0 means not reached, 10
        // refused, 11 taken.
        if (nest) nested = mod_override_at_entry(c, 0x80010000u) + 10;
        c->gpr[2] = 42;
        return answer;
    };
    ASSERT_EQ(register_function_override("p.a:one", 0x80010000u, replacement, nullptr, 0, -1), 1);
    // Registering alone arms nothing; that waits for a session that admits the plugin.
    EXPECT_EQ(mod_override_armed, 0u);
    start({admitted("p.a", "pkg.a", "feat")});
    EXPECT_EQ(mod_override_armed, 1u);
    EXPECT_NE(call_path_armed & kCallArmModOverride, 0u);
    const uint32_t ra = 0x80012340u;
    const struct {
        uint32_t address;
        int taken;
    } cases[] = {{0x80010000u, 1}, {0xA0010000u, 1}, {0x00010000u, 1}, {0x80010004u, 0}, {0xC0010000u, 0}};
    // The first three addresses are the cached, uncached and user views of physical 0x10000.
    // 0xC0010000 would also become 0x10000 if its top three bits were simply masked off, so
    // segment 2 has to be excluded before the address is reduced.
    for (const auto& c : cases) {
        calls = 0;
        // Starting from 0 shows that a call left to the guest does not touch pc, while a taken one
        // sets it to ra.
        cpu.pc = 0;
        cpu.gpr[31] = ra;
        EXPECT_EQ(mod_override_at_entry(&cpu, c.address), c.taken) << std::hex << c.address;
        EXPECT_EQ(calls, c.taken);
        EXPECT_EQ(cpu.pc, c.taken ? ra : 0u);
    }
    // Inside the replacement the hook is paused.
    nest = true;
    EXPECT_EQ(mod_override_at_entry(&cpu, 0x80010000u), 1);
    EXPECT_EQ(nested, 10);
    nest = false;
    // Declined: the guest function runs, and this step's override hook does
    // not call the replacement a second time; the next step asks again.
    answer = 0;
    calls = 0;
    EXPECT_EQ(mod_override_at_entry(&cpu, 0x80010000u), 0);
    // The entry hook asked once and was declined, so calls is 1. This dispatch uses up the note of
    // that refusal without asking; the next one belongs to a new step and raises calls to 2.
    EXPECT_EQ(override_dispatch(&cpu, 0x10000u), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(override_dispatch(&cpu, 0x10000u), 0);
    EXPECT_EQ(calls, 2);
    start({admitted("p.b", "pkg.b", "feat")});
    EXPECT_EQ(mod_override_armed, 0u);
    EXPECT_EQ(call_path_armed & kCallArmModOverride, 0u);
    EXPECT_EQ(mod_override_at_entry(&cpu, 0x80010000u), 0);
}

TEST_F(ModRuntimeTest, OwnViewCannotArmOverrides) {
    ASSERT_EQ(register_function_override("p.a:one", 0x80010000u, override_body, nullptr, 0, 5), 1);
    ASSERT_TRUE(register_feature_vblank("p.a", [] { seen.push_back("vblank"); }));
    start({admitted("p.a", "pkg.a", "feat")}, true);
    ASSERT_NE(mod_arming_error(), nullptr);
    EXPECT_STREQ(mod_arming_error(), "Cannot arm function override p.a:one (registration error 2)");
    EXPECT_STREQ(mod_runtime_last_error(), mod_arming_error());
    // One override that fails to arm undoes the whole session: the view is no longer committed,
    // and the plugin's VBlank hook does not run either.
    EXPECT_FALSE(mod_session_view().committed);
    EXPECT_EQ(override_count(), 0u);
    run_plugin_vblank_callbacks();
    EXPECT_TRUE(seen.empty());
}

TEST_F(ModRuntimeTest, ActivationsVblanksAndTheFrameCallback) {
    // p.z is not among the admitted plugins, yet its reset runs, and it runs before the activation
    // of p.a.
    ASSERT_TRUE(register_feature_reset("p.z", [] { seen.push_back("reset"); }));
    ASSERT_TRUE(register_feature_activation("p.a", [] {
        seen.push_back("activate " + current_mod_plugin()->plugin_id);
        // Setting the frame callback during the activation ties it to p.a, which is then the
        // current plugin whenever the callback runs.
        set_mod_frame_callback([](int* request) {
            seen.push_back("frame " + current_mod_plugin()->plugin_id);
            *request = 1;
            return frame_answer;
        });
    }));
    ASSERT_TRUE(register_feature_vblank("p.a", [] { seen.push_back("vblank"); }));
    set_mod_frame_callback([](int*) { return 9; });   // outside an activation: ignored
    frame_answer = 2;
    const uint64_t frame = mod_frame_counter();
    start({admitted("p.a", "pkg.a", "feat")});
    EXPECT_EQ(seen, (std::vector<std::string>{"reset", "activate p.a"}));
    run_plugin_vblank_callbacks();
    // The VBlank run also advances the frame counter, by one per call.
    EXPECT_EQ(mod_frame_counter(), frame + 1);
    int request = 0;
    EXPECT_EQ(run_mod_frame_callback(&request), 2);
    EXPECT_EQ(request, 1);
    EXPECT_EQ(seen.back(), "frame p.a");
    dispatch_set_game_entry_reached(0);
    // Before the game entry the callback is not called: the answer is 0, and the request left at 1
    // by the earlier call is cleared.
    EXPECT_EQ(run_mod_frame_callback(&request), 0);
    EXPECT_EQ(request, 0);
    EXPECT_EQ(current_mod_plugin(), nullptr);
}

TEST_F(ModRuntimeTest, SettingTextBuffersAndResources) {
    start({admitted("p.a", "pkg.a", "feat")});
    char buf[8];
    EXPECT_TRUE(mod_setting_text("pkg.a", "feat", "mode", buf, 5));   // "wide" and its NUL
    EXPECT_STREQ(buf, "wide");
    // Four bytes have no room for the terminator. The call fails with an empty string and does not
    // hand out a shortened "wid".
    EXPECT_FALSE(mod_setting_text("pkg.a", "feat", "mode", buf, 4));
    EXPECT_STREQ(buf, "");
    // The session's callback answers an unknown option with an empty string, and that counts as
    // not set.
    EXPECT_FALSE(mod_setting_text("pkg.a", "feat", "unset", buf, sizeof buf));
    EXPECT_FALSE(current_plugin_option_text("mode", buf, sizeof buf));   // no plugin runs
    {
        // Makes the first plugin current until the closing brace, so the current_plugin calls take
        // package and feature from it. The pointer leads into the session view, so the scope must
        // end before the view is replaced below.
        ModContextScope scope(&mod_session_view().plugins[0], nullptr);
        EXPECT_TRUE(current_plugin_option_text("mode", buf, sizeof buf));
        char path[64];
        EXPECT_TRUE(current_plugin_resource_path("pack", path, sizeof path));
        EXPECT_STREQ(path, "/mods/pack.zip");
        // The path has 14 characters and needs 15 bytes with its terminator, so 8 are too few.
        EXPECT_FALSE(current_plugin_resource_path("pack", path, 8));
        EXPECT_FALSE(current_plugin_resource_path("other", path, sizeof path));
    }
    set_mod_session_view({});
    EXPECT_FALSE(mod_setting_text("pkg.a", "feat", "mode", buf, sizeof buf));
}

TEST_F(ModRuntimeTest, LiveChangesTakeEffectOnlyWhenApplied) {
    static bool accept = true;
    // The new value is already in place when this function is called, so a refusal means that it
    // has to be taken back.
    ASSERT_EQ(register_native_function("p.live", [](const char* option, const char* value) {
                  char now[16];
                  EXPECT_TRUE(current_plugin_option_text(option, now, sizeof now));
                  EXPECT_STREQ(now, value);   // the plugin reads the new value
                  return accept ? 1 : 0;
              }), 1);
    start({admitted("p.live", "pkg.a", "feat"), admitted("p.plain", "pkg.b", "feat")});
    EXPECT_TRUE(plugin_has_native_function("pkg.a", "feat"));
    EXPECT_FALSE(plugin_has_native_function("pkg.b", "feat"));
    char buf[16];
    EXPECT_EQ(apply_live_feature_option("pkg.a", "feat", "mode", "tall"), 1);
    // The live value now wins over the session's callback, which still answers "wide".
    ASSERT_TRUE(mod_setting_text("pkg.a", "feat", "mode", buf, sizeof buf));
    EXPECT_STREQ(buf, "tall");
    accept = false;
    EXPECT_EQ(apply_live_feature_option("pkg.a", "feat", "mode", "square"), 0);
    ASSERT_TRUE(mod_setting_text("pkg.a", "feat", "mode", buf, sizeof buf));
    // A refusal goes back to the last accepted value, "tall", not to the "wide" the session
    // started with.
    EXPECT_STREQ(buf, "tall");
    EXPECT_EQ(apply_live_feature_option("pkg.a", "feat", "other", "x"), 0);
    EXPECT_FALSE(mod_setting_text("pkg.a", "feat", "other", buf, sizeof buf));   // removed again
    // p.plain is admitted but has no native function, so nothing can accept the change.
    EXPECT_EQ(apply_live_feature_option("pkg.b", "feat", "mode", "x"), 0);
    // The static keeps its value, so a repeated run would otherwise start out refusing.
    accept = true;
}

TEST_F(ModRuntimeTest, HostOnlyNeedsEveryPluginOfTheFeature) {
    start({admitted("p.one", "pkg.a", "feat", true), admitted("p.two", "pkg.a", "feat", false),
           admitted("p.three", "pkg.b", "feat", true)});
    // One plugin of pkg.a is not host-only, which decides for the feature. A feature with no
    // plugin at all, such as pkg.c, also gives false.
    EXPECT_FALSE(plugin_is_host_only("pkg.a", "feat"));
    EXPECT_TRUE(plugin_is_host_only("pkg.b", "feat"));
    EXPECT_FALSE(plugin_is_host_only("pkg.c", "feat"));
}

}  // namespace

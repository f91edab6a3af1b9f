// The HD-texture services plugins call: the pack folder comes from the running
// plugin's selected resource, and a session start closes what an earlier
// session opened.
#include "modhost/gpu/render_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/mem/bus.h"
#include "gpu/ports/gpu.h"
#include "gte/widescreen/packets/ws_hints.h"
#include "gte/widescreen/widescreen.h"
#include "hdtex/session/session.h"
#include "modhost/features/builtin_features.h"
#include "modhost/hooks/session_view.h"
#include "modhost/registry/feature_registry.h"
#include "modhost/runtime/mod_runtime.h"

namespace {

// Runs the HD texture services against a temporary folder and a plain VRAM buffer, and judges them
// by their return values, their console text and the root folder that the diagnostics report. A
// test either arms a mod session through arm_with_pack or calls a service with no session armed.
// The session's option callback reads these two strings whenever an option is asked for, so a test
// fills them before it arms. The last test drives the widescreen forwarders and compares their
// answers with the engine's own state.
std::string option_replacements, option_dump;

class HdTextureServicesTest : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    // Sized for the full 1024 by 512 VRAM of 16-bit pixels. The HD texture code gets a raw pointer
    // to it, so the vector must not be resized while that pointer is set.
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);

    void SetUp() override {
        hdtex_set_vram(vram.data());
        // Dropping earlier registrations first keeps hooks from another test out of this one.
        clear_feature_hooks();
        register_builtin_features();
        option_replacements.clear();
        option_dump.clear();
    }
    void TearDown() override {
        // The empty view ends the test's session while its hooks are still registered. The VRAM
        // pointer goes last, after the HD session is closed and before the vector is destroyed.
        set_mod_session_view({});
        arm_mod_session();
        clear_feature_hooks();
        hdtex_session_close();
        hdtex_set_vram(nullptr);
    }
    // Arms a session whose one feature is psx.hd-textures with `pack` as its
    // "pack" resource (none when empty).
    void arm_with_pack(const std::string& pack) {
        RuntimePlugin p;
        p.plugin_id = "psx.hd-textures";
        p.package_id = "psx.enhancement.hd-textures";
        p.feature_id = "hd-textures";
        ModSessionView v;
        v.committed = true;
        v.plugins.push_back(p);
        // The resource carries the same package and feature ids as the plugin, which ties the
        // folder to the plugin that asks for it.
        if (!pack.empty()) v.resources.push_back({p.package_id, p.feature_id, "pack", pack});
        // Captures nothing and reads the two globals at call time, so it stays valid after this
        // function returns. Any other option name gives an empty string.
        v.option_value = [](const std::string&, const std::string&, const std::string& o) {
            return o == "replacements" ? option_replacements : o == "dump" ? option_dump : std::string();
        };
        set_mod_session_view(std::move(v));
        arm_mod_session();
    }
    static std::string root() {
        HdTextureDiagnostics d{};
        hd_diag(&d);
        // Copied into a std::string before the local diagnostics struct goes out of scope.
        return d.root;
    }
};

TEST_F(HdTextureServicesTest, OutsidePluginContextNeedsAPackFolder) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_hd_textures("pack", 1, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrelix: HD textures require a selected pack folder\n"),
              std::string::npos);
    EXPECT_EQ(root(), "");
}

TEST_F(HdTextureServicesTest, ActivationOpensThePackAndASessionStartClosesIt) {
    const std::string pack = (dir / "pack").string();
    // Must be set before arming, because activation already reads it. option_dump stays empty,
    // which gives "dumping off" in the expected text.
    option_replacements = "true";
    testing::internal::CaptureStdout();
    arm_with_pack(pack);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrelix: HD textures: " + pack + " (replacements on, dumping off)\n"), std::string::npos)
        << out;
    EXPECT_EQ(root(), pack);
    EXPECT_TRUE(hdtex_replacement_active());
    EXPECT_FALSE(hdtex_dump_active());

    // Dumping follows the service while the session is open.
    EXPECT_EQ(set_hd_texture_dumping(1), 1);
    EXPECT_TRUE(hdtex_dump_active());
    EXPECT_NE(reload_hd_textures(), 0);
    EXPECT_EQ(root(), pack);

    // The next session start without the feature leaves no HD session behind.
    set_mod_session_view({});
    arm_mod_session();
    EXPECT_EQ(root(), "");
}

TEST_F(HdTextureServicesTest, WithoutASessionDumpingAndReloadDoNothing) {
    testing::internal::CaptureStderr();
    arm_with_pack("");   // the feature runs but no folder was selected
    EXPECT_NE(testing::internal::GetCapturedStderr().find("require a selected pack folder"), std::string::npos);
    // With no folder there is no HD session, so the request is refused and the dump flag stays
    // false.
    EXPECT_EQ(set_hd_texture_dumping(1), 0);
    EXPECT_FALSE(hdtex_dump_active());
    // A second capture, begun after the first was read, holds only what the reload prints.
    testing::internal::CaptureStderr();
    EXPECT_EQ(reload_hd_textures(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrelix: HD textures: "), std::string::npos);
    EXPECT_EQ(root(), "");
}

}  // namespace

namespace {

// The widescreen forwarders hand their arguments to the engine unchanged
// and return what it returns.
TEST(RenderForwarders, ReachTheWidescreenEngine) {
    bus_reset_memory();
    gpu_init();
    ws_reset();
    ws_reset_tags();
    ws_hints_reset();
    const uint32_t node = 0x80006000u;
    EXPECT_EQ(mod_ws_tag_packet_anchor(node, -9), 1);
    // The engine finds a packet's tag through the address its command word came from. The word at
    // node is the list link, so the command sits at node + 4. The anchor -9 comes back as side -1:
    // only its sign counts.
    gpu_state.gp0_cmd_source_addr = node + 4;
    EXPECT_EQ(ws_packet_side(), -1);
    EXPECT_EQ(mod_ws_tag_packet_flag(node, 2), 1);
    EXPECT_EQ(ws_packet_flagged(), 2u);
    // This address is in the I/O register range, not RAM, so no tag is taken for it.
    EXPECT_EQ(mod_ws_tag_packet_anchor(0x1F801800u, 1), 0);

    // Packet tags need native-wide mode: refused here, taken there.
    const uint32_t quad[] = {0x28000000u, 0, 0x00000140u, 0x00F00000u, 0x00F00140u};
    // A flat quad packet: the command word, then four corners with y in the high half and x in the
    // low half. 0x00F00140 is x 320, y 240, so the quad covers a whole 320 by 240 picture.
    for (uint32_t i = 0; i < 5; ++i) bus_write32(node + 4 + 4 * i, quad[i]);
    EXPECT_EQ(mod_ws_tag_flat_quad(node), 0);
    EXPECT_EQ(mod_ws_tag_quad_side(node, 1), 0);
    EXPECT_EQ(mod_ws_tag_quad_scale(node, 2.0f), 0);
    ws_configure(16, 9, 0, 0, kWsNativeWide);
    EXPECT_EQ(mod_ws_tag_flat_quad(node), 1);
    EXPECT_EQ(mod_ws_tag_quad_side(node, 2), 1);
    EXPECT_EQ(mod_ws_tag_quad_scale(node, 2.0f), 1);
    EXPECT_EQ(mod_ws_tag_rectangle(node), 0) << "a quad is no textured rectangle";
    WsPacketHint h{};
    ASSERT_TRUE(ws_hint_for_packet(kWsHintQuadScale, &h));
    EXPECT_DOUBLE_EQ(h.factor, 2.0);
    ASSERT_TRUE(ws_hint_for_packet(kWsHintBackdropClass, &h));
    EXPECT_EQ(h.value, 1);

    EXPECT_EQ(mod_ws_track_vram_writes(7), 1);
    EXPECT_TRUE(ws_vram_tracking_on);
    ws_note_vram_write(5, 6, 1, 1);
    EXPECT_TRUE(mod_ws_vram_recently_written(5, 6));
    EXPECT_FALSE(mod_ws_vram_recently_written(6, 6));
    // Switching tracking off also makes the earlier write at (5, 6) stop counting as recent.
    EXPECT_EQ(mod_ws_track_vram_writes(0), 0);
    EXPECT_FALSE(mod_ws_vram_recently_written(5, 6));

    mod_ws_set_auto_site_margin(0);
    EXPECT_FALSE(ws_auto_site_margin());
    EXPECT_EQ(mod_ws_x_margin(), 0);
    mod_ws_set_auto_site_margin(1);
    EXPECT_TRUE(ws_auto_site_margin());

    gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
    ws_reset();
    ws_reset_tags();
    ws_hints_reset();
}

}  // namespace

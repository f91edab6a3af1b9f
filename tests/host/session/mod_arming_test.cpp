// The session start's arming of the mod runtime: the in-game menu's feature
// edits reach the player's selection through its checks and are saved to
// state.toml; a refused value is reported and changes nothing. Once the disc
// is mounted the mods' disc plan reaches the drive and their disc reads
// follow the disc in it. What the activations chose for the session's
// presentation takes effect at its start.
#include "host/session/mod_arming.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "mods/content/content.h"
#include "cdrom/drive/drive.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/neighbours.h"
#include "mods/startup/session_disc.h"
#include "common/test_util.h"
#include "debug/server/server.h"
#include "host/neighbours.h"
#include "host/session/session.h"
#include "modhost/policy/session_policy.h"
#include "modhost/registry/feature_registry.h"
#include "mods/package.h"
#include "mods/selection/selection.h"
#include "mods/startup/session.h"
#include "render_gl/present/present.h"
#include "state/plan/session_plan.h"
#include "tests/host/session/mod_package_fixture.h"

namespace fs = std::filesystem;

TEST(ModArming, MenuEditsReachTheSelectionAndTheStateFile) {
    kxtest::TempDir dir;
    const fs::path mods = dir.path() / "mods";
    write_value_package(mods, "[[option]]\nfeature = \"value\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                              "min = 0\nmax = 255\ndefault = 0\n");
    std::string error;
    ASSERT_TRUE(KestrelixV4::apply_startup_mod_selection(mods.string(), "KXMV-00001", 0x80010000u, "", &error))
        << error;
    arm_session_mods();

    EXPECT_TRUE(mod_feature_toggle("kx.value", "value", true));
    EXPECT_TRUE(mod_feature_set("kx.value", "value", "n", "7"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mod_feature_set("kx.value", "value", "n", "999"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrelix: mod option not changed: "), std::string::npos);
    save_mod_feature_state();

    KestrelixV4::ModPackageManager saved(mods.string());
    ASSERT_TRUE(saved.load_package_catalog(&error)) << error;
    ASSERT_TRUE(saved.read_mod_state(&error)) << error;
    EXPECT_TRUE(KestrelixV4::is_feature_enabled(saved, "kx.value", "value"));
    EXPECT_EQ(KestrelixV4::feature_option_value(saved, saved.selections, "kx.value", "value", "n"), "7");
    // The session's own manager holds the same.
    EXPECT_EQ(KestrelixV4::feature_option_value(KestrelixV4::init_mod_session_state().manager,
                                                KestrelixV4::init_mod_session_state().manager.selections, "kx.value",
                                                "value", "n"),
              "7");
}

// What the mods appended to the disc and their track layout stay out of the
// drive's way until the disc is mounted; the host's keep-alive and disc
// providers are what the mods' disc services call.
TEST(ModArming, TheDiscPlanReachesTheDriveOnceTheDiscIsMounted) {
    KestrelixV4::init_mod_session_state().disc_feed_live = false;
    KestrelixV4::set_disc_list_callbacks(nullptr, nullptr);
    DiscSectorFeed& feed = disc_sector_feed();
    const std::vector<uint8_t> sector(kAppendedSectorBytes, 0x5A);
    feed.base_leadout = 1000;
    feed.appended_runs.push_back({1000, 1, sector.data()});
    feed.override_tracks.push_back({1000, 1, 0, nullptr});
    uint8_t out[kDiscDataBytes] = {};
    EXPECT_FALSE(disc_feed_read(1000, 0, out, sizeof out));
    EXPECT_EQ(disc_feed_override_track_count(), 0);

    register_disc_keepalive();
    EXPECT_NE(mod_keepalive_callback(), nullptr);
    const char* discs[] = {"/discs/one.cue", "/discs/two.cue"};
    cdrom_set_disc_list(discs, 1, 1);
    arm_session_disc();
    EXPECT_TRUE(mod_session_disc_plan_armed());
    EXPECT_TRUE(disc_feed_read(1000, 0, out, sizeof out));
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(disc_feed_override_track_count(), 2);
    EXPECT_EQ(mod_disc_path_provider(), nullptr) << "a single disc needs no providers";

    cdrom_set_disc_list(discs, 2, 2);
    arm_session_disc();
    ASSERT_NE(mod_disc_path_provider(), nullptr);
    ASSERT_NE(mod_disc_number_provider(), nullptr);
    EXPECT_STREQ(mod_disc_path_provider()(), "/discs/two.cue");
    EXPECT_EQ(mod_disc_number_provider()(), 2);
    cdrom_set_disc_list(discs, 2, 1);
    EXPECT_STREQ(mod_disc_path_provider()(), "/discs/one.cue");
    EXPECT_EQ(mod_disc_number_provider()(), 1);

    feed = DiscSectorFeed{};
    cdrom_set_disc_list(nullptr, 0, 0);
    KestrelixV4::set_disc_list_callbacks(nullptr, nullptr);
    KestrelixV4::init_mod_session_state().disc_feed_live = false;
}

namespace {

int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
    ::close(fd);
    return ok ? ntohs(addr.sin_port) : -1;
}

// A session of a package in `folder` ("bundled" or "installed") whose enabled
// feature carries the debug-server plugin; true when the server listens after
// the start-up switch ran (`asked`: --debug-port was given).
bool server_listens_after_start(const char* folder, bool asked) {
    kxtest::TempDir dir;
    const fs::path mods = dir.path() / "mods";
    const fs::path package = mods / folder / "kx.debug" / "1.0.0";
    fs::create_directories(package);
    kxtest::write_text(package / "manifest.toml",
                       "format_version = 8\nid = \"kx.debug\"\nversion = \"1.0.0\"\nname = \"Debug\"\n"
                       "[[target]]\ngame_id = \"KXMV-00001\"\n[[feature]]\nid = \"dbg\"\nname = \"Debug\"\n"
                       "[[plugin]]\nfeature = \"dbg\"\nid = \"psx.debug-server\"\n");
    std::string error;
    EXPECT_TRUE(KestrelixV4::apply_startup_mod_selection(mods.string(), "KXMV-00001", 0x80010000u, "", &error))
        << error;
    arm_session_mods();
    EXPECT_TRUE(mod_feature_toggle("kx.debug", "dbg", true));
    save_mod_feature_state();
    EXPECT_TRUE(KestrelixV4::apply_startup_mod_selection(mods.string(), "KXMV-00001", 0x80010000u, "", &error))
        << error;
    kxtest::write_text(dir.path() / "game.bin", std::string(2352 * 4, '\0'));
    EXPECT_TRUE(check_selected_content((dir.path() / "game.bin").string(), error, true)) << error;
    arm_session_mods();
    apply_session_debug_server(unused_port(), asked);
    int listening = 0, port = 0, last_error = 0;
    dbg_server_info(&listening, &port, &last_error);
    dbg_server_stop();
    KestrelixV4::apply_startup_mod_selection((dir.path() / "none").string(), "KXMV-00001", 0, "", &error);
    arm_session_mods();
    return listening != 0;
}

}  // namespace

TEST(ModArming, OnlyABundledPackageStartsTheDebugServer) {
    unsetenv("PSX_DEBUG_SERVER");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(server_listens_after_start("bundled", false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("mod feature starts the debug server"), std::string::npos) << out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(server_listens_after_start("installed", false));
    testing::internal::GetCapturedStderr();
    // The command line's wish is not undone by a session without the request.
    EXPECT_TRUE(server_listens_after_start("installed", true));
    setenv("PSX_DEBUG_SERVER", "0", 1);
    EXPECT_FALSE(server_listens_after_start("bundled", true));
    unsetenv("PSX_DEBUG_SERVER");
}

// A title's game module chooses how the session is presented from its
// activation: its own guest pacing, temporal blending and a bezel. The
// session start arms the mods and applies what they chose; the next session
// without them puts the player's presentation back.
TEST(ModArming, TheSessionStartAppliesWhatTheActivationsChose) {
    ASSERT_TRUE(register_feature_activation("kx.policy", [] {
        mod_select_native_vblank_pacing(120);
        mod_select_temporal_blending(144);
        mod_select_bezel_artwork("art/frame.png");
    }));
    kxtest::TempDir dir;
    const fs::path mods = dir.path() / "mods";
    const fs::path package = mods / "bundled" / "kx.title" / "1.0.0";
    fs::create_directories(package);
    kxtest::write_text(package / "manifest.toml",
                       "format_version = 8\nid = \"kx.title\"\nversion = \"1.0.0\"\nname = \"Title\"\n"
                       "[[target]]\ngame_id = \"KXMV-00001\"\n[[feature]]\nid = \"look\"\nname = \"Look\"\n"
                       "[[plugin]]\nfeature = \"look\"\nid = \"kx.policy\"\n");
    std::string error;
    ASSERT_TRUE(KestrelixV4::apply_startup_mod_selection(mods.string(), "KXMV-00001", 0x80010000u, "", &error))
        << error;
    arm_session_mods();
    ASSERT_TRUE(mod_feature_toggle("kx.title", "look", true));
    save_mod_feature_state();
    ASSERT_TRUE(KestrelixV4::apply_startup_mod_selection(mods.string(), "KXMV-00001", 0x80010000u, "", &error))
        << error;
    kxtest::write_text(dir.path() / "game.bin", std::string(2352 * 4, '\0'));
    ASSERT_TRUE(check_selected_content((dir.path() / "game.bin").string(), error, true)) << error;

    present_config().vsync_mode = 1;
    PresentPathState& present = present_path;
    present.vsync_mode = 1;
    present.host_frame_interpolation = false;
    present.host_frame_interpolation_fps = 0;
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    const double guest = present.guest_period_ms;
    testing::internal::CaptureStdout();
    start_session_mods(context, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrelix: mod selected native guest VBlank pacing at 120 FPS"), std::string::npos) << out;
    EXPECT_TRUE(native_pacing_selected);
    EXPECT_DOUBLE_EQ(present.guest_period_ms, 1000.0 / 120);
    EXPECT_DOUBLE_EQ(present.pacer_period_ms, 1000.0 / 120);
    EXPECT_TRUE(session_mod_vsync_off());
    EXPECT_EQ(present.vsync_mode, 0);
    EXPECT_TRUE(present.frame_interpolation);
    EXPECT_EQ(present.frame_interpolation_fps, 144);
    EXPECT_EQ(mod_session_policy().bezel_artwork, "art/frame.png");

    // The next session runs without the mods: the player's own again.
    KestrelixV4::apply_startup_mod_selection((dir.path() / "none").string(), "KXMV-00001", 0, "", &error);
    ASSERT_TRUE(session_start(context, false));
    start_session_mods(context, false);
    EXPECT_FALSE(native_pacing_selected);
    EXPECT_DOUBLE_EQ(present.guest_period_ms, guest);
    EXPECT_EQ(present.vsync_mode, 1);
    EXPECT_FALSE(present.frame_interpolation);
    EXPECT_EQ(mod_session_policy().bezel_artwork, "");
}

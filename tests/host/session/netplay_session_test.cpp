// A netplay session from the launcher's lobby, run in this process as
// main() runs it (command line, settings, session) against a scripted double
// of the netplay library: a disc boots headless through the open BIOS, the
// library is started and named, bound to the machine and handed the CPU
// record before the first guest instruction, admits the peers, takes the
// pad work of every host frame (the VBlank hook, held back to a block
// boundary while the session runs), and when the peer leaves the session ends,
// the lobby client is let go and the run returns to the lobby.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/run/run_loop.h"
#include "host/session/host_state.h"
#include "host/session/session.h"
#include "host/startup/command_line.h"
#include "host/startup/launcher_handoff.h"
#include "host/startup/startup_config.h"
#include "render_gl/present/present.h"
#include "state/netplay/netplay_config.h"
#include "tests/host/netplay_double.h"

namespace fs = std::filesystem;

namespace {

#ifdef KX_STATE_RESUME_EXE

TEST(NetplaySession, FromTheLobbyToTheEndOfTheMatch) {
    kxtest::TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\PROG.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
    kxtest::write_file(tree / "PROG.EXE", kxtest::read_file(KX_STATE_RESUME_EXE));
    const auto iso =
        kxtest::run_command({"genisoimage", "-quiet", "-o", (dir / "game.iso").string(), tree.string()}, true);
    ASSERT_EQ(iso.status, 0) << iso.out;
    const std::string game = kxtest::program_in(dir.path(), KX_GAME_EXE);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);

    NetplayScript script;
    script.transport = "ice";
    script.peer_leaves_after = 3;
    script.active_query_limit = 2000000;  // a session that never ends stops the run
    netplay_script = &script;
    static NetplayLibrary library = scripted_netplay();
    netplay_library_install(&library);
    netplay_set_return_to_lobby(true);  // the match came through the lobby

    const std::string cards = (dir / "cards").string();
    std::vector<std::string> args = {game,        "--headless",           "--disc",     "game.iso",
                                     "--memcard-dir", cards,              "--net-bind", "0.0.0.0:7010",
                                     "--net-peer",  "192.0.2.7:7010"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    NetplayConfig net;
    netplay_config_defaults(&net);
    StartupOptions options;
    ASSERT_EQ(parse_command_line(int(argv.size()), argv.data(), options, net).kind, CommandLineVerdict::kRun);
    ASSERT_EQ(net.enabled, 1);
    headless = options.headless;
    RunOptions run;
    ASSERT_LT(apply_game_configuration(options, run, argv[0]), 0);
    publish_launcher_checks(run, argv[0]);
    ASSERT_LT(apply_player_settings(options, run, argv[0]), 0);
    arm_game_options(run);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_session(options, run, net, argv[0]);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << out << err;

    const char* order[] = {"init", "start", "transport_name", "bind_runtime", "runtime_ready", "frame_ready",
                           "host_frame", "shutdown", "lobby_disconnect", "lobby_shutdown", "after_session"};
    for (size_t i = 1; i < std::size(order); ++i) {
        ASSERT_GE(script.first(order[i]), 0) << order[i] << " never called";
        EXPECT_LT(script.first(order[i - 1]), script.first(order[i])) << order[i - 1] << " before " << order[i];
    }
    const auto fingerprint = std::find_if(script.calls.begin(), script.calls.end(),
                                          [](const std::string& c) { return c.rfind("fingerprint:", 0) == 0; });
    ASSERT_NE(fingerprint, script.calls.end());
    EXPECT_GT(fingerprint->size(), std::string("fingerprint:").size()) << "the disc's verified TOC";
    EXPECT_LT(fingerprint - script.calls.begin(), script.first("start"));
    EXPECT_NE(script.ready_cpu, nullptr);
    // Admission waits in the tick before the first guest frame; then every
    // host frame is the library's.
    EXPECT_LT(script.first("frame_ready"), script.first("host_frame"));
    EXPECT_GE(script.count("host_frame"), 3);
    EXPECT_FALSE(script.submitted.empty());
    EXPECT_TRUE(script.lockstep_seen) << "lockstep ran with vsync off";
    EXPECT_FALSE(present_path.lockstep) << "vsync back after the session";
    EXPECT_FALSE(cpu_exit_requested()) << "the way back to the lobby clears the stop";

    EXPECT_NE(out.find("kestrelix: netplay transport=ice slot=0 "), std::string::npos) << out;
    EXPECT_NE(out.find(" bind=0.0.0.0:7010 peer=(ice) session=1\n"), std::string::npos) << out;
    EXPECT_NE(err.find("kestrelix: netplay lockstep armed (sim_tick=0, vsync off)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("kestrelix: netplay ended (netplay_peer_disconnect) — returning to lobby\n"),
              std::string::npos)
        << err;
    netplay_library_install(nullptr);
}

#endif

}  // namespace

// Save-state, menu-overlay, capture-mark and pad-input commands through the
// loopback server, and the PNG writer's stored-block stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cdrom/drive/drive.h"
#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "core/run/game_entry.h"
#include "core/time/clock.h"
#include "host/controls/game_menu.h"
#include "host/session/host_state.h"
#include "host/speed/loading_boost.h"
#include "tests/debug/server_fixture.h"
#include "state/slots/requests.h"
#include "state/slots/slots.h"

namespace fs = std::filesystem;
using dbgtest::field;

namespace {

std::string ok_line(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}\n"; }

TEST_F(DebugServer, SaveStateRequestsAndMenus) {
    savestate_slots_reset();   // no slots an earlier test configured
    start_emulation();
    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"savestate","op":"save"})", "missing slot"},
        {R"({"cmd":"savestate","slot":"x","op":"save"})", "missing slot"},
        {R"({"cmd":"savestate","slot":-2,"op":"save"})", "missing slot"},
        {R"({"cmd":"savestate","slot":12,"op":"save"})", "slot 12 out of range (0..11)"},
        {R"({"cmd":"savestate","slot":3})", "missing op"},
        {R"({"cmd":"savestate","slot":3,"op":"Save"})", "op must be save|load"},
        {R"({"cmd":"savestate","slot":3,"op":"saved"})", "op must be save|load"},
        // Nothing is configured yet: the service refuses.
        {R"({"cmd":"savestate","slot":3,"op":"save"})",
         "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)"},
        {R"({"cmd":"overlay_image","panel":"rewind"})", "panel and path required"},
        {R"({"cmd":"overlay_image","panel":"menu","path":"m.png"})", "panel must be save_states or rewind"},
        {R"({"cmd":"overlay_image","panel":"rewind","path":"r.png"})", "overlay is not open"},
        {R"({"cmd":"overlay_image","panel":"save_states","path":"s.png"})", "overlay is not open"},
    };
    for (const auto& c : refusals) EXPECT_EQ(error_of(c.line), c.error) << c.line;
    EXPECT_FALSE(fs::exists("r.png"));
    EXPECT_FALSE(fs::exists("s.png"));

    EXPECT_EQ(ask(R"({"cmd":"rewind_status","id":4})"),
              "{\"id\":4,\"ok\":true,\"enabled\":false,\"open\":false,\"title_blocked\":false,\"snaps\":0}\n");
    EXPECT_EQ(ask(R"({"cmd":"overlay_status","id":5})"),
              "{\"id\":5,\"ok\":true,\"save_menu_open\":false,\"save_slot\":0,\"save_unavailable\":false,"
              "\"rewind_open\":false,\"rewind_blocked\":false}\n");

    // Once slots are configured the request is queued and answered at once;
    // the status shows it waiting for a guest safe point.
    savestate_bios_isolate_migrate((dir.path() / "states").c_str(), 0x1234u, 0x80010000u, "openbios", 0);
    EXPECT_EQ(ask(R"({"cmd":"savestate","id":9,"slot":3,"op":"load"})"),
              "{\"id\":9,\"ok\":true,\"op\":\"load\",\"slot\":3}\n");
    const std::string status = ask(R"({"cmd":"savestate_status","id":10})");
    EXPECT_EQ(field(status, "pending"), "1");
    EXPECT_EQ(field(status, "last_op"), "load");
    EXPECT_EQ(field(status, "last_slot"), "3");
    EXPECT_EQ(field(status, "wait"), "boundary");
    savestate_drop_requests();
}

TEST_F(DebugServer, CaptureMarkFreezesTheDisplayRingUntilReleased) {
    start_emulation();
    wait_frames(2);
    EXPECT_EQ(error_of(R"({"cmd":"capture_mark","op":"hold"})"), "op must be status|mark|release");
    EXPECT_EQ(field(ask(R"({"cmd":"capture_mark"})"), "frozen"), "0");
    const std::string first = ask(R"({"cmd":"capture_mark","op":"mark"})");
    EXPECT_EQ(field(first, "frozen"), "1");
    EXPECT_EQ(field(first, "count"), "1");
    // Without native-wide rendering the picture is not written, but the mark holds.
    EXPECT_EQ(field(first, "wide_ok"), "0");
    EXPECT_EQ(field(first, "wide_path"), "capture_mark_" + field(first, "mark_frame") + "_wide.png");
    wait_frames(2);
    const std::string again = ask(R"({"cmd":"capture_mark","op":"mark"})");
    EXPECT_EQ(field(again, "count"), "1");
    EXPECT_EQ(field(again, "mark_frame"), field(first, "mark_frame"));
    EXPECT_TRUE(dbg_capture_frozen());
    EXPECT_EQ(field(ask(R"({"cmd":"capture_mark","op":"release"})"), "frozen"), "0");
    EXPECT_FALSE(dbg_capture_frozen());
}

TEST_F(DebugServer, DiscRosterSwitchesAndTrayLog) {
    start_emulation();
    EXPECT_EQ(error_of(R"({"cmd":"disc_select"})"), "no multi-disc roster registered");
    // Two one-sector discs (the second with a quote in its name) and a third
    // that cannot be opened.
    std::string sector(2352, '\0');
    for (const char* name : {"a", "b"}) {
        kxtest::write_text(dir / (std::string(name) + ".bin"), sector);
        kxtest::write_text(dir / (std::string(name == std::string("b") ? "q\"b" : name) + ".cue"),
                           "FILE \"" + std::string(name) + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
    const std::string a = (dir / "a.cue").string(), b = (dir / "q\"b.cue").string(),
                      missing = (dir / "none.cue").string();
    const char* paths[] = {a.c_str(), b.c_str(), missing.c_str()};
    emulate = false;  // the drive is set up while nothing emulates
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cdrom_reset(a.c_str());
    cdrom_set_disc_list(paths, 3, 1);

    const std::string listed = ask(R"({"cmd":"disc_select","id":2})");
    EXPECT_EQ(field(listed, "ok"), "true");
    EXPECT_EQ(field(listed, "count"), "3");
    EXPECT_EQ(field(listed, "selected"), "1");
    EXPECT_EQ(field(listed, "has_disc"), "true");
    EXPECT_EQ(field(listed, "tracks"), "1");
    EXPECT_NE(listed.find("q\\\"b.cue"), std::string::npos) << listed;
    const struct {
        int n;
        const char* ok;
        const char* result;
    } switches[] = {{2, "true", "ok"}, {5, "false", "out_of_range"}, {3, "false", "open_failed"}};
    for (const auto& c : switches) {
        const std::string r = ask(R"({"cmd":"disc_select","n":)" + std::to_string(c.n) + "}");
        EXPECT_EQ(field(r, "ok"), c.ok) << c.n;
        const std::string log = ask(R"({"cmd":"disc_tray_log"})");
        const size_t last = log.rfind("{\"seq\"");
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(field(log.substr(last), "result"), c.result) << c.n;
        EXPECT_EQ(field(log.substr(last), "origin"), "debug_select") << c.n;
        EXPECT_EQ(field(log.substr(last), "requested"), std::to_string(c.n));
    }
    EXPECT_EQ(field(ask(R"({"cmd":"cd_reinsert"})"), "ok"), "true");
    const std::string log = ask(R"({"cmd":"disc_tray_log"})");
    EXPECT_EQ(field(log, "total"), "4");
    EXPECT_EQ(field(log.substr(log.rfind("{\"seq\"")), "origin"), "debug_reinsert");

    const struct {
        const char* n;
        const char* budget;
    } budgets[] = {{"10", "10"}, {"0", "10"}, {"-3", "10"}, {"10000", "4096"}};
    for (const auto& c : budgets)
        EXPECT_EQ(field(ask(std::string(R"({"cmd":"cdrom_instant_rate","n":)") + c.n + "}"), "instant_max_per_frame"),
                  c.budget)
            << c.n;
    const struct {
        const char* n;
        const char* enabled;
    } sinks[] = {{"1", "1"}, {"2", "1"}, {"0", "0"}, {"-1", "0"}};
    for (const auto& c : sinks)
        EXPECT_EQ(field(ask(std::string(R"({"cmd":"turbo_audio_sink","n":)") + c.n + "}"), "enabled"), c.enabled) << c.n;
    EXPECT_NE(field(ask(R"({"cmd":"cdrom_timing","reset":1})"), "window_cycles"), "<absent>");
    // No sector has reached RAM through the CD-ROM DMA here.
    EXPECT_EQ(ask(R"({"cmd":"cd_read_log","id":5,"lba_lo":1000,"lba_hi":999})"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[]}\n");
    for (const char* count : {"0", "500"})
        EXPECT_EQ(field(ask(std::string(R"({"cmd":"cdrom_bursts","count":)") + count + "}"), "ok"), "true");

    // The in-game disc menu of this three-disc set, driven as the host frame
    // would (nothing emulates meanwhile, so no menu loop holds the thread):
    // it opens with no disc in the drive, takes disc 2 by number, walks to
    // "Insert disc and resume" with the navigation buttons and switches, with
    // the result in the tray log. Unknown operations and an insert while the
    // menu is closed are refused.
    game_menu_register();
    EXPECT_EQ(field(ask(R"({"cmd":"disc_select"})"), "selected"), "0");
    const struct {
        const char* line;
        const char* ok;
        const char* open;
        const char* mounted;
        const char* tray_events;
    } menu_ops[] = {
        {R"({"cmd":"runtime_menu"})", "true", "false", "0", "4"},
        {R"({"cmd":"runtime_menu","op":"bogus"})", "false", "false", "0", "4"},
        {R"({"cmd":"runtime_menu","op":"select","n":2})", "false", "false", "0", "4"},
        {R"({"cmd":"runtime_menu","op":"open"})", "true", "true", "0", "4"},
        {R"({"cmd":"runtime_menu","op":"select","n":4})", "false", "true", "0", "4"},
        {R"({"cmd":"runtime_menu","op":"select","n":2})", "true", "true", "0", "4"},
        {R"({"cmd":"runtime_menu","op":"input","button":6})", "true", "true", "0", "4"},
        {R"({"cmd":"runtime_menu","op":"input","button":3})", "true", "true", "0", "4"},
        {R"({"cmd":"runtime_menu","op":"input","button":6})", "true", "false", "2", "5"},
        {R"({"cmd":"runtime_menu","op":"insert"})", "false", "false", "2", "5"},
        {R"({"cmd":"runtime_menu","op":"close"})", "true", "false", "2", "5"},
    };
    for (const auto& c : menu_ops) {
        const std::string r = ask(c.line);
        EXPECT_EQ(field(r, "ok"), c.ok) << c.line;
        EXPECT_EQ(field(r, "open"), c.open) << c.line;
        EXPECT_EQ(field(r, "mounted"), c.mounted) << c.line;
        EXPECT_EQ(field(r, "tray_events"), c.tray_events) << c.line;
        EXPECT_EQ(field(r, "last_result"), "0") << c.line;
    }
    const std::string menu_log = ask(R"({"cmd":"disc_tray_log"})");
    EXPECT_EQ(field(menu_log, "total"), "5");
    EXPECT_EQ(field(menu_log.substr(menu_log.rfind("{\"seq\"")), "origin"), "menu");
    EXPECT_EQ(field(menu_log.substr(menu_log.rfind("{\"seq\"")), "requested"), "2");

    // Interrupts armed over an unacknowledged one: the drive's own gating
    // never does it, so the count stays 0 through all of the above.
    EXPECT_EQ(ask(R"({"cmd":"cd_overwrite","id":6})"),
              "{\"id\":6,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
              "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n");
}

// In a headless run the opened game menu holds the emulation thread in its
// modal loop; the loop keeps serving the debug server, so a client sees the
// menu open, closes it, and the host frames go on.
TEST_F(DebugServer, OpenGameMenuStillAnswersAndCloses) {
    std::string sector(2352, '\0');
    for (const char* name : {"a", "b"}) {
        kxtest::write_text(dir / (std::string(name) + ".bin"), sector);
        kxtest::write_text(dir / (std::string(name) + ".cue"),
                           "FILE \"" + std::string(name) + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
    const std::string a = (dir / "a.cue").string(), b = (dir / "b.cue").string();
    const char* paths[] = {a.c_str(), b.c_str()};
    cdrom_reset(a.c_str());
    cdrom_set_disc_list(paths, 2, 1);
    game_menu_register();
    const bool was_headless = headless;
    headless = true;
    start_emulation();
    wait_frames(2);
    EXPECT_EQ(field(ask(R"({"cmd":"runtime_menu","op":"open"})"), "open"), "true");
    const struct {
        const char* line;
        const char* open;
    } steps[] = {
        {R"({"cmd":"runtime_menu","op":"status"})", "true"},
        {R"({"cmd":"runtime_menu"})", "true"},
        {R"({"cmd":"runtime_menu","op":"close"})", "false"},
        {R"({"cmd":"runtime_menu","op":"status"})", "false"},
    };
    for (const auto& c : steps) {
        const std::string r = ask(c.line);
        EXPECT_EQ(field(r, "ok"), "true") << c.line << r;
        EXPECT_EQ(field(r, "open"), c.open) << c.line;
    }
    // Frames run again once the menu is closed.
    wait_frames(3);
    EXPECT_EQ(field(ask(R"({"cmd":"ping"})"), "ok"), "true");
    game_menu_close();  // never left open for the thread to wait in
    stop = true;
    emu.join();
    headless = was_headless;
}

// Load turbo's switch, and the edges of the reading, loading and boost
// states while the drive reads a one-sector disc with acceleration on.
TEST_F(DebugServer, LoadTurboAndLoadTransitions) {
    start_emulation();
    const struct {
        const char* n;
        const char* enabled;
    } switches[] = {{"1", "1"}, {"2", "1"}, {"-1", "1"}, {"0", "0"}};
    for (const auto& c : switches)
        EXPECT_EQ(field(ask(std::string(R"({"cmd":"turbo_loads","n":)") + c.n + "}"), "enabled"), c.enabled) << c.n;
    EXPECT_EQ(ask(R"({"cmd":"turbo_loads","id":3})"),
              "{\"id\":3,\"ok\":true,\"enabled\":0,\"load_active\":0,\"game_started\":0,\"turbo_frames\":0}\n");

    kxtest::write_text(dir / "a.bin", std::string(2352, '\0'));
    kxtest::write_text(dir / "a.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    emulate = false;  // the drive and the boost are driven from here while nothing emulates
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cdrom_reset((dir / "a.cue").string().c_str());
    loading_boost_reset();
    EXPECT_EQ(ask(R"({"cmd":"load_transitions","id":4})"), "{\"id\":4,\"ok\":true,\"total\":0,\"edges\":[]}\n");
    EXPECT_EQ(field(ask(R"({"cmd":"turbo_loads","n":1})"), "enabled"), "1");
    dispatch_set_game_entry_reached(1);
    cdrom_reg_write(0x1F801800, 0);
    cdrom_reg_write(0x1F801801, 0x06);  // ReadN
    for (int i = 0; i < 4000 && !cdrom_is_reading(); ++i) sched_charge_unscaled(1024);
    ASSERT_TRUE(cdrom_is_reading());
    // Reading and loading from frame 100; the boost from the fourth frame.
    for (uint32_t f = 100; f < 106; ++f) loading_boost_frame(f);
    const std::string turbo = ask(R"({"cmd":"turbo_loads"})");
    EXPECT_EQ(field(turbo, "load_active"), "1");
    EXPECT_EQ(field(turbo, "game_started"), "1");
    const std::string all = ask(R"({"cmd":"load_transitions","count":0})");
    EXPECT_EQ(field(all, "total"), "2");
    // count 0 takes the newest edge alone; 600 is clamped to the ring.
    EXPECT_EQ(all.find("\"seq\":0"), std::string::npos) << all;
    EXPECT_EQ(field(all, "frame"), "103");
    EXPECT_EQ(field(all, "turbo"), "1");
    EXPECT_EQ(field(all, "load_run"), "4");
    const std::string both = ask(R"({"cmd":"load_transitions","count":600})");
    const size_t second = both.find("{\"seq\":1");
    ASSERT_NE(second, std::string::npos) << both;
    EXPECT_EQ(field(both, "seq"), "0");
    EXPECT_EQ(field(both, "frame"), "100");
    EXPECT_EQ(field(both, "read"), "1");
    EXPECT_EQ(field(both, "load"), "1");
    EXPECT_EQ(field(both, "turbo"), "0");
    EXPECT_EQ(field(both.substr(second), "turbo"), "1");

    dispatch_set_game_entry_reached(0);
    load_acceleration_reset();
    loading_boost_reset();
    cdrom_reset(nullptr);
}

TEST_F(DebugServer, HeldPadWordReachesThePadPort) {
    start_emulation();
    ask(R"({"cmd":"set_input","buttons":"FFEF"})");
    wait_frames(2);
    EXPECT_EQ(field(ask(R"({"cmd":"pad_status"})"), "pad"), "0xFFEF");
    ask(R"({"cmd":"clear_input"})");
}

// Pad input: the handlers run on the emulation thread (which only polls
// here), and the test plays the host frame's part by asking for each port's
// word.
class DebugInput : public DebugServer {
protected:
    void SetUp() override {
        DebugServer::SetUp();
        emulate = false;
        start_emulation();
        ask(R"({"cmd":"clear_input"})");
        ask(R"({"cmd":"input_route_clear"})");
    }
    std::vector<int> words(int port, int n) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) out.push_back(dbg_input_route_next(port));
        return out;
    }
};

TEST_F(DebugInput, OverridesAndTheirRefusals) {
    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"set_input","layer":"host","connected":5})", "connected must be -1 (automatic), 0, or 1"},
        {R"({"cmd":"set_input","layer":"hosted"})", "missing buttons"},
        {R"({"cmd":"set_input","buttons":"FFEF","pad_type":3})", "pad_type must be -1 (automatic), 0, 1, or 2"},
        {R"({"cmd":"press","buttons":"FFEF"})", "missing buttons"},
        {R"({"cmd":"press","buttons":65519,"connected":-2})", "connected must be -1 (automatic), 0, or 1"},
    };
    for (const auto& c : refusals) EXPECT_EQ(error_of(c.line), c.error) << c.line;
    EXPECT_FALSE(dbg_input_override_active());

    // A press without frames lasts exactly two frames.
    EXPECT_EQ(ask(R"({"cmd":"press","id":2,"buttons":65519})"), ok_line(2));
    EXPECT_EQ(words(1, 3), (std::vector<int>{0xFFEF, 0xFFEF, -1}));

    // A quoted word is hexadecimal and held until cleared.
    ask(R"({"cmd":"set_input","buttons":"FFEF","lx":300,"ry":0})");
    EXPECT_EQ(words(1, 3), (std::vector<int>{0xFFEF, 0xFFEF, 0xFFEF}));
    EXPECT_TRUE(dbg_input_override_active());
    const std::string status = ask(R"({"cmd":"pad_status","id":6})");
    EXPECT_EQ(field(status, "override"), "65519");
    EXPECT_EQ(field(status, "override_axes_valid"), "true");
    EXPECT_NE(status.find("\"override_axes\":[255,128,128,0]"), std::string::npos) << status;
    EXPECT_NE(status.find("\"slot0\":{\"buttons\":\"0x"), std::string::npos) << status;

    // The host layer keeps its own record and leaves the pad override alone.
    ask(R"({"cmd":"set_input","layer":"host","buttons":"0xFFFE","lt":400,"rt":7})");
    uint16_t host_buttons = 0;
    uint8_t lt = 0, rt = 0;
    ASSERT_TRUE(dbg_input_host_layer(&host_buttons, nullptr, &lt, &rt));
    EXPECT_EQ(host_buttons, 0xFFFE);
    EXPECT_EQ(lt, 255);
    EXPECT_EQ(rt, 7);
    EXPECT_EQ(words(1, 1), std::vector<int>{0xFFEF});

    // Port 2 has its own timed word; clearing port 2 leaves port 1 alone.
    ask(R"({"cmd":"press","buttons":4660,"frames":1,"port":2})");
    EXPECT_EQ(words(2, 2), (std::vector<int>{0x1234, -1}));
    ask(R"({"cmd":"set_input","buttons":"1234","port":2})");
    EXPECT_EQ(ask(R"({"cmd":"clear_input","id":3,"port":2})"), ok_line(3));
    EXPECT_EQ(words(2, 1), std::vector<int>{-1});
    EXPECT_EQ(words(1, 1), std::vector<int>{0xFFEF});
    ask(R"({"cmd":"clear_input"})");
    EXPECT_EQ(words(1, 1), std::vector<int>{-1});
    EXPECT_FALSE(dbg_input_override_active());
}

TEST_F(DebugInput, RoutesPlayStepByStep) {
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start"})"), "input route is empty");
    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"input_route_append","frames":0,"buttons":1})", "frames must be positive"},
        {R"({"cmd":"input_route_append","frames":2})", "buttons must be a 16-bit pad word"},
        {R"({"cmd":"input_route_append","frames":2,"buttons":65536})", "buttons must be a 16-bit pad word"},
    };
    for (const auto& c : refusals) EXPECT_EQ(error_of(c.line), c.error) << c.line;
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","id":1,"frames":3,"buttons":65534})"),
              "{\"id\":1,\"ok\":true,\"steps\":1}\n");
    ask(R"({"cmd":"input_route_append","frames":2,"buttons":65533})");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","port":3})"), "port must be 1 or 2");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","after_load":1,"at_frame":5})"),
              "after_load must be 0 or 1 and cannot combine with at_frame");

    // A held override is dropped when the route takes the port.
    ask(R"({"cmd":"set_input","buttons":"0"})");
    // The host frame counter is the route's clock: a start frame in the future
    // waits for it, one already passed starts at once.
    host_frame_counter_value = 10;
    EXPECT_EQ(field(ask(R"({"cmd":"input_route_start","at_frame":12})"), "start_frame"), "12");
    EXPECT_EQ(words(1, 1), std::vector<int>{-1});
    host_frame_counter_value = 12;
    EXPECT_EQ(words(1, 1), std::vector<int>{0xFFFE});
    EXPECT_EQ(field(ask(R"({"cmd":"input_route_start","at_frame":5})"), "start_frame"), "12");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","frames":1,"buttons":1})"), "input route is active");
    EXPECT_EQ(words(1, 6), (std::vector<int>{0xFFFE, 0xFFFE, 0xFFFE, 0xFFFD, 0xFFFD, -1}));
    EXPECT_EQ(ask(R"({"cmd":"input_route_status","id":7})"),
              "{\"id\":7,\"ok\":true,\"active\":false,\"steps\":2,\"port\":1,\"waiting_for_load\":false,\"index\":2,"
              "\"remaining\":0}\n");

    // Waiting for a load: nothing plays until the load releases it.
    EXPECT_EQ(field(ask(R"({"cmd":"input_route_start","port":2,"after_load":1})"), "start_frame"), "0");
    EXPECT_EQ(words(2, 2), (std::vector<int>{-1, -1}));
    dbg_input_route_on_load();
    EXPECT_EQ(words(2, 1), std::vector<int>{0xFFFE});
    // Clearing port 1 leaves a port-2 route playing; stop keeps the steps.
    ask(R"({"cmd":"clear_input","port":1})");
    EXPECT_EQ(words(2, 1), std::vector<int>{0xFFFE});
    ask(R"({"cmd":"input_route_stop"})");
    EXPECT_EQ(words(2, 1), std::vector<int>{-1});
    EXPECT_EQ(field(ask(R"({"cmd":"input_route_status"})"), "steps"), "2");

    // A route holds at most 4096 steps (the first 4096 appended directly;
    // the emulation thread is idle between requests).
    ask(R"({"cmd":"input_route_clear"})");
    for (int i = 0; i < 4096; ++i) cmd_input_route_append(0, R"({"frames":1,"buttons":1})");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","frames":1,"buttons":1})"), "input route is full");
}

// The PNG stream is stored deflate blocks of at most 65535 bytes.
TEST(DebugPng, StoredBlocksAndAdler) {
    kxtest::TempDir dir;
    const struct {
        uint32_t width, height;
    } cases[] = {
        {1, 1},     // 4 raw bytes: one block
        {28, 771},  // exactly 65535 raw bytes: one block
        {85, 256},  // 65536 raw bytes: a second block of 1 byte
        {0, 0},     // no data: one empty final block
    };
    for (const auto& c : cases) {
        const size_t raw = (size_t(c.width) * 3 + 1) * c.height;
        const size_t want_blocks = raw == 0 ? 1 : (raw + 65534) / 65535;
        std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
        const fs::path p = dir.path() / "t.png";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_TRUE(dbg_png_write(f, rgb.data(), c.width, c.height));
        std::fclose(f);
        std::ifstream in(p, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // IDAT follows the 8-byte signature and the 25-byte IHDR chunk.
        const size_t idat = 8 + 25;
        ASSERT_EQ(std::string(bytes.begin() + idat + 4, bytes.begin() + idat + 8), "IDAT");
        const uint32_t length = uint32_t(bytes[idat]) << 24 | bytes[idat + 1] << 16 | bytes[idat + 2] << 8 |
                                bytes[idat + 3];
        EXPECT_EQ(length, 2 + want_blocks * 5 + raw + 4) << c.width << "x" << c.height;
        EXPECT_EQ(bytes[idat + 8], 0x78);
        EXPECT_EQ(bytes[idat + 10], want_blocks == 1 ? 1 : 0);  // BFINAL of the first block
        if (c.width > 0) {
            const dbgtest::Image img = dbgtest::decode_png(p.string());
            EXPECT_EQ(img.width, c.width);
            EXPECT_EQ(img.rgb, rgb);
        }
    }
}

}  // namespace

// Widescreen in a real session: the widescreen scene (guest/programs/
// gte/ws_scene.c, drawing on several frames) booted from a disc by the open BIOS
// in kestrelix-game --headless, its game.toml asking for a display aspect and
// listing the cull routine's screen-x site. The picture is read back through
// the debug server's screenshot, which shows the wide surface when the frame
// is native-wide. With 4:3 the picture is the console's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;
using dbgtest::field;
using dbgtest::number;

namespace {

#ifdef KX_WS_SCENE_FRAMES_EXE

// The scene's colours as the PNG shows them (24-bit, reduced to 15 bits and
// widened again).
uint32_t shown(uint32_t c) {
    auto ch = [](uint32_t v) { return ((v >> 3) << 3) | (v >> 5); };
    return ch(c & 0xFF) << 16 | ch((c >> 8) & 0xFF) << 8 | ch((c >> 16) & 0xFF);
}

struct Span {
    int x0 = -1, x1 = -1;
};

Span span(const dbgtest::Image& img, int y, uint32_t colour) {
    Span s;
    for (uint32_t x = 0; x < img.width; ++x) {
        const uint8_t* p = &img.rgb[(size_t(y) * img.width + x) * 3];
        if ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) == colour) {
            if (s.x0 < 0) s.x0 = int(x);
            s.x1 = int(x);
        }
    }
    return s;
}

struct Session {
    kxtest::TempDir dir;
    pid_t pid = -1;
    int port = 0;
    std::vector<std::string> replies;

    // Boots the scene from a disc with a game.toml whose [video] and
    // [widescreen] tables carry `extra`.
    explicit Session(const std::string& extra) {
        const fs::path tree = dir / "tree";
        fs::create_directories(tree);
        kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\WS.EXE;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
        kxtest::write_file(tree / "WS.EXE", kxtest::read_file(KX_WS_SCENE_FRAMES_EXE));
        const auto iso = kxtest::run_command({"genisoimage", "-quiet", "-o", (dir / "ws.iso").string(), tree.string()},
                                             true);
        EXPECT_EQ(iso.status, 0) << iso.out;
        char site[16];
        std::snprintf(site, sizeof site, "0x%08X", kxtest::guest_symbol(KX_WS_SCENE_FRAMES_ELF, "ws_cull_site"));
        fs::create_directory_symlink(KX_BIOS_DIR, dir / "bios");
        kxtest::write_text(dir / "game.toml",
                           "[game]\nname = \"WS\"\nid = \"KXWS-00001\"\nexe = \"WS.EXE\"\n"
                           "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                           "stack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"ws.seeds\"\n"
                           "[runtime]\noverlay_cache = true\noverlay_region_floor = \"0x10000\"\n" +
                               extra + "[widescreen.cull]\nscreen_x_sites = [\"" + site + "\"]\n");
        port = dbgtest::free_port();
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (::chdir(dir.path().c_str()) != 0) _exit(126);
            for (const char* v : {"PSX_DEBUG_SERVER", "PSX_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY"}) ::unsetenv(v);
            ::setenv("APPIMAGE", (dir / "kestrelix.AppImage").c_str(), 1);
            ::setenv("PSX_EXIT_HALT", "1", 1);
            ::setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
            const std::string port_text = std::to_string(port);
            ::execl(KX_GAME_EXE, KX_GAME_EXE, "--headless", "--game", "game.toml", "--disc", "ws.iso",
                    "--debug-port", port_text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Session() {
        if (pid > 0) {
            ask(R"({"cmd":"quit"})");
            int st = 0;
            for (int i = 0; i < 500 && ::waitpid(pid, &st, WNOHANG) != pid; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
        }
    }

    std::string ask(const std::string& line) {
        replies.push_back(dbgtest::request(port, line));
        return replies.back();
    }

    // Waits until the program has drawn its frames and returned (the frame
    // counter stands still).
    bool wait_for_end() {
        long long frame = -1;
        int unchanged = 0;
        for (int i = 0; i < 1500 && unchanged < 20; ++i) {
            const std::string r = ask(R"({"cmd":"frame"})");
            const long long f = field(r, "ok") == "true" ? number(r, "frame") : -1;
            unchanged = f >= 0 && f == frame ? unchanged + 1 : 0;
            frame = f;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return unchanged >= 20;
    }

    dbgtest::Image screenshot() {
        const std::string r = ask(R"({"cmd":"screenshot","path":"shot.png"})");
        EXPECT_EQ(field(r, "ok"), "true") << r;
        return dbgtest::decode_png((dir / "shot.png").string());
    }

    std::string output() const { return kxtest::read_text(dir / "out.txt"); }
};

#endif

TEST(WidescreenSession, TheConfiguredAspectWidensTheSessionsPicture) {
#ifndef KX_WS_SCENE_FRAMES_EXE
    GTEST_SKIP() << "this build has no open BIOS for disc boots";
#else
    const uint32_t backdrop = shown(0x402010), floor = shown(0x208040), centre = shown(0x00FFFF),
                   left = shown(0xFF8000);
    struct Case {
        const char* toml;
        const char* line;  // the start-up line, empty when widescreen stays off
        uint32_t width;
        int centre_x0, centre_x1, left_x1;  // left_x1 -1: the left square is culled
        const char* nw;                     // ws_nw's mode and extra width
    } cases[] = {
        // Native-wide (game.toml's default): 53 more columns a side, drawn
        // by the renderer, the 3D square in its place among them.
        {"[video]\naspect_ratio = \"16:9\"\n[widescreen]\nfull_2d = true\n",
         "kestrelix: widescreen 16:9 (native-wide, present 1:1; engages at game entry)\n", 426, 173, 252, -1,
         "\"native_wide\":1,\"mode\":2,\"nw_extra\":106"},
        // Projection: the GTE squeezes the scene into the 4:3 picture that
        // the presenter stretches; the widened cull keeps the left square.
        {"[video]\naspect_ratio = \"16:9\"\n[widescreen]\nfull_2d = true\nnative_wide = false\n",
         "kestrelix: widescreen 16:9 (GTE X-squash + stretched present; engages at game entry)\n", 320, 130, 189, 9,
         "\"native_wide\":0,\"mode\":1,\"nw_extra\":0"},
        // No aspect asked for: the console's picture.
        {"[widescreen]\nfull_2d = true\n", "", 320, 120, 199, -1, "\"native_wide\":1,\"mode\":0,\"nw_extra\":0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        Session s(c.toml);
        ASSERT_TRUE(s.wait_for_end()) << s.output();
        const std::string out = s.output();
        if (c.line[0] != 0) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("kestrelix: widescreen"), std::string::npos) << out;
        }
        const dbgtest::Image img = s.screenshot();
        ASSERT_EQ(img.width, c.width);
        ASSERT_EQ(img.height, 240u);
        // The backdrop and the floor (wider than the screen) fill every column.
        EXPECT_EQ(span(img, 4, backdrop).x0, 0);
        EXPECT_EQ(span(img, 4, backdrop).x1, int(c.width) - 1);
        EXPECT_EQ(span(img, 215, floor).x0, 0);
        EXPECT_EQ(span(img, 215, floor).x1, int(c.width) - 1);
        EXPECT_EQ(span(img, 120, centre).x0, c.centre_x0);
        EXPECT_EQ(span(img, 120, centre).x1, c.centre_x1);
        EXPECT_EQ(span(img, 120, left).x1, c.left_x1);
        const std::string nw = s.ask(R"({"cmd":"ws_nw"})");
        EXPECT_NE(nw.find(c.nw), std::string::npos) << nw;
        // The display band of the wide surface, when there is one.
        const std::string band = s.ask(R"({"cmd":"screenshot_wide_hires","path":"band.png"})");
        if (c.width > 320) {
            EXPECT_NE(band.find("\"width\":426,\"height\":240,\"scale\":1}"), std::string::npos) << band;
            EXPECT_EQ(span(dbgtest::decode_png((s.dir / "band.png").string()), 215, floor).x1, 425);
        } else {
            EXPECT_EQ(field(band, "error"), "no wide surface (native-wide not engaged?)") << band;
        }
    }
#endif
}

}  // namespace

// The save-state menu and the rewind strip on a running guest: the shipped
// demo runs under the core's run loop with the real VBlank hook, host frame
// and software present (a 640 x 480 window on SDL's dummy driver, so the
// picture is read back 1:1). F7 opens the save-state menu, its keys pick a
// slot and save, F7 again and "l" load it back; the rewind pad binding opens
// the strip, the virtual gamepad steps back and confirms. The frames shown
// go into the present image ring. A script driven from the overlay drawer
// (called on the main thread just before each picture is shown, inside the
// menus' loops too) checks what is on screen and queues the next keys.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/drive/drive.h"
#include "common/guest_run.h"
#include "common/test_util.h"
#include "common/virtual_pad.h"
#include "core/dma/dma.h"
#include "core/time/timers.h"
#include "gpu/ports/gpu.h"
#include "gpu/mdec/mdec.h"
#include "host/display/front_end_window.h"
#include "host/controls/host_events.h"
#include "host/frame/host_frame.h"
#include "host/controls/host_keymap.h"
#include "host/session/host_state.h"
#include "host/display/osd.h"
#include "host/input/bindings.h"
#include "host/input/controller.h"
#include "input/pad.h"
#include "render_gl/present/present.h"
#include "render_gl/present/images/present_image_ring.h"
#include "state/slots/requests.h"
#include "state/rewind/rewind.h"
#include "state/menu/savestate_menu.h"
#include "state/slots/slots.h"
#include "sound/spu/spu.h"

#ifdef KX_DEMO_BIOS
extern const BiosBackend kxdemo_backend;
#endif

namespace {

constexpr uint32_t kBios = 0x0B105000u, kEntry = 0x80010000u;
constexpr int kRewindPadButton = SDL_CONTROLLER_BUTTON_LEFTSHOULDER;  // with Back held

SDL_Joystick* joy = nullptr;

void push_key(SDL_Keycode key, uint16_t mods = 0) {
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        e.key.keysym.mod = mods;
        SDL_PushEvent(&e);
    }
}

void hold(int button, bool down) {
    SDL_JoystickSetVirtualButton(joy, button, down ? 1 : 0);
    SDL_GameControllerUpdate();
}

// The window's pixels as the renderer holds them before the present.
std::vector<uint32_t> read_window(SDL_Renderer* r) {
    std::vector<uint32_t> px(640 * 480);
    SDL_Rect all{0, 0, 640, 480};
    if (SDL_RenderReadPixels(r, &all, SDL_PIXELFORMAT_ARGB8888, px.data(), 640 * 4) != 0) px.clear();
    return px;
}

struct Script {
    bool active = false;
    int frames = 0;            // host frames seen by the per-frame callback
    int step = 0;
    int passes = 0;            // drawer calls in the current step
    uint32_t game_pixel = 0;   // a pixel of the plain picture
    bool menu_on_screen = false, saved_slot_shown = false, strip_on_screen = false, game_above_strip = false;
    bool rewind_loaded = false;
    std::vector<std::string> failures;
} script;

void frame_script() {
    if (!script.active) return;
    ++script.frames;
    if (script.step == 10 && !script.rewind_loaded) {
        uint32_t ms = 0;
        const char* toast = savestate_toast(&ms);
        script.rewind_loaded = toast != nullptr && std::strcmp(toast, "Rewind loaded") == 0;
    }
    if (script.step == 0 && script.frames == 8) {
        push_key(SDLK_F7);
        script.step = 1;
        script.passes = 0;
    }
    if (script.step == 3 && script.frames >= 14 && !savestate_request_pending()) {
        ASSERT_TRUE(savestate_slot_exists(2));
        push_key(SDLK_F7);
        script.step = 4;
        script.passes = 0;
    }
    if (script.step == 6 && script.frames >= 22 && rewind_snap_count() >= 3) {
        // The rewind pad binding: Back with the left shoulder.
        hold(SDL_CONTROLLER_BUTTON_BACK, true);
        hold(kRewindPadButton, true);
        script.step = 7;
        script.passes = 0;
    }
}

void drawer(SDL_Renderer* renderer, int, int) {
    osd_menu_frame(renderer);
    // A step that never finishes fails the test instead of holding the
    // guest in a menu for good.
    if (++script.passes > 600 && script.step < 10) {
        script.failures.push_back("stuck at step " + std::to_string(script.step));
        script.step = 99;
        if (savestate_menu_is_open()) savestate_menu_close();
        rewind_menu_cancel();
    }
    switch (script.step) {
    case 0:
        if (script.frames >= 4 && script.game_pixel == 0) script.game_pixel = read_window(renderer).at(100 * 640 + 600);
        break;
    case 1: {
        // The menu covers the picture exactly as it draws itself.
        if (!savestate_menu_is_open()) break;
        int stride = 0, height = 0;
        const uint32_t* menu = savestate_menu_draw(&stride, &height);
        const std::vector<uint32_t> shown = read_window(renderer);
        script.menu_on_screen = menu != nullptr && stride == 640 && height == 480 && shown.size() == 640u * 480 &&
                                std::memcmp(menu, shown.data(), shown.size() * 4) == 0;
        // Slot 3, then Shift+Enter saves to it.
        push_key(SDLK_3);
        push_key(SDLK_RETURN, KMOD_LSHIFT);
        script.step = 2;
        break;
    }
    case 2:
        if (!savestate_menu_is_open()) script.step = 3;
        break;
    case 4:
        if (!savestate_menu_is_open()) break;
        // The saved slot now shows its date instead of "NEW SLOT"; "l" loads it.
        script.saved_slot_shown = savestate_menu_selected() == 2 && savestate_slot_exists(2);
        push_key(SDLK_l);
        script.step = 5;
        break;
    case 5:
        if (!savestate_menu_is_open()) script.step = 6;
        break;
    case 7:
        if (!rewind_menu_open()) break;
        hold(SDL_CONTROLLER_BUTTON_BACK, false);
        hold(kRewindPadButton, false);
        if (rewind_menu_alpha() < 1.0f) break;
        {
            // The strip slid in at the bottom: the selected preview's frame
            // (yellow, at strip row 17) 304 rows down, the game above it.
            const std::vector<uint32_t> shown = read_window(renderer);
            script.strip_on_screen = shown.size() == 640u * 480 && shown[(304 + 18) * 640 + 258] == 0xFFFFD24Du;
            script.game_above_strip = shown.size() == 640u * 480 && shown[100 * 640 + 600] == script.game_pixel;
        }
        // One snapshot back (d-pad left), then Cross (A) confirms.
        hold(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
        script.step = 8;
        break;
    case 8:
        hold(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
        hold(SDL_CONTROLLER_BUTTON_A, true);
        script.step = 9;
        break;
    case 9:
        if (!rewind_menu_open()) {
            hold(SDL_CONTROLLER_BUTTON_A, false);
            script.step = 10;
        }
        break;
    default:
        break;
    }
}

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef KX_DEMO_BIOS
        GTEST_SKIP() << "this build has no translated open BIOS";
#endif
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("PSX_REWIND", "1", 1);
        setenv("PSX_REWIND_INTERVAL", "4", 1);
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        index_ = kxtest::attach_virtual_gamepad("Virtual Menu Pad");
        ASSERT_GE(index_, 0) << SDL_GetError();
        joy = SDL_JoystickOpen(index_);
        ASSERT_NE(joy, nullptr);
        testing::internal::CaptureStdout();
        controller_mode_apply("auto", 1);
        open_controllers();
        WindowRequest w;
        w.title = "menus";
        w.renderer = 0;
        w.window_width = 640;
        w.vsync = 0;
        w.smooth = false;
        saved_headless_ = headless;
        hidden_window = true;
        headless = false;
        const int opened = open_game_window(w);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(opened, -1);
        ASSERT_NE(host_controller.gamepad, nullptr);
        host_keymap(nullptr);
        // The default pad mapping (input.ini is written into the folder).
        load_input_bindings((dir_.path() / "kestrelix-game").c_str());
        host_controls = HostFrameControls{};
        host_controls.pad_hotkeys[0] = kRewindPadButton + 1;  // Back + the button
        reset_boot_counters();
        osd_reset();
        savestate_disc_suffix(0);
        savestate_set_content_scope(nullptr);
        savestate_set_blocked(false);
        savestate_bios_isolate_migrate(dir_.path().c_str(), kBios, kEntry, "openbios", 0);
        rewind_reread_env();
        rewind_init(kBios, kEntry);
        script = Script{};
        script.active = true;
        frame_callback_register(frame_script);
        present_set_overlay_drawer(drawer);
    }
    void TearDown() override {
        script.active = false;
        present_set_overlay_drawer(nullptr);
        savestate_slots_reset();
        rewind_shutdown();
        unsetenv("PSX_REWIND");
        unsetenv("PSX_REWIND_INTERVAL");
        rewind_reread_env();
        host_controls = HostFrameControls{};
        reset_boot_counters();
        close_game_window();
        host_controller_close();
        if (joy != nullptr) SDL_JoystickClose(joy);
        if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
        SDL_Quit();
        osd_reset();
        headless = saved_headless_;
        hidden_window = false;
    }
    kxtest::TempDir dir_;
    bool saved_headless_ = headless;
    int index_ = -1;
};

TEST_F(Menus, SaveStateMenuAndRewindStripOverTheGame) {
#ifdef KX_DEMO_BIOS
    const std::vector<uint8_t> rom = kxtest::read_file(KX_DEMO_BIOS);
    kxtest::power_on_with_rom(rom);
    dma_reset();
    timers_reset();
    gpu_init();
    gpu_reset(1);
    mdec_reset();
    spu_init();
    cdrom_reset(nullptr);
    pad_ports_reset();
    gpu_set_vblank_hook(host_vblank_hook);
    testing::internal::CaptureStderr();
    const std::string tty = kxtest::run_guest_from_reset(&kxdemo_backend);
    const std::string err = testing::internal::GetCapturedStderr();
    gpu_set_vblank_hook(nullptr);
    for (const std::string& f : script.failures) ADD_FAILURE() << f;
    EXPECT_EQ(script.step, 10) << err;
    EXPECT_TRUE(script.menu_on_screen);
    EXPECT_TRUE(script.saved_slot_shown);
    EXPECT_TRUE(script.strip_on_screen);
    EXPECT_TRUE(script.game_above_strip);
    // The slot was loaded back and a rewind snapshot was loaded: the demo's
    // 40 frames took more host frames than 40.
    SavestateStatus status{};
    savestate_status_snapshot(&status);
    EXPECT_EQ(status.last_op_is_load, 1);
    EXPECT_EQ(status.last_slot, 2);
    EXPECT_EQ(status.last_ok, 1);
    EXPECT_TRUE(script.rewind_loaded);
    EXPECT_NE(tty.find("40 frames, goodbye"), std::string::npos) << tty;
    EXPECT_GT(host_frame_counter(), 40u);
    // The shown frames went into the present image ring.
    uint32_t first = 0, last = 0, count = 0;
    present_ring_frame_range(&first, &last, &count);
    EXPECT_GT(count, 30u);
#endif
}

}  // namespace

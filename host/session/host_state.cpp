/*
 * Holds the process-wide host values at their start-up defaults and owns the pad control table.
 * The two disc acceptance lists are passed on by reference, so a change made through them reaches
 * the disc code itself.
 */
#include "host/session/host_state.h"

#include "mods/content/disc_layout.h"

int host_argc = 0;
char** host_argv = nullptr;
bool headless = false;
bool headless_opengl = false;
bool hidden_window = false;
bool host_verbose = false;
std::string host_game_config_path;
std::string host_settings_path;
std::string host_window_title = "Kestrelix";
std::vector<uint8_t> launcher_netplay_block;
int32_t mod_controller_mode = -1;
uint64_t session_load_generation = 0;

// The disc code keeps the lists; every layout check reads them there.
std::vector<std::string>& required_disc_sha256() { return accepted_disc_images(); }

std::vector<std::string>& required_disc_fps() { return accepted_disc_tocs(); }

std::vector<PadControlBinding>& pad_control_table() {
    // Built on the first call and shared by every caller, so sources bound to a row stay for the
    // run. Stick rows have no pad bit; "ls_up" carries 0x0010, the bit of "up", as its alias,
    // while the "rs_" rows carry neither.
    static std::vector<PadControlBinding> table = {
        {0x0010, "up", {}, 0},        {0x0040, "down", {}, 0},      {0x0080, "left", {}, 0},
        {0x0020, "right", {}, 0},     {0x4000, "cross", {}, 0},     {0x2000, "circle", {}, 0},
        {0x8000, "square", {}, 0},    {0x1000, "triangle", {}, 0},  {0x0400, "l1", {}, 0},
        {0x0800, "r1", {}, 0},        {0x0100, "l2", {}, 0},        {0x0200, "r2", {}, 0},
        {0x0002, "l3", {}, 0},        {0x0004, "r3", {}, 0},        {0x0008, "start", {}, 0},
        {0x0001, "select", {}, 0},    {0, "ls_up", {}, 0x0010},     {0, "ls_down", {}, 0x0040},
        {0, "ls_left", {}, 0x0080},   {0, "ls_right", {}, 0x0020},  {0, "rs_up", {}, 0},
        {0, "rs_down", {}, 0},        {0, "rs_left", {}, 0},        {0, "rs_right", {}, 0},
    };
    return table;
}

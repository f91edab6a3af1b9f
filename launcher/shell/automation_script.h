// The launcher driven by a short script in JQZ_SCRIPT, for automated tests:
// commands separated by ';' switch views, start captures, inject mouse
// (clicks, right clicks, drags), key, text and pad events, resize the window, wait, take screenshots and
// quit. The frame loop runs at most one command per frame, after drawing
// and before the swap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LauncherPlatform;
struct LauncherModel;

// Splits a script: at most 64 commands of the first 2047 characters,
// leading spaces removed, empty commands dropped.
std::vector<std::string> script_parse(const char* text);
// Reads JQZ_SCRIPT (once per launcher run).
void script_load();
void script_load_text(const char* text);
// One step with the model; the script's end sets exit_request to 2.
void script_step(LauncherPlatform* platform, LauncherModel* model);
// A step of the model-free commands only (while a job or preparation
// runs); true once the script has ended.
bool script_finished(LauncherPlatform* platform);
bool run_script_command(LauncherPlatform* platform, LauncherModel* model);
bool script_screenshot(const char* path, int width, int height);
// A scripted drag holds the left button down.
bool script_mouse_held();
// A script was loaded for this run: the launcher draws every frame until it
// closes (the script's waits count frames, and its end is seen by a frame).
bool script_running();

void inject_pad_button(int button);
void inject_pad_axis(int axis, int value);
void inject_click(LauncherPlatform* platform, float x, float y, int button = 1);  // 1 left, 3 right
void inject_key(LauncherPlatform* platform, int32_t key_code);

// The synthetic gamepad's joystick id.
constexpr int32_t kScriptPadId = 42;

// The other consoles' bindings as the launcher model edits them, beside the
// PlayStation's own (binding_model.h): the NES runner's free-camera keys and
// Zapper choices, the N64 runner's per-player bindings and pad profiles, and
// the SNES runner's gamepad layouts, pad profiles and the settings it keeps
// in its config.ini. Each operation does nothing for another console.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherSettings;
struct LauncherHostConfig;
struct LauncherGamepadInfo;

// NES (only while the host does not keep the bindings): the 12 camera
// labels, binding one camera action (0-11), the camera defaults, and the
// model's two Zapper choices written into the keybinds file.
void nes_camera_labels(LauncherModel* m);
void nes_camera_bind(LauncherModel* m, int action, uint32_t code);
void nes_camera_reset_all(LauncherModel* m);
void nes_zapper_store_model(LauncherModel* m);

// N64: a binding of input 0-17 for player 1-8 (the pad table for a pad
// input of a gamepad player, the keyboard table otherwise), and the pad
// profile operations of input.ini beside input.cfg.
void n64_binding_set_for_player(LauncherModel* m, int player, int input, int slot, uint32_t kind, int32_t value);
void n64_pad_save_profile(LauncherModel* m, int player);
void n64_pad_rename(LauncherModel* m, int player, const char* name);
void n64_pad_forget(LauncherModel* m, int player);

// SNES: player indexes 0-7 for the layout, players 1-8 for the profiles.
void snes_gamepad_set(LauncherModel* m, int player_index, int control, int kind, int index, int direction);
int snes_player_has_profile(const LauncherModel* m, int player);
void snes_profile_apply(LauncherModel* m, int player);
void snes_profile_save(LauncherModel* m, int player);
void snes_profile_rename(LauncherModel* m, int player, const char* name);
void snes_profile_forget(LauncherModel* m, int player);
// Each frame with the connected pads: gamepad players get free pads and
// follow their pads across reconnection.
void snes_sync_pads(LauncherModel* m, const LauncherGamepadInfo* pads, int count);

// The SNES runner's settings in config.ini (the host's config path, else
// "config.ini"): read into the settings record before the launcher opens,
// and the changed values written back when it closes. Both do nothing
// unless the host's system is "SUPER NINTENDO".
bool is_super_nintendo_profile(const LauncherHostConfig* host);
void read_snes_config(LauncherSettings* settings, const LauncherHostConfig* host);
void write_snes_config(const LauncherSettings* now, const LauncherSettings* before, const LauncherHostConfig* host);

// The session's display aspect: what mods, the launcher's choice, the title's
// own game.toml value or the debug server select, and how it is handed to the
// widescreen engine (native-wide or projection mode, held at 4:3 until the
// game's entry point runs). Main thread only.
#pragma once

#include <cstdint>
#include <string>

// A fixed aspect num:den (both 1..99, not narrower than 4:3); logs the
// selection or the refusal and returns whether it was taken.
bool mod_select_fixed_display_aspect(uint32_t num, uint32_t den);
// The aspect follows the window up to max_num:max_den (0:0: no upper limit).
bool mod_select_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
// The debug server's selection: checked like the setters, then applied at once.
bool select_display_aspect_checked(uint32_t num, int32_t den, int32_t adaptive);
// Wide aspects use the native-wide mode (on) or the projection mode (off).
void set_widescreen_enabled(bool on);
bool widescreen_enabled();
// Hands the aspect to the widescreen engine again, even when unchanged.
void reapply_display_aspect();
// Hands the selected aspect to the widescreen engine when it or the mode
// changed; before the game's entry point it holds 4:3.
void apply_display_aspect();
// Once per host frame: ends the 4:3 hold once the entry point has run, else
// applies the aspect.
void display_aspect_frame();

// Session set-up by the host: the native-wide switch and the two widescreen
// settings of game.toml (sprite anchor address, HUD sprite squash), the
// [video] fov_scale, and the aspect the session starts with.
void display_aspect_configure(bool native_wide, uint32_t sprite_anchor_addr, int hud_sprt_squash, double fov_scale);
void display_aspect_start(uint32_t num, uint32_t den);
// Power-on state: 4:3, not adaptive (bound 16:9), native-wide, nothing applied.
void display_aspect_reset();
// Session start, before the mods' activations: the adaptive aspect off with
// its bound back at 16:9 (the selected aspect stays).
void display_aspect_session_reset();
// The title's netplay view read at start-up: its local viewport
// ("vertical_split" or empty), the own view's aspect ("16:9", "21:9",
// "adaptive", "fixed" or empty) and whether it uses the projection renderer.
void display_aspect_set_netplay_view(const std::string& view, const std::string& aspect, bool projection);
// Session start, after the activations: in a netplay session of a title with
// a vertically split own view, the own view goes native-wide anchored on this
// player's half and takes the title's aspect; otherwise the own view is off.
void apply_mod_display_aspect(bool netplay);

// The selected aspect and whether it follows the window.
void display_aspect_selected(uint32_t* num, uint32_t* den);
bool display_aspect_adaptive(uint32_t* max_num, uint32_t* max_den);
// The window's aspect for the adaptive selection: 4:3 unless the window is
// wider; else its reduced ratio, or the bound once the window reaches it.
void display_aspect_for_window(int width, int height, uint32_t* num, uint32_t* den);
// Stores an aspect the window gave (adaptive selection) and applies it.
void display_aspect_follow_window(uint32_t num, uint32_t den);
// What the engine was last given: mode (-1 none yet), aspect.
void display_aspect_applied(int32_t* mode, int32_t* num, int32_t* den);

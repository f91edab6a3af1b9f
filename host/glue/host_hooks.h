// Small process-wide hooks that code registering itself at run time uses:
// the pause stack, the in-game menu's event and draw hooks, the
// present-overlay callback, the menu input capture, the title pointer slot
// and the input-gating test.
#pragma once

#include <cstdint>

// Pause stack: at most 8 reasons; the veto (one slot) may refuse a push.
using HostPauseVeto = int (*)(const char* reason);
int host_pause_push(const char* reason);
void host_pause_pop();
int host_pause_depth();
const char* host_pause_top();
void set_host_pause_veto(HostPauseVeto veto);

// Menu event hook (main thread only).
using MenuEventHook = int (*)(const void* event, void* user);
void set_menu_event_hook(MenuEventHook hook, void* user);
bool menu_hook_handle_event(const void* event);

// Menu draw hook: called by whichever thread presents; replacing it waits
// until no call of the old hook runs (except from inside the hook itself).
using MenuDrawHook = void (*)(int width, int height, void* user);
void set_menu_draw_hook(MenuDrawHook hook, void* user);
bool menu_draw_hook_installed();
void call_menu_draw_hook(int width, int height);

// Present-overlay callback: the same guarantee, behind a one-byte spin lock.
using PresentOverlayCallback = int (*)(int width, int height, void* user);
void host_set_present_overlay_callback(PresentOverlayCallback cb, void* user);
int host_call_present_overlay_callback(int width, int height);

void host_set_menu_input_capture(int on);
int host_menu_input_capture();

// Eleven flags that block input (menus, rewind, capture and the like).
struct InputGates {
    int32_t flags[11];
};
bool input_gates_clear(const InputGates* gates);

void host_set_user_slot(void* pointer);
void* host_user_slot();

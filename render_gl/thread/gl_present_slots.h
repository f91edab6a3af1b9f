// The OpenGL side of the present thread: the slot images the present path
// draws into while the present thread takes the swaps, the callbacks that
// blit a slot to the window on the present thread's shared context, and
// the swap that either hands a slot over or swaps the window itself.
#pragma once

#include <cstddef>
#include <cstdint>

// The window as the present path draws into it: the current slot's
// framebuffer while the present thread is active, else the default one.
void gl_bind_window(unsigned target);
// The same for reading (the slot's colour attachment or the back buffer).
void gl_read_window();
// The current slot's framebuffer, built or resized to the window first.
uint32_t present_slot_fbo();
// Ends a frame: hands the slot to the present thread when it is active,
// else swaps the window.
void present_swap();
// Swaps the window (on whichever thread presents) and feeds the present
// timing histogram when PSX_PRESENT_TIMING is "1".
void present_swap_window();
// Starts the present thread when it is wanted (present_thread_configure)
// and not yet active; the caller holds the main context. Failures print
// their message and leave the swaps where they were.
void gl_present_thread_start_if_wanted();
// Stops the present thread and frees its slots and shared context.
void gl_present_thread_shutdown();
// The swap interval the present thread's swaps take (any thread; applied at
// its next present).
void present_thread_swap_interval(int interval);
// The threaded set-up's active flag.
int32_t present_thread_active();
// Rebuilds of a slot's framebuffer (slot 0..3).
uint64_t present_slot_rebuilds(int slot);
// "measured":%d,"gap_ms":[...]: the milliseconds between successive swaps.
int present_timing_json(char* buffer, size_t size);

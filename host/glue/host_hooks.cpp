/*
 * Keeps single-slot hooks and a small pause stack in process-wide state. The draw hook and the
 * overlay callback may run on a thread other than the one replacing them. So each call counts
 * itself in flight, and a setter swaps the slot first, then waits for that count to reach zero.
 * Once the setter returns, the old user pointer is no longer in use, unless it was called from
 * inside the callback. The pause stack, event hook and input capture are plain variables with no
 * locking.
 */
#include "host/glue/host_hooks.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr int kPauseMax = 8;
const char* pause_reasons[kPauseMax];
int pause_depth = 0;
HostPauseVeto pause_veto = nullptr;

MenuEventHook event_hook = nullptr;
void* event_user = nullptr;

struct DrawHookRecord {
    MenuDrawHook hook;
    void* user;
};
// Hook and user pointer share one heap record, so a single atomic exchange replaces both and no
// caller can pair a new hook with an old user.
std::atomic<DrawHookRecord*> draw_hook{nullptr};
std::atomic<int> draw_in_flight{0};
// Tells a setter that it runs inside the hook on this very thread, where waiting for the count
// would never end.
thread_local bool inside_draw_hook = false;
// Records a hook replaced from inside a draw call: freed once no call is in
// flight, since a call may still be running the replaced one.
std::mutex retired_lock;
std::vector<DrawHookRecord*> retired_hooks;

// Retired records are already unreachable through draw_hook, so a count of zero proves that nobody
// holds one; calls that start later load a newer record.
void free_retired_hooks() {
    std::vector<DrawHookRecord*> done;
    {
        std::lock_guard<std::mutex> guard(retired_lock);
        if (retired_hooks.empty() || draw_in_flight.load() != 0) return;
        done.swap(retired_hooks);
    }
    for (DrawHookRecord* r : done) delete r;
}

std::atomic<bool> overlay_lock{false};
PresentOverlayCallback overlay_cb = nullptr;
void* overlay_user = nullptr;
std::atomic<int> overlay_in_flight{0};
thread_local bool inside_overlay = false;

int menu_capture = 0;
void* user_slot = nullptr;

void lock_overlay() {
    while (overlay_lock.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}
void unlock_overlay() { overlay_lock.store(false, std::memory_order_release); }

}  // namespace

// Pop only after a push that returned 1, or another holder's reason is removed. The reason is kept
// as a pointer, so its text must outlive the entry.
int host_pause_push(const char* reason) {
    if (pause_veto != nullptr && pause_veto(reason) != 0) return 0;
    if (pause_depth >= kPauseMax) return 0;
    pause_reasons[pause_depth++] = reason != nullptr ? reason : "host";
    return 1;
}

void host_pause_pop() {
    if (pause_depth <= 0) return;
    pause_reasons[--pause_depth] = nullptr;
}

int host_pause_depth() { return pause_depth; }
const char* host_pause_top() { return pause_depth > 0 ? pause_reasons[pause_depth - 1] : nullptr; }
void set_host_pause_veto(HostPauseVeto veto) { pause_veto = veto; }

void set_menu_event_hook(MenuEventHook hook, void* user) {
    event_hook = hook;
    event_user = user;
}

bool menu_hook_handle_event(const void* event) {
    return event_hook != nullptr && event != nullptr && event_hook(event, event_user) != 0;
}

void set_menu_draw_hook(MenuDrawHook hook, void* user) {
    DrawHookRecord* record = nullptr;
    if (hook != nullptr) {
        record = new (std::nothrow) DrawHookRecord{hook, user};
        // Out of memory leaves the previous hook installed.
        if (record == nullptr) return;
    }
    DrawHookRecord* old = draw_hook.exchange(record);
    if (inside_draw_hook) {  // the hook replaces itself: its record is freed after the call
        if (old != nullptr) {
            std::lock_guard<std::mutex> guard(retired_lock);
            retired_hooks.push_back(old);
        }
        return;
    }
    while (draw_in_flight.load() != 0) std::this_thread::yield();
    delete old;
    free_retired_hooks();
}

bool menu_draw_hook_installed() { return draw_hook.load() != nullptr; }

void call_menu_draw_hook(int width, int height) {
    if (width < 1 || height < 1) return;
    // Counting must come before the load: otherwise a setter could see zero in between and delete
    // the record just loaded.
    draw_in_flight.fetch_add(1);
    DrawHookRecord* r = draw_hook.load();
    if (r != nullptr && r->hook != nullptr) {
        inside_draw_hook = true;
        r->hook(width, height, r->user);
        inside_draw_hook = false;
    }
    draw_in_flight.fetch_sub(1);
    free_retired_hooks();
}

void host_set_present_overlay_callback(PresentOverlayCallback cb, void* user) {
    lock_overlay();
    overlay_cb = cb;
    overlay_user = user;
    unlock_overlay();
    if (inside_overlay) return;
    while (overlay_in_flight.load() != 0) std::this_thread::yield();
}

int host_call_present_overlay_callback(int width, int height) {
    if (width < 1 || height < 1) return 0;
    lock_overlay();
    PresentOverlayCallback cb = overlay_cb;
    void* user = overlay_user;
    // Raised while the lock is held, so the next setter is sure to see it. The callback then runs
    // unlocked and may itself call the setter.
    overlay_in_flight.fetch_add(1);
    unlock_overlay();
    int result = 0;
    if (cb != nullptr) {
        inside_overlay = true;
        result = cb(width, height, user);
        inside_overlay = false;
    }
    overlay_in_flight.fetch_sub(1);
    return result;
}

void host_set_menu_input_capture(int on) { menu_capture = on != 0 ? 1 : 0; }
int host_menu_input_capture() { return menu_capture; }

bool input_gates_clear(const InputGates* gates) {
    if (gates == nullptr) return false;
    for (int32_t f : gates->flags)
        if (f != 0) return false;
    return true;
}

void host_set_user_slot(void* pointer) { user_slot = pointer; }
void* host_user_slot() { return user_slot; }

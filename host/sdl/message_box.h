// Message boxes that never outlive the program. SDL shows a box on X11 from
// a child process it forks and waits for; if the program dies meanwhile
// (killed, crashed), that child would stay on screen as an orphan holding
// its X connection. Every child forked while a box is being shown is told
// to die with its parent (PR_SET_PDEATHSIG), so the box goes when the
// program goes.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

#include <SDL.h>

namespace kx_sdl_detail {

// The process whose children are bound to it, 0 while none is.
inline std::atomic<pid_t> binding_parent{0};

// Runs in every child forked by this process (pthread_atfork).
inline void bind_child_to_parent() {
    const pid_t parent = binding_parent.load();
    if (parent == 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request was made.
    if (::getppid() != parent) ::_exit(1);
}

}  // namespace kx_sdl_detail

// Runs fn(); a child process it forks (directly or inside a library) is
// killed when this process dies.
template <class Fn>
auto with_children_bound(Fn&& fn) {
    static const bool registered =
        ::pthread_atfork(nullptr, nullptr, kx_sdl_detail::bind_child_to_parent) == 0;
    (void)registered;
    struct Scope {
        Scope() { kx_sdl_detail::binding_parent.store(::getpid()); }
        ~Scope() { kx_sdl_detail::binding_parent.store(0); }
    } scope;
    return fn();
}

// SDL_ShowSimpleMessageBox whose box dies with the program.
inline int show_bound_message_box(Uint32 flags, const char* title, const char* text) {
    return with_children_bound([&] { return SDL_ShowSimpleMessageBox(flags, title, text, nullptr); });
}

// Windows on a test's X display found the same way whatever the locale.
// A program stores its title in WM_NAME as STRING or UTF8_STRING depending on
// the locale it runs in (SDL's own message box, for one, follows LANG), and
// not every tool reads both: here the title is read as the bytes stored,
// whatever their type, from _NET_WM_NAME or else WM_NAME. The titles tests
// look for are ASCII, the same bytes in every one of those encodings.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace xwin {

// A connection to `name` (DISPLAY when empty). X errors are ignored from
// then on in this process: a window that goes away while it is read (a
// program that closes or starts again) is no error of the test's.
inline Display* open_display(const std::string& name = {}) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

struct Shown {
    Window id = 0;
    std::string title;
};

// The bytes of a text property as stored, whatever its type; empty when
// the window has none.
inline std::string text_property(Display* dpy, Window w, const char* name) {
    const Atom prop = XInternAtom(dpy, name, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(dpy, w, prop, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr && format == 8)
        text.assign(reinterpret_cast<const char*>(data), items);
    if (data != nullptr) XFree(data);
    return text;
}

inline std::string title_of(Display* dpy, Window w) {
    std::string t = text_property(dpy, w, "_NET_WM_NAME");
    return t.empty() ? text_property(dpy, w, "WM_NAME") : t;
}

// Every viewable window with a title, in stacking order (the topmost
// last), the children of each window after it.
inline std::vector<Shown> shown_windows(Display* dpy) {
    std::vector<Shown> out;
    if (dpy == nullptr) return out;
    const std::function<void(Window)> walk = [&](Window w) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) return;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            // A window that went away meanwhile is left out.
            if (XGetWindowAttributes(dpy, children[i], &a) == 0 || a.map_state != IsViewable) continue;
            const std::string title = title_of(dpy, children[i]);
            if (!title.empty()) out.push_back({children[i], title});
            walk(children[i]);
        }
        if (children != nullptr) XFree(children);
    };
    walk(DefaultRootWindow(dpy));
    return out;
}

// The topmost viewable window whose title contains `part`, 0 when none.
inline Window window_titled(Display* dpy, const std::string& part) {
    Window found = 0;
    for (const Shown& s : shown_windows(dpy))
        if (s.title.find(part) != std::string::npos) found = s.id;
    return found;
}

// The titles shown, for a failure message: "Launcher", "kestrelix - X".
inline std::string describe(Display* dpy) {
    std::string text;
    for (const Shown& s : shown_windows(dpy)) {
        char id[24];
        std::snprintf(id, sizeof id, " (0x%lx)", static_cast<unsigned long>(s.id));
        text += (text.empty() ? "\"" : ", \"") + s.title + "\"" + id;
    }
    return text.empty() ? "no window with a title" : text;
}

// Waits up to `limit` for a window titled with `part`; 0 when none came,
// with `waited` saying what was looked for and what was shown instead.
inline Window wait_for_window(Display* dpy, const std::string& part, std::chrono::milliseconds limit,
                              std::string* waited = nullptr) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const Window w = window_titled(dpy, part);
        if (w != 0) return w;
        if (std::chrono::steady_clock::now() >= until) {
            if (waited != nullptr)
                *waited = "no window titled \"" + part + "\" within " + std::to_string(limit.count() / 1000) +
                          " s; shown: " + describe(dpy);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace xwin

// An X display for tests of the game window: an Xvfb started for this test
// process, so tests never draw on a desktop and never share a server; Mesa's
// software OpenGL renders into it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace gltest {

// True when a display is available (DISPLAY is set for the process).
bool ensure_display();

// Starts an Xvfb of the given screen ("1024x768x24") for this process: its
// standard streams on /dev/null and no other descriptor of the test's (a
// server left behind never holds the test runner's output pipe open), and
// it ends when the calling thread does. Its pid, with `display` (":N") set
// once it is ready; -1 when none could be started. The caller ends it
// with stop_xvfb_server.
pid_t spawn_xvfb(const char* screen, std::string* display);
// Ends the server spawn_xvfb started for `display` and waits for it: SIGTERM,
// and where it is still there when the grace period is over, a note of what
// it was doing on stderr, SIGKILL, and its lock and socket files removed.
void stop_xvfb_server(pid_t pid, const std::string& display,
                      std::chrono::milliseconds grace = std::chrono::seconds(20));

// A hidden 640x480 window with an OpenGL context, the OpenGL backend
// selected at the given internal scale; false when no 3.3 context can be
// made. close_gl_window releases both and selects the software backend.
bool open_gl_window(int scale);
void close_gl_window();

// The game window as the host opens it: 640 wide, OpenGL, display smoothing
// off, the GPU reset onto the OpenGL backend; false when it did not open.
// close_game_window releases it.
bool open_game_window_gl(const char* title);

}  // namespace gltest

// An X display for tests of the game window: an Xvfb started for this test
// process, so tests never draw on a desktop and never share a server; Mesa's
// software OpenGL renders into it.
#pragma once

namespace gltest {

// True when a display is available (DISPLAY is set for the process).
bool ensure_display();

}  // namespace gltest

// Connects the active renderer to save states (see state_renderer.cpp).
#pragma once

void host_attach_state_renderer(bool opengl);

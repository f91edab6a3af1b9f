// Handlers of the render-pass, stereo and OpenXR commands
// (debug/commands/framegen/passes.cpp).
#pragma once

// Declares command handlers that all take the request's id, which goes back in the reply, and its
// JSON text, from which a handler reads its arguments, so one function-pointer type fits them all.
void cmd_render_pass_stats(int id, const char* request);
void cmd_openxr_stats(int id, const char* request);
void cmd_openxr_views(int id, const char* request);
void cmd_openxr_control(int id, const char* request);
void cmd_openxr_input(int id, const char* request);
void cmd_openxr_hands(int id, const char* request);
void cmd_stereo_stats(int id, const char* request);
void cmd_frame_trace(int id, const char* request);
void cmd_stereo_dump(int id, const char* request);
void cmd_render_pass_dump(int id, const char* request);
void cmd_render_pass_refuse(int id, const char* request);

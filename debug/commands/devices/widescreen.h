// Widescreen commands of the debug server.
#pragma once

// These handlers share one signature so that they can be called alike: they get the id to echo and
// the request's JSON text, and they return nothing, so success and failure alike reach the client
// through the reply that the handler sends itself.
void cmd_ws_aspect(int id, const char* request);
void cmd_display_aspect(int id, const char* request);
void cmd_ws_nw(int id, const char* request);
void cmd_ws_census(int id, const char* request);
void cmd_ws_margin(int id, const char* request);
void cmd_ws_hud_mode(int id, const char* request);
void cmd_ws_tag_stats(int id, const char* request);
void cmd_ws_aspect_cone_site(int id, const char* request);
void cmd_ws_backdrop_ring(int id, const char* request);
void cmd_ws_ui_groups(int id, const char* request);
void cmd_ws_backdrop_margin(int id, const char* request);
void cmd_ws_backdrop_stretch(int id, const char* request);
void cmd_ws_dbg_stretch(int id, const char* request);
void cmd_yarb_freshfix(int id, const char* request);
void cmd_ws_far_threshold(int id, const char* request);
void cmd_ws_dome(int id, const char* request);
void cmd_ws_dome_probe(int id, const char* request);

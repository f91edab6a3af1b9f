// Least behaviour of the widescreen hooks the core calls, until the
// widescreen engine lands: widescreen is off.
#include <cstdint>

void ws_walk_display_list(uint32_t) {}
void ws_note_list_header(uint32_t, uint32_t) {}
void ws_note_list_packet(uint32_t, uint32_t) {}

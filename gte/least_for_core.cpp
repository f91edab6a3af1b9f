// Least behaviour of the PGXP and widescreen hooks the core calls, until the
// GTE subsystem's own code lands: PGXP and widescreen are off.
#include <cstdint>

void pgxp_forget_word(uint32_t) {}
void ws_walk_display_list(uint32_t) {}
void ws_note_list_header(uint32_t, uint32_t) {}
void ws_note_list_packet(uint32_t, uint32_t) {}

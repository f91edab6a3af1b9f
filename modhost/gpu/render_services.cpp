// The widescreen and display forwarders.
#include "modhost/gpu/render_services.h"

#include "gpu/neighbours.h"
#include "gte/widescreen/widescreen.h"

extern "C" {
int32_t mod_ws_x_margin() { return ws_x_margin(); }
int32_t mod_ws_extra_per_side() { return ws_nw_extra_per_side(); }
void mod_ws_set_margin_override(int on, int32_t margin) { ws_set_nw_margin_override(on, margin); }

int32_t mod_display_width() {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    return g.width;
}

int32_t mod_display_height() {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    return g.visible_height;
}
}

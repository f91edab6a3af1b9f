// The HD-texture services and the widescreen and display forwarders.
#include "modhost/gpu/render_services.h"

#include <cstdio>

#include "gpu/neighbours.h"
#include "gte/widescreen/widescreen.h"
#include "hdtex/session/session.h"
#include "modhost/hooks/feature_settings.h"

extern "C" {
// The folder is looked up first, so an unknown resource fails before the session is touched by
// this call.
int set_hd_textures(const char* resource_id, int replacements, int dumping) {
    char folder[4096];
    if (resource_id == nullptr || !current_plugin_resource_path(resource_id, folder, sizeof folder)) {
        std::fprintf(stderr, "kestrelix: HD textures require a selected pack folder\n");
        return 0;
    }
    // Starts empty so that the failure line prints a valid string even if the session leaves no
    // message.
    char message[512] = "";
    if (!hdtex_session_open(folder, replacements, dumping, message, sizeof message)) {
        std::fprintf(stderr, "kestrelix: HD textures: %s\n", message);
        return 0;
    }
    std::printf("kestrelix: HD textures: %s (replacements %s, dumping %s)\n", folder, replacements ? "on" : "off",
                dumping ? "on" : "off");
    return 1;
}

int set_hd_texture_dumping(int on) {
    // Zeroed first, so the root reads as null unless the diagnostics fill it in.
    HdTextureDiagnostics d{};
    hd_diag(&d);
    // An empty root is how a missing session is recognised; the dump switch is then left alone.
    if (d.root == nullptr || d.root[0] == '\0') return 0;
    hd_set_dump(on);
    return 1;
}

// Only a result of 0 is reported; other values go back to the plugin unchanged.
int reload_hd_textures() {
    char message[512] = "";
    const int result = hdtex_session_reload(message, sizeof message);
    if (result == 0) std::fprintf(stderr, "kestrelix: HD textures: %s\n", message);
    return result;
}

int32_t mod_ws_x_margin() { return ws_x_margin(); }
int32_t mod_ws_extra_per_side() { return ws_nw_extra_per_side(); }
void mod_ws_set_margin_override(int on, int32_t margin) { ws_set_nw_margin_override(on, margin); }
int mod_ws_tag_packet_anchor(uint32_t address, int32_t anchor) { return ws_tag_packet_anchor(address, anchor); }
int mod_ws_tag_packet_flag(uint32_t address, uint32_t flag) { return ws_tag_packet_flag(address, flag); }
// This and the next function share one engine call and differ only in its last argument, 0 here
// and 1 there.
void mod_ws_tag_packet_site(uint32_t address, int32_t value) { ws_tag_packet_site(address, value, 0); }
void mod_ws_tag_packet_site_alt(uint32_t address, int32_t value) { ws_tag_packet_site(address, value, 1); }
int mod_ws_tag_rectangle(uint32_t address) { return ws_tag_textured_rectangle(address); }
int mod_ws_tag_flat_quad(uint32_t address) { return ws_tag_flat_quad(address); }
int mod_ws_tag_quad_side(uint32_t address, uint32_t side) { return ws_tag_quad_side(address, side); }
int mod_ws_tag_quad_scale(uint32_t address, float scale) { return ws_tag_quad_scale(address, scale); }
int mod_ws_track_vram_writes(int on) { return ws_set_vram_write_tracking(on); }
bool mod_ws_vram_recently_written(int32_t x, int32_t y) { return ws_vram_recently_written(x, y); }
void mod_ws_set_auto_site_margin(int on) { ws_set_auto_site_margin(on); }

// The geometry is fetched anew on each call, so a plugin sees a mode change without keeping any
// state here.
int32_t mod_display_width() {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    return g.width;
}

int32_t mod_display_height() {
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    // This is the visible height, the same field the fennick crop hook compares with 240, not a
    // height after cropping.
    return g.visible_height;
}
}

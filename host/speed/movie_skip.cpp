#include "host/speed/movie_skip.h"

#include "cdrom/drive/drive.h"
#include "core/mem/bus.h"
#include "gpu/mdec/mdec.h"
#include "host/neighbours.h"
#include "input/pad.h"

namespace {
MovieSkipState frame_state;
}  // namespace

MovieSkipSettings& movie_skip_settings() {
    static MovieSkipSettings settings;
    return settings;
}

bool movie_skip_step(MovieSkipState& s, const MovieSkipSettings& settings, uint32_t count, bool cdda) {
    const bool changed = count != s.last_count;
    s.last_count = count;
    if (changed && cdda) {
        s.window = 4;
    } else if (changed && settings.no_xa) {
        s.window = settings.no_xa_hold;
    } else if (s.window > 0) {
        s.window--;
    }
    return s.window > 0 && (cdda || settings.no_xa);
}

bool movie_skip_frame() {
    const MovieSkipSettings& settings = movie_skip_settings();
    if (!settings.enabled || netplay_active() || selfcheck_resimulating()) return false;
    if (!movie_skip_step(frame_state, settings, mdec_decode_count(), cdrom_cdda_playing())) return false;
    if (settings.total_table != 0) {
        const uint32_t id = bus_read8(settings.movie_id);
        bus_host_write16(settings.total_table + 2 * id, settings.end_total);
    } else {
        pad_set_buttons(0, 0xFFF7);  // Start pressed
    }
    return true;
}

void movie_skip_reset() { frame_state.window = 0; }

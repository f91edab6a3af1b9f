/*
 * Prints Start button traces to standard error, each behind a switch from the environment.
 * switch_on reads a variable at the first question and answers from the cached state afterwards,
 * so a later change to the environment has no effect until start_diagnostics_reset. Both trace
 * functions test their switch before they touch the shared counters, so the n= numbers count
 * printed lines.
 */
#include "state/netplay/start_diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state/netplay/netplay_session.h"

namespace {

struct Switch {
    const char* name;
    const char* line;  // printed once, on the first use of a switch that is on
    bool flush;
    int state;         // -1 unread, 0 off, 1 on
};

// These values index the switches table, so both lists must keep the same order.
enum { kBisect, kNoGcUpdate, kNoTipHold, kNoCatchup, kNoReplayProduce, kSpin, kConsumer, kSwitchCount };

Switch switches[kSwitchCount] = {
    {"PSX_START_BISECT",
     "kestrelix: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold Start 1s offline + "
     "online; compare streams)\n",
     true, -1},
    {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", "kestrelix: start-bisect NO GameControllerUpdate in admit spin\n", false,
     -1},
    {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "kestrelix: start-bisect NO TipHold capture refresh\n", false, -1},
    {"PSX_START_BISECT_NO_CATCHUP", "kestrelix: start-bisect NO catch-up budget\n", false, -1},
    {"PSX_START_BISECT_NO_REPLAY_PRODUCE", "kestrelix: start-bisect NO Replay tip produce\n", false, -1},
    {"PSX_START_BISECT_SPIN", nullptr, false, -1},
    {"PSX_START_CONSUMER",
     "kestrelix: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold Start offline + "
     "online; compare game-visible timelines)\n",
     true, -1},
};

// Only the exact text "1" turns a switch on; "true", "01" or an unset variable all count as off.
bool switch_on(int which) {
    Switch& s = switches[which];
    if (s.state < 0) {
        const char* v = std::getenv(s.name);
        s.state = v != nullptr && std::strcmp(v, "1") == 0 ? 1 : 0;
        if (s.state == 1 && s.line != nullptr) {
            std::fputs(s.line, stderr);
            if (s.flush) std::fflush(stderr);
        }
    }
    return s.state == 1;
}

struct Counters {
    uint32_t bisect_samples = 0;
    uint32_t consumer_sims = 0;
    uint32_t consumer_lines = 0;
    uint32_t last_sim[2] = {};
    bool last_start[2] = {};
    bool seen[2] = {};
} counters;

const char* tri(int32_t v) { return v > 0 ? "1" : v == 0 ? "0" : "na"; }

}  // namespace

bool start_bisect_enabled() { return switch_on(kBisect); }
bool start_bisect_no_gc_update() { return switch_on(kNoGcUpdate); }
bool start_bisect_no_tiphold_capture() { return switch_on(kNoTipHold); }
bool start_bisect_no_catchup() { return switch_on(kNoCatchup); }
bool start_bisect_no_replay_produce() { return switch_on(kNoReplayProduce); }
bool start_bisect_spin() { return switch_on(kSpin); }
bool start_consumer_enabled() { return switch_on(kConsumer); }

void trace_start_bisect_sample(const char* path, uint32_t sim, int32_t sdl, int32_t cap, int32_t deb, int32_t sio,
                               bool latch, bool tip_hold, bool resim) {
    if (!start_bisect_enabled()) return;
    std::fprintf(stderr,
                 "kestrelix: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 ++counters.bisect_samples, "offline", path != nullptr ? path : "?", netplay_host().monotonic_ms(), sim,
                 tri(sdl), tri(cap), tri(deb), tri(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
    std::fflush(stderr);
}

// Numbers start at 1 while the switch is on; 0 means it is off, and nothing is counted.
uint32_t start_consumer_next_sim() { return start_consumer_enabled() ? ++counters.consumer_sims : 0; }

void trace_start_consumer(int port, uint32_t sim, uint16_t buttons) {
    if (port < 0 || port > 1 || !start_consumer_enabled()) return;
    // Pad bits are active low: 0xFFF7 has bit 3 clear and means Start is held, while 0xFFFF means
    // nothing is.
    const bool start = (buttons & 0x0008) == 0;
    const char* edge = "-";
    if (counters.seen[port]) {
        // Drops a repeat for the same port, sim and Start state, even if other buttons changed. A
        // Start change within one sim is still printed, with its edge; a port's first line shows
        // "-" because there is nothing to compare it with.
        if (counters.last_sim[port] == sim && counters.last_start[port] == start) return;
        if (counters.last_start[port] != start) edge = start ? "↓" : "↑";
    }
    std::fprintf(stderr,
                 "kestrelix: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 ++counters.consumer_lines, "offline", sim, port, start ? 1 : 0, edge, buttons,
                 netplay_host().monotonic_ms(), 0);
    std::fflush(stderr);
    counters.seen[port] = true;
    counters.last_sim[port] = sim;
    counters.last_start[port] = start;
}

void start_diagnostics_reset() {
    for (Switch& s : switches) s.state = -1;
    counters = Counters{};
}

/*
 * Works out how long a guest frame should last on this host, sleeps to that rhythm and decides
 * whether buffer swaps wait for the panel. The guest's standard sets the guest period; the panel's
 * refresh then replaces the pacer period or leaves it at the guest's, and the swap interval, the
 * blending and the cadence line follow from the result, so the periods must be set before those
 * steps run. Periods and mode flags are shared through present_path, cached probes stay in cs. The
 * fast-forward factor and the blending of software pictures stand apart, the latter with its own
 * state in sm.
 */
#include "render_gl/present/timing/present_cadence.h"

#include <SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "render_gl/gl/context/gl_context.h"
#include "render_gl/present/present.h"
#include "render_gl/present/temporal_blend.h"

bool native_pacing_selected = false;
bool smoothing_enabled = false;

namespace {

uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
const PaceClock kSdlClock{sdl_counter, sdl_frequency, pace_sleep_us};
// Only the pointer is kept, so an injected clock must outlive its use.
const PaceClock* pace_clock = &kSdlClock;

struct CadenceState {
    uint32_t refresh_display = 0;
    // Time of the last display query; 0 means none was made yet.
    uint64_t refresh_check_ms = 0;
    bool standard_seen = false;
    uint32_t guest_standard_changes = 0;
    // -1 until probed, then the cached answer 0 or 1.
    int vsync_untrusted = -1;
    double host_refresh_max_hz = 0;
    double fast_forward_setting = 4.0;
};
CadenceState cs;

// Unset, empty, unparsable, non-positive and infinite values all give 0, which callers take as "no
// override". Trailing text is ignored, so "60Hz" reads as 60.
double positive_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == 0) return 0;
    const double d = std::strtod(v, nullptr);
    return d > 0 && std::isfinite(d) ? d : 0;
}

double round_tenth(double v) { return std::floor(v * 10 + 0.5) / 10; }

double pacer_hz() {
    const double period = present_path.pacer_period_ms;
    return period > 0 ? 1000.0 / period : 0;
}

}  // namespace

void pace_set_clock(const PaceClock* clock) { pace_clock = clock != nullptr ? clock : &kSdlClock; }
uint64_t pace_counter() { return pace_clock->counter(); }
uint64_t pace_frequency() { return pace_clock->frequency(); }

// A signal can cut nanosleep short; the loop then goes on with the remainder, so the full time is
// slept.
void pace_sleep_us(uint64_t us) {
    if (us == 0) return;
    timespec req{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// The clamp to 1,000,000 ms keeps the multiplication from overflowing and bounds a single sleep to
// 1000 seconds.
void pace_sleep_ms(uint64_t ms) { pace_sleep_us((ms > 1000000 ? 1000000 : ms) * 1000); }

uint64_t pace_monotonic_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return static_cast<uint64_t>(time(nullptr)) * 1000;
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// A deadline already reached, or a zero argument, returns 0 at once. A late wake-up counts in the
// result, which can therefore exceed max_wait.
uint64_t pace_sleep_chunked(uint64_t deadline, uint64_t frequency, uint64_t max_wait) {
    if (deadline == 0 || frequency == 0 || max_wait == 0) return 0;
    const uint64_t start = pace_clock->counter();
    uint64_t now = start;
    if (deadline <= now) return 0;
    // At most one pacer period per call, however far the deadline is.
    const uint64_t end = deadline - now > max_wait ? now + max_wait : deadline;
    while (now < end) {
        uint64_t remaining = end - now;
        if (remaining > max_wait) remaining = max_wait;
        // With at most one second of ticks per pass, the multiplication by 1000000 below stays
        // within 64 bits at ordinary counter frequencies.
        if (remaining > frequency) remaining = frequency;
        // With a frequency of 1,000,000 and 5000 ticks left, us is 5000: the clock sleeps 4800 and
        // the loop spins through the rest. At 300 or less it only spins.
        const uint64_t us = remaining * 1000000 / frequency;
        // Sleep short of the target and spin the rest, so the wake-up lands
        // on the deadline rather than on the scheduler's granularity.
        if (us > 300) pace_clock->sleep_us(us - 200);
        now = pace_clock->counter();
    }
    return now - start;
}

// Acts on the first call and then only when the change counter moves, so it can be called
// repeatedly at little cost. The counter is stored before the native pacing test, so a change seen
// while a mod paces is not replayed later.
void pacing_guest_standard(uint32_t changes, bool pal) {
    if (cs.standard_seen && changes == cs.guest_standard_changes) return;
    cs.standard_seen = true;
    cs.guest_standard_changes = changes;
    if (native_pacing_selected) return;
    const double period = pal ? kPalFramePeriodMs : kNtscFramePeriodMs;
    PresentPathState& p = present_path;
    if (period == p.guest_period_ms) return;
    p.guest_period_ms = period;
    // The guest's own period is the starting point; the forced refresh check below may move it to
    // the panel's.
    p.pacer_period_ms = period;
    std::printf("kestrelix: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (p.window != nullptr) {
        // Both flags matter: force gets past the one-second limit, and log_always gets past the
        // "refresh unchanged" return in pacing_take_host_refresh, which would otherwise skip
        // matching the new guest rate to the same panel.
        sync_to_host_refresh(1, 1);
        configure_present_cadence();
    }
    // The guest's frame rate moved: blending follows it.
    if (p.frame_interpolation && p.gl_present_active) rearm_temporal_blending();
}

void rearm_temporal_blending() {
    const PresentPathState& p = present_path;
    // Without a pacer period the nominal NTSC rate stands in, so blending is never given a guest
    // rate of 0.
    const double guest = p.pacer_period_ms > 0 ? 1000.0 / p.pacer_period_ms : 59.94;
    set_interpolation(p.frame_interpolation ? 1 : 0, interpolation_blend_mode(), p.host_refresh_hz,
                      p.frame_interpolation_fps, guest);
}

void sync_to_host_refresh(int log_always, int force) {
    PresentPathState& p = present_path;
    if (p.window == nullptr) return;
    const uint64_t now = SDL_GetTicks64();
    int display = SDL_GetWindowDisplayIndex(p.window);
    if (display < 0) display = 0;
    // The query is skipped only for the same display within 1000 ms. Testing now against the
    // stored time first keeps the unsigned subtraction from wrapping.
    if (!force && cs.refresh_check_ms != 0 && now >= cs.refresh_check_ms &&
        static_cast<uint32_t>(display) == cs.refresh_display && now - cs.refresh_check_ms < 1000)
        return;
    // 0 is reserved for "never checked", so a check at tick 0 is stored as 1.
    cs.refresh_check_ms = now != 0 ? now : 1;
    double refresh = 0, max_refresh = 0;
    SDL_DisplayMode mode{};
    // If the mode cannot be read or reports no rate, both values stay 0, which the next step
    // treats as unknown.
    if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
        refresh = mode.refresh_rate;
        max_refresh = refresh;
        const int count = SDL_GetNumDisplayModes(display);
        for (int i = 0; i < count; i++) {
            SDL_DisplayMode m{};
            if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w == mode.w && m.h == mode.h &&
                m.refresh_rate > max_refresh)
                max_refresh = m.refresh_rate;
        }
    }
    pacing_take_host_refresh(static_cast<uint32_t>(display), refresh, max_refresh, log_always);
}

// Environment overrides replace the measured values before anything is compared. The pacer period
// is then rebuilt from the guest's and matched to the panel if it is close enough, before the swap
// interval and blending are derived from it.
void pacing_take_host_refresh(uint32_t display, double refresh, double max_refresh, int log_always) {
    PresentPathState& p = present_path;
    if (const double v = positive_env("PSX_HOST_REFRESH_HZ"); v > 0) refresh = v;
    if (const double v = positive_env("PSX_HOST_REFRESH_MAX_HZ"); v > 0) max_refresh = v;
    cs.host_refresh_max_hz = refresh > max_refresh ? refresh : max_refresh;
    // A difference of up to 0.05 Hz on the same display counts as no change and leaves the pacer,
    // swap interval and blending alone.
    if (!log_always && display == cs.refresh_display && std::fabs(refresh - p.host_refresh_hz) <= 0.05) return;
    cs.refresh_display = display;
    p.host_refresh_hz = refresh;
    p.pacer_period_ms = p.guest_period_ms;
    const double guest_hz = p.guest_period_ms > 0 ? 1000.0 / p.guest_period_ms : 0;
    // Within 2 % of the guest's rate the pacer follows the panel, so every
    // guest frame meets exactly one refresh.
    if (refresh > 0 && p.guest_period_ms > 0 && std::fabs(refresh - guest_hz) <= 0.02 * guest_hz) {
        p.pacer_period_ms = 1000.0 / refresh;
        std::printf("kestrelix: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                    p.pacer_period_ms);
    } else if (refresh > 0) {
        std::printf("kestrelix: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh,
                    guest_hz);
    } else {
        std::printf("kestrelix: host refresh unknown; keeping %.2f Hz pacing\n", guest_hz);
    }
    gl_apply_swap_interval();
    // Blending presents at the panel's rate: a new panel re-arms it.
    if (p.frame_interpolation && p.gl_present_active) rearm_temporal_blending();
}

double host_refresh_max_hz() { return cs.host_refresh_max_hz; }

// The answer is probed once and cached: the trust variable wins, then the WSL variables, then the
// kernel's version text.
int host_vsync_untrusted() {
    if (cs.vsync_untrusted == 0 || cs.vsync_untrusted == 1) return cs.vsync_untrusted;
    const char* trust = std::getenv("PSX_TRUST_DRIVER_VSYNC");
    // Set to anything that is non-empty and does not start with '0', the variable skips the WSL
    // detection.
    if (trust != nullptr && trust[0] != 0 && trust[0] != '0') return cs.vsync_untrusted = 0;
    if (std::getenv("WSL_INTEROP") != nullptr || std::getenv("WSL_DISTRO_NAME") != nullptr)
        return cs.vsync_untrusted = 1;
    // Stored before the file is opened, so an unreadable /proc/version leaves the driver trusted.
    cs.vsync_untrusted = 0;
    FILE* f = std::fopen("/proc/version", "r");
    if (f == nullptr) return 0;
    char text[512];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    for (const char* word : {"Microsoft", "microsoft", "WSL", "wsl"})
        if (std::strstr(text, word) != nullptr) cs.vsync_untrusted = 1;
    return cs.vsync_untrusted;
}

void host_vsync_untrusted_reset() { cs.vsync_untrusted = -1; }

// Gives the swap interval to use: vsync_mode itself when it is 1 or -1 and nothing rules it out,
// otherwise 0. Only a panel clearly slower than the pacer is refused: at 59.82 Hz the floor is
// about 58.6, so 60 and 144 Hz pass, while a 50 Hz panel would hold the guest back.
int gl_vsync_decision() {
    const PresentPathState& p = present_path;
    if (p.lockstep || p.netplay_session || p.frame_interpolation || p.stall_fallback) return 0;
    if (host_vsync_untrusted()) return 0;
    const double hz = pacer_hz();
    if ((p.vsync_mode == 1 || p.vsync_mode == -1) && p.host_refresh_hz > 0 && hz > 0 &&
        p.host_refresh_hz >= 0.98 * hz)
        return p.vsync_mode;
    return 0;
}

void gl_apply_swap_interval() {
    const int decision = gl_vsync_decision();
    PresentPathState& p = present_path;
    p.vsync_trusted = host_vsync_untrusted() == 0;
    if (p.gl_present_active) set_swap_interval(decision);
    // The SDL renderer is given only on or off, so an interval of -1 becomes 1 here.
    if (p.renderer != nullptr) SDL_RenderSetVSync(p.renderer, decision != 0 ? 1 : 0);
}

// Stricter than gl_vsync_decision: the panel must lie within 2 % of the guest's rate on both
// sides. A 144 Hz panel can have synchronized swaps with an NTSC guest, yet the wall-clock pacer
// still sets the rhythm.
bool vsync_owns_clock() {
    const PresentPathState& p = present_path;
    if (p.vsync_mode != 1 && p.vsync_mode != -1) return false;
    if (p.stall_fallback || host_vsync_untrusted() || p.pacer_period_ms <= 0 || p.frame_interpolation) return false;
    if (p.lockstep || p.netplay_session || p.host_refresh_hz <= 0 || p.guest_period_ms <= 0) return false;
    const double guest_hz = 1000.0 / p.guest_period_ms;
    return std::fabs(p.host_refresh_hz - guest_hz) <= 0.02 * guest_hz;
}

// The order of the branches matters, as each relies on the earlier ones having failed. The
// synchronized-swaps branch repeats the conditions of gl_vsync_decision, with lockstep and
// untrusted drivers already handled above, so the two must change together.
std::string present_cadence_line() {
    const PresentPathState& p = present_path;
    char line[200];
    const double period = p.pacer_period_ms;
    if (vsync_owns_clock()) {
        std::snprintf(line, sizeof line,
                      "kestrelix: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                      p.host_refresh_hz, period);
    } else if (period <= 0) {
        std::snprintf(line, sizeof line, "kestrelix: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (p.vsync_mode == 0 || p.frame_interpolation || p.lockstep) {
        std::snprintf(line, sizeof line, "kestrelix: present cadence: wall-clock pacer (%.4f ms/frame)\n", period);
    } else if (host_vsync_untrusted()) {
        std::snprintf(line, sizeof line,
                      "kestrelix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n", period,
                      "under WSL");
    } else if (!p.netplay_session && !p.frame_interpolation && !p.stall_fallback &&
               (p.vsync_mode == 1 || p.vsync_mode == -1) && pacer_hz() > 0 && p.host_refresh_hz > 0 &&
               p.host_refresh_hz >= 0.98 * pacer_hz()) {
        std::snprintf(line, sizeof line,
                      "kestrelix: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz "
                      "panel\n",
                      period, p.host_refresh_hz);
    } else if (p.host_refresh_hz > 0) {
        std::snprintf(line, sizeof line,
                      "kestrelix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz "
                      "panel\n",
                      period, p.host_refresh_hz);
    } else {
        std::snprintf(line, sizeof line,
                      "kestrelix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                      "unknown)\n",
                      period);
    }
    return line;
}

void configure_present_cadence() {
    std::fputs(present_cadence_line().c_str(), stdout);
    std::fflush(stdout);
}

double& fast_forward_speed_setting() { return cs.fast_forward_setting; }

// The environment wins over the setting and may go up to 16, while the setting is held to 1..5.
// Text that is not wholly a number, or is out of range such as "20", falls through to the setting.
double fast_forward_speed() {
    const char* v = std::getenv("PSX_FAST_FORWARD_SPEED");
    if (v != nullptr && *v != 0) {
        if (std::strcmp(v, "max") == 0 || std::strcmp(v, "MAX") == 0 || std::strcmp(v, "0") == 0) return -1;
        char* end = nullptr;
        const double d = std::strtod(v, &end);
        if (end != v && *end == 0 && std::isfinite(d) && d >= 1 && d <= 16) return round_tenth(d);
    }
    const double s = cs.fast_forward_setting;
    if (!std::isfinite(s)) return 4.0;
    return round_tenth(s < 1 ? 1 : (s > 5 ? 5 : s));
}

namespace {

// `stored` holds the last picture as the guest drew it, never a blend. `repeat` tells that the
// last picture equalled the one before it. `noticed` survives a drop, so the message is printed
// once per run.
struct Smoothing {
    std::vector<uint32_t> stored;
    uint64_t hash = 0;
    int width = 0, height = 0;
    bool have = false;
    bool repeat = false;
    bool noticed = false;
};
Smoothing sm;

void smoothing_drop() {
    if (!sm.have) return;
    sm.stored.clear();
    sm.stored.shrink_to_fit();
    sm.hash = 0;
    sm.width = sm.height = 0;
    sm.have = sm.repeat = false;
}

}  // namespace

void present_smoothing_reset() { smoothing_drop(); }

// Changes pixels in place, and only for a new picture after a repeat. For the sequence A A B B it
// shows A, A, the mix of A and B, then B. A disabled frame or an empty picture drops the state, so
// the next picture starts afresh.
void present_smoothing_60fps(uint32_t* pixels, int width, int height, bool enable) {
    if (!enable || pixels == nullptr || !smoothing_enabled) {
        smoothing_drop();
        return;
    }
    const size_t n = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    if (n == 0) {
        smoothing_drop();
        return;
    }
    // About 4096 pixels are sampled: 320x240 has 76800, which gives a step of 18 and 4267 samples.
    const size_t step = n / 4096 > 0 ? n / 4096 : 1;
    uint64_t h = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < n; i += step) h = (h ^ pixels[i]) * 0x100000001b3ull;
    h = (h ^ n) * 0x100000001b3ull;
    if (!sm.have || sm.width != width || sm.height != height) {
        sm.stored.assign(pixels, pixels + n);
        sm.hash = h;
        sm.width = width;
        sm.height = height;
        sm.have = true;
        sm.repeat = false;
        return;
    }
    // The hash covers only the samples, so a match is confirmed over the whole picture; a
    // differing hash skips that comparison.
    if (h == sm.hash && std::memcmp(sm.stored.data(), pixels, n * 4) == 0) {
        sm.repeat = true;
        return;
    }
    // Two new pictures in a row mean the guest draws every frame, so the picture is kept for
    // comparison and shown untouched.
    if (!sm.repeat) {
        sm.hash = h;
        sm.stored.assign(pixels, pixels + n);
        return;
    }
    // A new picture after a repeated one: blend, unless it is a scene cut.
    uint64_t sum = 0, samples = 0, far = 0;
    for (size_t i = 0; i < n; i += step) {
        const uint32_t a = pixels[i], b = sm.stored[i];
        uint32_t diff = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
            diff += static_cast<uint32_t>(ca > cb ? ca - cb : cb - ca);
        }
        sum += diff;
        // The difference sums three 8-bit channels and can reach 765; above 320 the sample counts
        // as far.
        far += diff > 320 ? 1 : 0;
        samples++;
    }
    sm.repeat = false;
    sm.hash = h;
    // A cut needs more than three quarters of the samples far and a mean difference above 360.
    // Black to white gives 765 everywhere and is shown unblended.
    if (far * 4 > samples * 3 && sum > 360 * samples) {
        sm.stored.assign(pixels, pixels + n);
        return;
    }
    if (!sm.noticed) {
        std::printf("kestrelix: 60 FPS smoothing active (guest timing preserved)\n");
        sm.noticed = true;
    }
    for (size_t i = 0; i < n; i++) {
        const uint32_t cur = pixels[i], old = sm.stored[i];
        // The unblended picture is kept before pixels is overwritten; otherwise the guest's repeat
        // of it would not match on the next call.
        sm.stored[i] = cur;
        // Halving each channel under the mask keeps bits from spilling into the neighbouring one.
        // Low bits are lost, so 255 mixed with 255 gives 254; the top byte is forced to 255.
        pixels[i] = ((cur >> 1) & 0x7f7f7fu) + ((old >> 1) & 0x7f7f7fu) + 0xff000000u;
    }
}

// The netplay frame tick against a scripted double of the netplay library:
// pad records go out through the tick, a rollback replays frames of a guest
// program and ends where an uninterrupted run ends, and stalls, desyncs and
// the session end follow their rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/image/state_internal.h"
#include "state/netplay/netplay_library.h"
#include "state/netplay/netplay_session.h"
#include "state/netplay/start_diagnostics.h"
#include "state_fixture.h"

namespace {

// What the scripted library answers; tests set the fields.
struct LibraryScript {
    bool active = true, link = true, barrier = false, peer_gone = false, load_failed = false;
    bool input_hold = true, resimulating = false, desync = false;
    int ready_after = 0;        // passes that answer "not ready" before a ready one
    // Counted up by frame_ready, and set back to 0 by the fixture's tick(), so ready_after applies
    // to one tick at a time.
    int passes = 0;
    // stall_info adds lead_step to lead each time it is asked, before it reports the value; a step
    // of 0 stands for a wait without progress.
    int32_t lead = 0, lead_step = 0;
    uint32_t tick = 0;
    int local_player = 1;
    // Grows by one record per submit and is not cleared by tick(), so in a run with one submit per
    // frame sent[t] belongs to frame t.
    std::vector<NetplayPadRecord> sent;
    int shutdowns = 0;
} lib_double;

// The host side: a clock the test moves, a stop flag, an exit recorder.
struct HostDouble {
    // Starts above zero because netplay_ticks_elapsed takes a start time of 0 as not elapsed,
    // whatever the present time is.
    uint32_t clock = 1000;
    // Milliseconds added to the clock after a pass that was not ready. This lets a test wait 90
    // seconds without sleeping.
    uint32_t step_per_pass = 0;
    bool stop = false;
    // -1 means that no exit was requested, which keeps it apart from a real exit with status 0.
    int exit_status = -1;
    std::string origin;
    bool boot_mismatch = false;
    std::vector<NetplayHostEvent> events;
    NetplayPadRecord local = kNetplayNeutralPad;
} host_double;

// Starts from the table for "no library" and replaces the entries the tests need. The lambdas
// capture nothing and read lib_double when called, so a test can change a field at any time after
// the table is installed.
NetplayLibrary scripted_library() {
    NetplayLibrary l = netplay_no_library();
    l.active = [] { return lib_double.active; };
    l.link_up = [] { return lib_double.link; };
    l.state_barrier_pending = [] { return lib_double.barrier; };
    l.peer_disconnected = [](int) { return lib_double.peer_gone; };
    l.load_failed = [] { return lib_double.load_failed; };
    l.input_hold = [] { return lib_double.input_hold; };
    l.resimulating = [] { return lib_double.resimulating; };
    // The three outputs are filled in even when the answer is false; the return value alone says
    // whether there is a desync.
    l.input_desync = [](uint32_t* t, uint32_t* a, uint32_t* b) {
        *t = lib_double.tick;
        *a = 0x11;
        *b = 0x22;
        return lib_double.desync;
    };
    l.stall_info = [](char* text, size_t size, uint32_t* tick, int32_t* lead) {
        std::snprintf(text, size, "%s", "wait");
        *tick = lib_double.tick;
        // The lead moves on the query itself, so the first report with a step of 1 is already 1.
        lib_double.lead += lib_double.lead_step;
        *lead = lib_double.lead;
    };
    // The count is compared before it goes up: with ready_after = 1 the first call tests 0 >= 1
    // and fails, the second tests 1 >= 1 and passes.
    l.frame_ready = [] { return lib_double.passes++ >= lib_double.ready_after; };
    l.sim_tick = [] { return lib_double.tick; };
    l.local_player_index = [] { return lib_double.local_player; };
    l.submit_local_input = [](const NetplayPadRecord* r) { lib_double.sent.push_back(*r); };
    l.shutdown = [] { lib_double.shutdowns++; };
    return l;
}

// Copies the current host table and overrides the entries that would touch real time, input or the
// process. exit_session only records the status, so the test goes on running after a session end.
NetplayHost fake_host() {
    NetplayHost h = netplay_host();
    h.sdl_ms = [] { return host_double.clock; };
    h.monotonic_ms = [] { return host_double.clock; };
    h.between_passes = [] { host_double.clock += host_double.step_per_pass; };
    h.stop_requested = [] { return host_double.stop; };
    h.request_stop = [] { host_double.stop = true; };
    h.exit_session = [](int status) { host_double.exit_status = status; };
    h.record_exit_origin = [](const char* o) { host_double.origin = o != nullptr ? o : ""; };
    h.boot_mismatch = [] { return host_double.boot_mismatch; };
    h.boot_mismatch_since = [] { return host_double.boot_mismatch ? 1u : 0u; };
    // Hands out each queued event once, in order, and then answers none for as long as the queue
    // is empty.
    h.next_event = [] {
        if (host_double.events.empty()) return NetplayHostEvent::none;
        const NetplayHostEvent e = host_double.events.front();
        host_double.events.erase(host_double.events.begin());
        return e;
    };
    h.sample_local = [](NetplayPadRecord* r, bool* keyboard, bool* start) {
        *r = host_double.local;
        *keyboard = true;
        *start = (host_double.local.buttons & 8) == 0;
        return true;
    };
    // Waiting costs no real time; the clock moves only through step_per_pass or when a test
    // changes it.
    h.sleep_ms = [](uint32_t) {};
    return h;
}

// Fixture that puts both doubles in place of the real library and host around each test. The
// tables are installed by address, so a test may swap a single entry after SetUp, and TearDown has
// to uninstall them before the members are destroyed.
class NetplayTick : public StateTest {
protected:
    NetplayLibrary lib = scripted_library();
    NetplayHost host = fake_host();

    void SetUp() override {
        StateTest::SetUp();
        // The doubles are globals shared by the tests, so they are rebuilt here; otherwise sent
        // records, a raised stop flag or a moved clock would leak from one test into the next.
        lib_double = LibraryScript{};
        host_double = HostDouble{};
        // Cleared before the session reset, so that a limit left in the environment cannot replace
        // the default one.
        unsetenv("PSX_NET_ADMIT_STALL_MS");
        netplay_session_reset();
        netplay_library_install(&lib);
        netplay_host_install(&host);
        netplay_set_return_to_lobby(true);
    }
    void TearDown() override {
        netplay_library_install(nullptr);
        netplay_host_install(nullptr);
        netplay_session_reset();
        state_update_safe_point_wish();  // no session: no block boundary is wanted
        unsetenv("PSX_NET_ADMIT_STALL_MS");
        StateTest::TearDown();
    }

    // One tick with its log lines.
    std::string tick(int32_t pad_override = -1) {
        lib_double.passes = 0;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        netplay_frame_tick(pad_override);
        // gtest allows one capturer per stream at a time, so both captures must be closed before
        // the next tick. Stdout comes first in the result, which means the order of lines across
        // the two streams is lost.
        std::string out = testing::internal::GetCapturedStdout();
        return out + testing::internal::GetCapturedStderr();
    }

    // The guest frame of the match: both players' buttons reach the guest,
    // the remote player's through pad port 0 as the console sees it.
    void guest_frame(const NetplayPadRecord& remote, const NetplayPadRecord& local) {
        apply_remote_pad_state(0, &remote);
        uint8_t* ram = bus_ram_base();
        uint32_t seed = 0;
        std::memcpy(&seed, ram + 0x110000, 4);
        // The buttons are xor-ed into the word instead of stored, so the result depends on what
        // earlier frames left there as well as on this frame. With the word at 0, pad 0 reading
        // 0xFFEF and local buttons 0xFFF7, it becomes 0xFFF7FFEF.
        seed ^= pad_buttons(0) ^ (uint32_t{local.buttons} << 16);
        std::memcpy(ram + 0x110000, &seed, 4);
        run_frames(1);
    }

    // Loads an image taken by digest() and then realigns the scheduler with the loaded CPU state.
    // A failed ASSERT leaves only this helper, before the resync; the calling test is marked
    // failed but carries on.
    void restore(const std::vector<uint8_t>& image) {
        ASSERT_TRUE(savestate_load_image(image.data(), image.size(), kBios, kEntry, &cpu)) << savestate_last_error();
        sched_resync(&cpu);
    }
};

// Builds a record with centred axes. valid is set to 1 so that records made here can be compared
// byte for byte with memcmp. Buttons are active low, so 0xFFFF is a pad with nothing pressed.
NetplayPadRecord pad(uint16_t buttons, uint8_t type = 0) {
    NetplayPadRecord r = kNetplayNeutralPad;
    r.buttons = buttons;
    r.type = type;
    r.valid = 1;
    return r;
}

// Plays twelve frames with late remote input, rolling back whenever a guess proves wrong, then
// plays the same frames from the start with the true input and compares the two machine images.
TEST_F(NetplayTick, RollbackReplaysToTheMachineOfAnUninterruptedRun) {
    // The remote player's true input, which reaches this machine three
    // frames late; until then the double predicts the last one it has.
    constexpr int kFrames = 12, kLag = 3;
    std::vector<NetplayPadRecord> remote, used(kFrames);
    // One button is down per frame, on bits 4 to 8 in turn: 0xFFEF, 0xFFDF and so on. Neighbouring
    // frames always differ, so repeating the last known input is a wrong guess each time.
    for (int t = 0; t < kFrames; t++) remote.push_back(pad(static_cast<uint16_t>(~(1u << (4 + t % 5)))));
    // ring[t] is the machine before frame t runs, which is why there is one more entry than there
    // are frames.
    std::vector<std::vector<uint8_t>> ring(kFrames + 1);
    // True input up to the known frame, then the last known record repeated, and a pad with
    // nothing pressed while no record has arrived.
    auto resolved = [&](int t, int known) { return t <= known ? remote[t] : known >= 0 ? remote[known] : pad(0xFFFF); };
    int known = -1, rollbacks = 0, replayed = 0;
    ring[0] = digest();
    for (int t = 0; t < kFrames; t++) {
        lib_double.tick = static_cast<uint32_t>(t);
        host_double.local = pad(static_cast<uint16_t>(~(0x0008u << (t % 3))), 1);
        host_double.local.axes[0] = static_cast<uint8_t>(100 + t);   // outside the dead zone below 105
        const std::string out = tick();
        // ASSERT rather than EXPECT, because sent[t] is indexed right below. It also pins down
        // that a tick submits exactly one record.
        ASSERT_EQ(lib_double.sent.size(), static_cast<size_t>(t + 1)) << out;
        // Remembers what the frame was really run with, so the later check can tell a right guess
        // from a wrong one.
        used[t] = resolved(t, known);
        guest_frame(used[t], lib_double.sent[t]);
        ring[t + 1] = digest();
        // Input for frame t - kLag arrives: a wrong guess rolls back to it.
        if (t - kLag > known) {
            // The first arrival is at t = 3, for frame 0. Frame 0 ran with 0xFFFF but the truth is
            // 0xFFEF, so frames 0 to 3 are replayed. The same happens for each t up to 11: nine
            // rollbacks of four frames.
            known = t - kLag;
            int first_wrong = -1;
            // Looks for the earliest wrong frame, since every later state was built on top of it.
            for (int k = 0; k <= known && first_wrong < 0; k++)
                if (std::memcmp(&used[k], &remote[k], sizeof remote[k]) != 0) first_wrong = k;
            if (first_wrong >= 0) {
                rollbacks++;
                lib_double.resimulating = true;
                EXPECT_TRUE(netplay_resimulating());
                restore(ring[first_wrong]);
                // The replay goes through guest_frame and not through tick(), and takes the local
                // records from sent. Sampling again would submit a second record for a frame that
                // already went out.
                for (int j = first_wrong; j <= t; j++, replayed++) {
                    // Frames after the known one are still guesses, now based on newer input.
                    // Storing them in used lets the next arrival check them again.
                    used[j] = resolved(j, known);
                    guest_frame(used[j], lib_double.sent[j]);
                    // The old images after the wrong frame contain its effects and must be
                    // replaced, or a later rollback would restart from a bad state.
                    ring[j + 1] = digest();
                }
                lib_double.resimulating = false;
            }
        }
    }
    // The last inputs arrive.
    known = kFrames - 1;
    // Frames 9 to 11 are still running on the input of frame 8. One last replay from the first
    // wrong frame to the end repairs them all, so the search stops there.
    for (int k = 0; k < kFrames; k++)
        if (std::memcmp(&used[k], &remote[k], sizeof remote[k]) != 0) {
            restore(ring[k]);
            for (int j = k; j < kFrames; j++) guest_frame(remote[j], lib_double.sent[j]);
            rollbacks++;
            break;
        }
    const std::vector<uint8_t> rolled = digest();
    EXPECT_GE(rollbacks, 2);
    EXPECT_GT(replayed, 0);

    // Every record that went out is this player's sample, normalised.
    for (int t = 0; t < kFrames; t++) {
        EXPECT_EQ(lib_double.sent[t].buttons, static_cast<uint16_t>(~(0x0008u << (t % 3)))) << t;
        EXPECT_EQ(lib_double.sent[t].valid, 1);
        EXPECT_EQ(lib_double.sent[t].type, 1);
        // Frames 0 to 4 send 100 to 104 unchanged; from frame 5 on the values 105 to 111 lie in
        // the dead zone and go out as 0x80.
        EXPECT_EQ(lib_double.sent[t].axes[0], 100 + t < 105 ? 100 + t : 0x80) << t;
    }

    // The same frames with every input known from the start.
    restore(ring[0]);
    for (int t = 0; t < kFrames; t++) guest_frame(remote[t], lib_double.sent[t]);
    const std::vector<uint8_t> straight = digest();
    // Compared as a bool so that a failure prints the first difference and not two whole images.
    EXPECT_TRUE(rolled == straight) << first_difference(rolled, straight);
}

TEST_F(NetplayTick, TheOverrideAndTheMenuDecideTheRecord) {
    lib_double.input_hold = true;
    tick(0xFFDF);   // Right pressed, analog pad by default: the d-pad on the left stick
    ASSERT_EQ(lib_double.sent.size(), 1u);
    EXPECT_EQ(lib_double.sent[0].buttons, 0xFFDF);
    EXPECT_EQ(lib_double.sent[0].type, 1);
    EXPECT_EQ(lib_double.sent[0].axes[0], 0xFF);
    EXPECT_EQ(lib_double.sent[0].axes[1], 0x80);
    // 0xFF6F has bits 4 and 7 clear, and each direction drives its own axis to the low end.
    const NetplayPadRecord up_left = netplay_override_record(0xFF6F, 1);   // Up and Left
    EXPECT_EQ(up_left.axes[0], 0x00);
    EXPECT_EQ(up_left.axes[1], 0x00);
    // Type 0 has no sticks to drive, so the d-pad stays in the buttons and the axis keeps its
    // centre.
    const NetplayPadRecord digital = netplay_override_record(0xFFDF, 0);
    EXPECT_EQ(digital.axes[0], 0x80);
    EXPECT_EQ(digital.type, 0);
    // Without the library's hold no record goes out.
    lib_double.input_hold = false;
    tick();
    // Still the one record from the first tick.
    EXPECT_EQ(lib_double.sent.size(), 1u);
}

// Each case runs one tick of two passes with the whole wait between them. The pairs one
// millisecond apart show that a limit is reached at exactly its value: 90000 for the barrier and
// for a lost link, 20000 for admission.
TEST_F(NetplayTick, StallsEndTheSessionAtTheirLimits) {
    struct Case {
        bool link, barrier;
        uint32_t wait;
        const char* reason;   // null: no end
        const char* line;
    } cases[] = {
        {true, true, 89999, nullptr, nullptr},
        {true, true, 90000, "netplay_load_stall",
         "kestrelix: netplay state barrier timeout sim=7 stall=wait lead=0 — returning to lobby\n"},
        {false, false, 89999, nullptr, nullptr},
        {false, false, 90000, "netplay_link_stall",
         "kestrelix: netplay link stall timeout sim=7 stall=wait lead=0 — returning to lobby\n"},
        {true, false, 19999, nullptr, nullptr},
        {true, false, 20000, "netplay_admit_stall",
         "kestrelix: netplay admit stall timeout sim=7 stall=wait lead=0 — returning to lobby\n"},
    };
    for (const Case& c : cases) {
        netplay_session_reset();
        netplay_set_return_to_lobby(true);
        // Clears the stop flag and the origin of the previous case, which would otherwise make a
        // case without an end fail.
        host_double = HostDouble{};
        lib_double.link = c.link;
        lib_double.barrier = c.barrier;
        lib_double.tick = 7;
        lib_double.lead = 0;
        lib_double.shutdowns = 0;
        host_double.step_per_pass = c.wait;
        lib_double.ready_after = 1;   // the second pass is ready, after its checks
        const std::string out = tick();
        // Asked for the null reason too, which must be accepted and yields no text.
        const char* text = netplay_end_reason_text(c.reason);
        if (c.reason == nullptr) {
            EXPECT_FALSE(host_double.stop) << c.wait << out;
            EXPECT_EQ(lib_double.shutdowns, 0) << c.wait;
        } else {
            EXPECT_TRUE(host_double.stop) << c.reason;
            EXPECT_EQ(host_double.origin, c.reason);
            EXPECT_EQ(lib_double.shutdowns, 1) << c.reason;
            EXPECT_STREQ(netplay_end_text(), text);
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            EXPECT_NE(out.find(std::string("kestrelix: netplay ended (") + c.reason + ") — returning to lobby\n"),
                      std::string::npos)
                << out;
        }
    }
}

// Five passes are not ready, so 5 * 19000 = 95000 ms go by, far over the 20000 limit. The lead
// grows at each query and restarts the wait, and no single gap reaches the limit.
TEST_F(NetplayTick, AGrowingLeadKeepsTheAdmissionOpen) {
    lib_double.lead_step = 1;
    host_double.step_per_pass = 19000;
    lib_double.ready_after = 5;
    tick();
    EXPECT_FALSE(host_double.stop);
    EXPECT_EQ(lib_double.shutdowns, 0);
}

// Values from 2000 to 600000 are taken, both ends included. Anything outside that range, or not a
// number, gives the default of 20000.
TEST_F(NetplayTick, AdmissionStallLimitFromTheEnvironment) {
    const struct {
        const char* value;
        uint32_t limit;
    } cases[] = {{"1999", 20000}, {"600001", 20000}, {"2000", 2000}, {"600000", 600000}, {"x", 20000}};
    for (const auto& c : cases) {
        setenv("PSX_NET_ADMIT_STALL_MS", c.value, 1);
        // The limit is checked after a reset for each value, so that a setting from the previous
        // round does not carry over.
        netplay_session_reset();
        EXPECT_EQ(netplay_admit_stall_limit_ms(), c.limit) << c.value;
    }
}

TEST_F(NetplayTick, PeerLossBootMismatchEscapeAndExit) {
    lib_double.peer_gone = true;
    tick();
    EXPECT_EQ(host_double.origin, "netplay_peer_disconnect");
    EXPECT_STREQ(netplay_end_text(), "The match ended: the other player left or stopped responding.");
    host_double = HostDouble{};
    // peer_gone is still true here, so the expected origin also shows that a boot mismatch wins
    // over a lost peer.
    host_double.boot_mismatch = true;
    tick();
    EXPECT_EQ(host_double.origin, "netplay_boot_mismatch");
    // Escape in the wait ends the match without a text.
    host_double = HostDouble{};
    lib_double.peer_gone = false;
    host_double.events = {NetplayHostEvent::escape};
    // The first pass must not be ready, so that the tick enters the wait in which events are read.
    lib_double.ready_after = 1;
    tick();
    EXPECT_EQ(host_double.origin, "netplay_barrier_escape");
    // The earlier ends in this test left a text behind; an end by escape must not show it again.
    EXPECT_EQ(netplay_end_text(), nullptr);
    // Outside the lobby a session end prints its text and exits with 0.
    host_double = HostDouble{};
    netplay_set_return_to_lobby(false);
    // Switched on by hand so that the check below can see the session end clear it.
    netplay_set_lockstep(true);
    testing::internal::CaptureStderr();
    end_netplay_session("netplay_load_failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: The match ended: a player could not load the shared save state.\n");
    EXPECT_EQ(host_double.exit_status, 0);
    EXPECT_FALSE(netplay_lockstep());
    EXPECT_EQ(netplay_end_reason_text("menu_quit"), nullptr);
    EXPECT_EQ(netplay_end_reason_text(nullptr), nullptr);
}

TEST_F(NetplayTick, TheDesyncLineIsPrintedOncePerEpisode) {
    lib_double.desync = true;
    lib_double.ready_after = 0;
    // The desync holds the pass; the double clears it after three passes.
    static int holds;
    holds = 0;
    // Changes the table that is already installed. The fixed tick of 5 differs from the script's
    // 0, so the expected line can only come from this entry.
    lib.input_desync = [](uint32_t* t, uint32_t* a, uint32_t* b) {
        *t = 5;
        *a = 0x11;
        *b = 0x22;
        return holds++ < 3;
    };
    const std::string line = "kestrelix: netplay INPUT desync tick=5 local=00000011 remote=00000022 — stalled\n";
    std::string out = tick();
    // First and last occurrence being equal rules out a second line, but it also holds when there
    // is none, so the next check is needed as well.
    EXPECT_EQ(out.find(line), out.rfind(line));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // Starts a second episode. The first one ended when the entry answered false, and that must
    // allow the line to be printed again.
    holds = 0;
    out = tick();
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

// Checks the edges of the dead zone: 105 and 151 become 0x80 while 104 and 152 stay. An unknown
// type such as 7 turns into 0, and type 0 has its axes centred. Type 3 centres axis 0 but passes
// 120 through on axis 1.
TEST(NetplayPadRecord, NormalizeAndApply) {
    struct Case {
        uint8_t type, axis;
        uint8_t want_type, want_axis0, want_axis1;
    } cases[] = {
        {1, 105, 1, 0x80, 0x80}, {1, 151, 1, 0x80, 0x80}, {1, 104, 1, 104, 104}, {2, 152, 2, 152, 152},
        {7, 10, 0, 0x80, 0x80},  {0, 10, 0, 0x80, 0x80},   {3, 120, 3, 0x80, 120},
    };
    for (const Case& c : cases) {
        // valid starts at 0 to show that normalising sets it.
        NetplayPadRecord r = {0xFFFF, {c.axis, c.axis, c.axis, c.axis}, c.type, 0};
        netplay_pad_record_normalize(&r);
        EXPECT_EQ(r.valid, 1);
        EXPECT_EQ(r.type, c.want_type) << int(c.type);
        EXPECT_EQ(r.axes[0], c.want_axis0) << int(c.type) << " " << int(c.axis);
        EXPECT_EQ(r.axes[1], c.want_axis1) << int(c.type) << " " << int(c.axis);
    }
    // The limit counts as elapsed when the difference equals it: 3001 - 1 is 3000, while 3000 - 1
    // is one short.
    EXPECT_TRUE(netplay_ticks_elapsed(1, 3001, 3000));
    EXPECT_FALSE(netplay_ticks_elapsed(1, 3000, 3000));
    EXPECT_FALSE(netplay_ticks_elapsed(0, 5000, 3000));
    // The unsigned difference survives the wrap: 256 ticks up to zero plus 3000 makes 3256.
    EXPECT_TRUE(netplay_ticks_elapsed(0xFFFFFF00u, 3000, 3000));   // across the wrap
}

// Cuts a picture down to one player's half in place. With a width of 5 each half is 2 wide, the
// middle column is dropped, and the rows are packed together at the new width.
TEST(NetplayOwnView, SplitKeepsThisPlayersHalf) {
    static int player;
    NetplayLibrary l = netplay_no_library();
    l.active = [] { return true; };
    l.local_player_index = [] { return player; };
    netplay_library_install(&l);
    netplay_set_own_view(true, nullptr);
    for (player = 0; player < 2; player++) {
        uint32_t px[10];
        for (uint32_t i = 0; i < 10; i++) px[i] = i;   // two rows of five
        int width = 5;
        ASSERT_TRUE(netplay_split_view_rows(px, &width, 2));
        EXPECT_EQ(width, 2);
        const uint32_t want0[4] = {0, 1, 5, 6}, want1[4] = {3, 4, 8, 9};
        EXPECT_EQ(std::memcmp(px, player == 0 ? want0 : want1, sizeof want0), 0) << player;
    }
    // A player index beyond the two halves has no view, so the split is refused.
    player = 2;
    int width = 5;
    uint32_t px[10] = {};
    EXPECT_FALSE(netplay_split_view_rows(px, &width, 2));
    netplay_set_own_view(true, [] { return false; });
    // Back to a valid player, so that the -1 below comes from the callback's refusal and not from
    // the index.
    player = 0;
    EXPECT_EQ(netplay_own_view_player(), -1);
    netplay_set_own_view(false, nullptr);
    // The table is a local of this test and must be uninstalled before it goes out of scope.
    netplay_library_install(nullptr);
    EXPECT_EQ(netplay_own_view_player(), -1);
}

}  // namespace

namespace {

TEST_F(NetplayTick, AdmissionArmsLockstep) {
    lib_double.tick = 0;
    // Called on the spot, so the capture is closed before the first expectation can print
    // anything.
    const std::string out = [&] {
        testing::internal::CaptureStderr();
        netplay_admit();
        return testing::internal::GetCapturedStderr();
    }();
    EXPECT_NE(out.find("kestrelix: netplay waiting for peer START + tick-0 admit…\n"), std::string::npos) << out;
    EXPECT_NE(out.find("kestrelix: netplay lockstep armed (sim_tick=0, vsync off)\n"), std::string::npos) << out;
    EXPECT_TRUE(netplay_lockstep());
    // A session end clears lockstep and puts the vsync decision back.
    static int reapplied;
    reapplied = 0;
    // Replaced before the session ends, since that is when the hook is expected to run, exactly
    // once.
    host.reapply_vsync = [] { reapplied++; };
    testing::internal::CaptureStderr();
    end_netplay_session("netplay_escape");
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(netplay_lockstep());
    EXPECT_EQ(reapplied, 1);
}

// While a session runs the VBlank only marks the host hook due: the hook
// runs at the next block boundary the guest reaches. Without a session it
// runs from the VBlank itself.
TEST_F(NetplayTick, TheVBlankHookWaitsForABlockBoundaryDuringASession) {
    static int hooks;
    hooks = 0;
    gpu_set_vblank_hook([] { hooks++; });
    testing::internal::CaptureStderr();
    netplay_admit();
    testing::internal::GetCapturedStderr();
    gpu_vblank();
    // The VBlank has happened but the guest has not run since, so no block boundary was reached
    // and the hook is still pending.
    EXPECT_EQ(hooks, 0);
    run_frames(1);
    EXPECT_EQ(hooks, 1);
    run_frames(1);
    EXPECT_EQ(hooks, 1) << "once per VBlank";
    // With the session gone the next VBlank calls the hook directly, so the count rises without
    // running a guest frame.
    lib_double.active = false;
    testing::internal::CaptureStderr();
    end_netplay_session("netplay_escape");
    testing::internal::GetCapturedStderr();
    gpu_vblank();
    EXPECT_EQ(hooks, 2);
    gpu_set_vblank_hook(nullptr);
}

// The first catch-up presents at once. After 32 ms the next is refused, and one more millisecond
// makes 33 since the last present, which is enough; the refused call must not restart the
// interval.
TEST_F(NetplayTick, CatchUpPresentsAtMostOncePerFrameAndLogsSparingly) {
    static int presents;
    presents = 0;
    host.catchup_present = [] {
        presents++;
        return true;
    };
    host.frame_period_ms = [] { return 50.0; };   // clamped to 33 ms
    EXPECT_TRUE(netplay_catchup());
    host_double.clock += 32;
    EXPECT_FALSE(netplay_catchup());
    host_double.clock += 1;
    EXPECT_TRUE(netplay_catchup());
    EXPECT_EQ(presents, 2);

    lib_double.tick = 40;
    testing::internal::CaptureStderr();
    // A remainder of 24 is too small to log and 25 is the first that counts. The return value
    // reports that the log was due, not that a line was printed, as the last call shows.
    EXPECT_FALSE(netplay_catchup_log(24));
    EXPECT_TRUE(netplay_catchup_log(25));
    EXPECT_FALSE(netplay_catchup_log(99));   // within 150 ms
    host_double.clock += 150;
    EXPECT_TRUE(netplay_catchup_log(30));    // same tick: no second line
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: rb catchup frontier_rem=25 sim=40 target=0 present=live\n");
}

}  // namespace

// The netplay record's layers, the texts of a failed start, the answers of a
// build without the netplay library, the Start-button diagnostics and the
// title netplay profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "state/netplay/netplay_config.h"
#include "state/netplay/netplay_library.h"
#include "state/netplay/netplay_session.h"
#include "state/netplay/start_diagnostics.h"
#include "state/plugins/title_profile.h"

namespace {

// A value set with setenv lasts for the whole process, so a variable that a test sets and this
// list lacks would carry over into later tests. PSX_NET_LOBBY_URL is not in the list, so the test
// that uses it unsets it itself.
const char* const kNetEnv[] = {"PSX_NETPLAY",         "PSX_NET_SLOT",      "PSX_NET_SLOTS",
                               "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",     "PSX_NET_PREDICTION",
                               "PSX_NET_SESSION_ID",  "PSX_NET_BIND",      "PSX_NET_PEER",
                               "PSX_NET_TRANSPORT",   "PSX_NET_FORCE_TURN", "PSX_NET_MODE",
                               "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES"};

// Clears both process-wide inputs that can change a configuration, the environment and the
// registered title profile. A profile matters here because it can overrule the mode that the
// environment asks for.
class NetplayConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kNetEnv) unsetenv(v);
        title_profile_clear();
    }
    void TearDown() override {
        // Clearing again after the test also covers one that stops early at a failed ASSERT or
        // leaves its last variables set.
        for (const char* v : kNetEnv) unsetenv(v);
        title_profile_clear();
    }
    // Builds a record in the required order: defaults first, then the environment on top, since
    // the environment layer changes only what is set.
    NetplayConfig from_env() {
        NetplayConfig c;
        // The 0xAB fill makes a byte that the defaults forget show up as garbage instead of
        // passing by chance as zero.
        std::memset(&c, 0xAB, sizeof c);
        netplay_config_defaults(&c);
        netplay_config_from_env(&c);
        return c;
    }
};

TEST_F(NetplayConfigTest, DefaultsWithNoEnvironment) {
    const NetplayConfig c = from_env();
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slot, 0);
    EXPECT_EQ(c.slots, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.transport, 0);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    // Every other byte is zero, the bind text's tail included.
    for (size_t i = std::strlen(c.bind); i < sizeof c.bind; i++) EXPECT_EQ(c.bind[i], 0);
    for (uint8_t b : c.reserved) EXPECT_EQ(b, 0);
    // Both layers must accept a null record. There is no result to compare, so getting past these
    // calls is the check.
    netplay_config_defaults(nullptr);
    netplay_config_from_env(nullptr);
}

// Each row sets one variable and reads one field back. The rows fix the parsing rules: a switch is
// off for "" and "0" and on for "yes", the mode word is case-sensitive ("RB" stays 0), and "ICE"
// is accepted in capitals. Numbers take their leading digits, so "3x" gives 3 and "abc" gives 0,
// which replaces the default delay of 2. An empty player number keeps its default of -1.
TEST_F(NetplayConfigTest, EnvironmentLayer) {
    struct Case {
        const char* name;
        const char* value;
        // A pointer to member lets one loop check different fields, but only those of type
        // int32_t. The unsigned session id and the two texts are therefore tested separately
        // below.
        int32_t NetplayConfig::*field;
        int32_t want;
    } cases[] = {
        {"PSX_NETPLAY", "0", &NetplayConfig::enabled, 0},
        {"PSX_NETPLAY", "", &NetplayConfig::enabled, 0},
        {"PSX_NETPLAY", "yes", &NetplayConfig::enabled, 1},
        {"PSX_NET_MODE", "rb", &NetplayConfig::mode, 1},
        {"PSX_NET_MODE", "rollback", &NetplayConfig::mode, 1},
        {"PSX_NET_MODE", "RB", &NetplayConfig::mode, 0},
        {"PSX_NET_MODE", "lockstep", &NetplayConfig::mode, 0},
        {"PSX_NET_TRANSPORT", "ICE", &NetplayConfig::transport, 1},
        {"PSX_NET_TRANSPORT", "lan", &NetplayConfig::transport, 2},
        {"PSX_NET_TRANSPORT", "tcp", &NetplayConfig::transport, 0},
        {"PSX_NET_SLOT", "3x", &NetplayConfig::slot, 3},
        {"PSX_NET_DELAY", "abc", &NetplayConfig::delay, 0},
        {"PSX_NET_INPUT_PLAYER", "", &NetplayConfig::input_player, -1},
        {"PSX_NET_HOST_SPECTATES", "0", &NetplayConfig::host_spectates, 0},
        {"PSX_NET_HOST_SPECTATES", "y", &NetplayConfig::host_spectates, 1},
        {"PSX_NET_GUEST_MEMCARD", "1", &NetplayConfig::guest_memcard, 1},
        {"PSX_NET_FORCE_TURN", "1", &NetplayConfig::force_turn, 1},
    };
    for (const Case& c : cases) {
        setenv(c.name, c.value, 1);
        EXPECT_EQ(from_env().*c.field, c.want) << c.name << "=" << c.value;
        // Unset within the loop so that the next row sees its own variable alone.
        unsetenv(c.name);
    }
    // 4000000000 is above the largest signed 32-bit value, 2147483647, so this fails if the id is
    // parsed or clamped as a signed int.
    setenv("PSX_NET_SESSION_ID", "4000000000", 1);
    EXPECT_EQ(from_env().session_id, 4000000000u);
    // A text that is too long is cut, not refused: of 100 characters the first 63 remain, followed
    // by the terminator.
    const std::string long_bind(100, 'b');
    setenv("PSX_NET_BIND", long_bind.c_str(), 1);
    setenv("PSX_NET_PEER", "10.0.0.2:7000", 1);
    const NetplayConfig c = from_env();
    EXPECT_EQ(std::string(c.bind), long_bind.substr(0, 63));
    EXPECT_STREQ(c.peer, "10.0.0.2:7000");
}

// With no profile registered, "rb" gives mode 1, as the table above checks. With this profile
// registered the same value must give 0, so the title has the last word over the environment.
TEST_F(NetplayConfigTest, ATitleThatForbidsRollbackKeepsDelaySync) {
    // Static storage keeps the profile alive past the end of the test body, until TearDown clears
    // the registration.
    static const TitleNetplayProfile no_rollback = {"t", "Title", 0, 1, 0, 0, nullptr, nullptr, 0,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(title_profile_register(&no_rollback));
    setenv("PSX_NET_MODE", "rb", 1);
    EXPECT_EQ(from_env().mode, 0);
}

// The rows sit on the edges of the ranges: seats 0 to 7, at most 8 seats, and a delay of up to 60
// frames. Player number -1 is valid because it is the default, while -2 and 8 are refused.
TEST_F(NetplayConfigTest, SeatAndPlayerNumbersAreCheckedBeforeUse) {
    struct Case {
        int32_t NetplayConfig::*field;
        int32_t value;
        bool ok;
    } cases[] = {
        {&NetplayConfig::slot, 7, true},         {&NetplayConfig::slot, 8, false},
        {&NetplayConfig::slot, -1, false},       {&NetplayConfig::slots, 8, true},
        {&NetplayConfig::slots, 0, false},       {&NetplayConfig::input_player, -1, true},
        {&NetplayConfig::input_player, -2, false}, {&NetplayConfig::input_player, 8, false},
        {&NetplayConfig::delay, 60, true},       {&NetplayConfig::delay, -1, false},
        {&NetplayConfig::prediction, 61, false},
    };
    for (const Case& c : cases) {
        NetplayConfig n;
        // Starting from valid defaults leaves the one changed field as the only possible reason
        // for a refusal.
        netplay_config_defaults(&n);
        n.*c.field = c.value;
        // The starting text lacks the searched words, so a refusal that writes no message fails
        // the test.
        char error[160] = "untouched";
        EXPECT_EQ(netplay_config_check(&n, error, sizeof error), c.ok) << c.value;
        if (!c.ok) {
            EXPECT_NE(std::strstr(error, "out of range"), nullptr) << error;
        }
    }
}

// Formats into a buffer filled with 'x' and returns it as a C string, so a missing terminator
// would show as trailing x's. The size may be smaller than the buffer, to test cutting, but must
// not exceed 192.
std::string start_error(int code, int lib, const char* bind, const char* peer, int stage, int err,
                        const char* text, size_t size = 192) {
    char out[192];
    std::memset(out, 'x', sizeof out);
    format_netplay_start_error(code, lib, bind, peer, stage, err, text, out, size);
    return out;
}

TEST_F(NetplayConfigTest, StartErrorTexts) {
    const std::string in_use =
        "Netplay could not open UDP port 9000 on 0.0.0.0 (system error 98). Another program or the operating system "
        "holds that port. Choose another port and start again.";
    // A bind text with no host, ":9000", is reported as 0.0.0.0. The full sentence has 160
    // characters, so it fits the buffer and substr leaves it whole.
    EXPECT_EQ(start_error(-3, 1, ":9000", "", 1, 98, ""), in_use.substr(0, 191));
    // At 81 characters this system text is too long to be quoted, while the short "I/O error" is.
    const std::string long_text(81, 'a');
    // For code -3 the stage picks the sentence: 1 for opening the port, 2 for an unusable listen
    // text, 3 for the socket, 4 for the peer address, and a general sentence for the unknown stage
    // 9. Within stage 1 the system error chooses the advice. Codes -4 and -7 ignore stage and
    // error, although their rows pass 1 and 98. Rows with "%s%n" and "%x" show that outside text
    // is copied as data and never used as a format.
    struct Case {
        int code, stage, err;
        const char* bind;
        const char* peer;
        const char* text;
        std::string want;
    } cases[] = {
        {-3, 1, 13, "1.2.3.4:80", "", "",
         "Netplay could not open UDP port 80 on 1.2.3.4 (system error 13). The operating system does not allow this "
         "port. Choose another port and start again."},
        {-3, 1, 10049, "9.9.9.9:7777", "", "",
         "Netplay could not listen on 9.9.9.9 (system error 10049). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, 5, "h:1", "", "I/O error", "Netplay could not open UDP port 1 on h (system error 5: I/O error)."},
        // Outside text that is not short printable ASCII is left out.
        {-3, 1, 5, "h:1", "", "tab\there", "Netplay could not open UDP port 1 on h (system error 5)."},
        {-3, 1, 5, "h:1", "", long_text.c_str(), "Netplay could not open UDP port 1 on h (system error 5)."},
        {-3, 1, 5, "nocolon", "", "", "Netplay could not open UDP port  on  (system error 5)."},
        {-3, 2, 0, "%s%n", "", "", "Netplay could not start: \"%s%n\" is not an address and a port to listen on."},
        {-3, 3, 24, "", "", "", "Netplay could not open a network socket (system error 24)."},
        {-3, 4, 0, "", "%x peer", "", "Netplay could not start: the other player's address \"%x peer\" could not be used."},
        {-3, 9, 0, "b:1", "", "", "Netplay could not start its connection on b:1."},
        {-4, 1, 98, "b:1", "", "", "Netplay could not start the online connection."},
        {-7, 1, 98, "b:1", "", "", "Netplay could not start (code -7)."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(start_error(c.code, 1, c.bind, c.peer, c.stage, c.err, c.text), c.want) << c.want;
    // A missing library overrides each of these codes, even 0 and 7, and the null texts must then
    // not be read.
    for (int code : {-1, -3, -4, 0, 7})
        EXPECT_EQ(start_error(code, 0, nullptr, nullptr, 1, 98, nullptr),
                  "This build has no netplay: it was built without the netplay library.");
    // A size of 8 leaves room for seven characters and the terminator, which is exactly "Netplay".
    EXPECT_EQ(start_error(-4, 1, "", "", 0, 0, "", 8), "Netplay");
    // A null buffer must be left alone even when the size claims ten bytes.
    format_netplay_start_error(-4, 1, "", "", 0, 0, "", nullptr, 10);
}

TEST_F(NetplayConfigTest, SocketErrorsByFamily) {
    // Each pair is a system error and its expected class: 1 for a port in use, 2 for not
    // permitted, 3 for an address that is not local, 0 for the rest. The same failure has
    // different numbers on Linux, macOS and Windows, for example 98, 48 and 10048, and all must
    // land in one class whatever the build platform.
    const int cases[][2] = {{13, 2}, {10013, 2}, {48, 1}, {98, 1}, {10048, 1},
                            {49, 3}, {99, 3},    {10049, 3}, {0, 0}, {111, 0}};
    for (const auto& c : cases) EXPECT_EQ(classify_socket_errno(c[0]), c[1]) << c[0];
}

TEST_F(NetplayConfigTest, FailedStartIsOneLine) {
    NetplayConfig c;
    netplay_config_defaults(&c);
    // Conversion signs in the peer text must reach the log line unchanged, which shows that the
    // text is passed as an argument and not as part of a format.
    std::strcpy(c.peer, "%s%s%n");
    c.slot = 1;
    testing::internal::CaptureStderr();
    report_netplay_start_failure(-1, &c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: netplay start failed (-1) — This build has no netplay: it was built without the netplay "
              "library. (slot=1 bind=0.0.0.0:7777 peer=%s%s%n)\n");
    // The text kept for display is the bare sentence, without the log prefix, the code or the
    // addresses.
    EXPECT_STREQ(netplay_start_error_text(), "This build has no netplay: it was built without the netplay library.");
}

TEST_F(NetplayConfigTest, WithoutTheLibraryEveryOperationAnswersNoSession) {
    // The expectations below hold only for a build without the library, so the test stops here if
    // one is present.
    ASSERT_FALSE(netplay_library_present());
    NetplayConfig c;
    netplay_config_defaults(&c);
    // With the record enabled, the -1 from the start cannot come from netplay being switched off.
    c.enabled = 1;
    netplay_init();
    netplay_set_disc_fingerprint("abc");
    EXPECT_EQ(netplay_start(&c), -1);
    EXPECT_STREQ(netplay_transport_name(), "none");
    EXPECT_EQ(netplay_launcher_handoff(), 0);
    // Both records must be readable without a session: not null, and zero over the 356 bytes
    // checked.
    for (const void* record : {netplay_launch_record(), netplay_mod_plan_offer()}) {
        ASSERT_NE(record, nullptr);
        const uint8_t* bytes = static_cast<const uint8_t*>(record);
        for (int i = 0; i < 356; i++) ASSERT_EQ(bytes[i], 0) << i;
    }
    EXPECT_EQ(netplay_lobby_disconnect(), -1);
    EXPECT_FALSE(netplay_link_up());
    EXPECT_FALSE(netplay_state_barrier_pending());
    // The idle pump result must not read as a lost peer, so the same 1500 is handed to the
    // disconnect check next.
    EXPECT_EQ(netplay_pump(), 1500);
    EXPECT_FALSE(netplay_peer_disconnected(1500));
    EXPECT_FALSE(netplay_load_failed());
    char text[64] = "x";
    // Nonzero starting values prove that the calls write their outputs instead of leaving them
    // alone.
    uint32_t tick = 9, a = 9, b = 9;
    int32_t lead = 9;
    netplay_stall_info(text, sizeof text, &tick, &lead);
    EXPECT_STREQ(text, "off");
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(lead, 0);
    // Overwritten so that the "off" left by the previous call cannot satisfy the next check.
    std::strcpy(text, "x");
    netplay_link_status_text(text, sizeof text);
    EXPECT_STREQ(text, "off");
    EXPECT_FALSE(netplay_input_desync(&tick, &a, &b));
    EXPECT_FALSE(netplay_input_hold());
    EXPECT_EQ(netplay_local_pad_slot(), 0);
    EXPECT_EQ(netplay_input_player(), -1);
    EXPECT_FALSE(netplay_input_blocked());
    // Readiness must be true without a session, because a caller that waits for it would otherwise
    // never run a frame.
    EXPECT_TRUE(netplay_frame_ready());
    EXPECT_EQ(netplay_sim_tick(), 0u);
    EXPECT_EQ(netplay_frames_due(), 0);
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_FALSE(netplay_view_rect(320, 240, &x, &y, &w, &h));
    EXPECT_FALSE(netplay_active());
    EXPECT_FALSE(netplay_resimulating());
    EXPECT_EQ(netplay_local_player_index(), -1);
    EXPECT_FALSE(netplay_is_host());
    EXPECT_FALSE(netplay_host_save_slot(1));
    EXPECT_FALSE(netplay_host_load_slot(1));
    EXPECT_FALSE(netplay_rollback_enabled());
    EXPECT_EQ(netplay_resolved_through(), 0u);
    uint32_t max_players = 9, players = 9;
    netplay_architecture_info(text, sizeof text, &max_players, &players);
    EXPECT_STREQ(text, "off");
    EXPECT_EQ(max_players + players, 0u);
    EXPECT_FALSE(netplay_cd_trace_enabled());
    EXPECT_EQ(netplay_lobby_connect(text, sizeof text), -1);
    EXPECT_STREQ(text, "this build has no lobby client");
    EXPECT_EQ(netplay_lobby_connect_to("ws://x:8765", text, sizeof text), -1);
    EXPECT_STREQ(netplay_library_version(), "0.1.0");
    int flag = 9;
    // "openbios" needs eight characters and a terminator, so 9 is the smallest size that works.
    // The same call with 8 is refused rather than cut short.
    EXPECT_EQ(netplay_bios_id(text, 9, &a, &b, &flag), 0);
    EXPECT_STREQ(text, "openbios");
    EXPECT_EQ(a + b + static_cast<uint32_t>(flag), 0u);
    EXPECT_EQ(netplay_bios_id(text, 8, &a, &b, &flag), -1);
    EXPECT_EQ(netplay_bios_id(nullptr, 64, &a, &b, &flag), -1);
    // Unset first so that the built-in address is tested, whatever the environment of the test run
    // holds.
    unsetenv("PSX_NET_LOBBY_URL");
    const std::string url = netplay_lobby_url();
    EXPECT_EQ(url.rfind("ws://", 0), 0u);
    EXPECT_NE(url.find(":8765"), std::string::npos);
    setenv("PSX_NET_LOBBY_URL", "ws://example:1", 1);
    EXPECT_STREQ(netplay_lobby_url(), "ws://example:1");
    unsetenv("PSX_NET_LOBBY_URL");
    // The tick returns at once and never ends a session.
    netplay_session_reset();
    netplay_frame_tick(-1);
    EXPECT_EQ(netplay_end_text(), nullptr);
    // Both shutdowns must cope with nothing to close, as no session was started and no lobby
    // connection was made.
    netplay_shutdown();
    netplay_lobby_shutdown();
}

class StartDiagnostics : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The variables go before the reset, so whatever the diagnostics read afterwards comes from an
    // environment without switches.
    void reset() {
        for (const char* v : {"PSX_START_BISECT", "PSX_START_CONSUMER", "PSX_START_BISECT_SPIN",
                              "PSX_START_BISECT_NO_CATCHUP"})
            unsetenv(v);
        start_diagnostics_reset();
    }
};

// Unlike PSX_NETPLAY, where "yes" counts as on, these switches need the exact text "1". When off,
// a sample call must print nothing at all.
TEST_F(StartDiagnostics, SwitchesAreOnOnlyForExactlyOne) {
    for (const char* v : {"11", "2", "yes", ""}) {
        setenv("PSX_START_BISECT", v, 1);
        start_diagnostics_reset();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(start_bisect_enabled()) << v;
        trace_start_bisect_sample("cap", 1, 1, 1, 1, 1, false, false, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << v;
    }
    setenv("PSX_START_BISECT", "1", 1);
    start_diagnostics_reset();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(start_bisect_enabled());
    // The second call is there to show that the ON line is printed once; the search from position
    // 1 below would find a repeat.
    EXPECT_TRUE(start_bisect_enabled());
    trace_start_bisect_sample(nullptr, 7, -1, 0, 1, -5, true, false, true);
    const std::string out = testing::internal::GetCapturedStderr();
    const std::string on =
        "kestrelix: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold Start 1s offline "
        "+ online; compare streams)\n";
    ASSERT_EQ(out.rfind(on, 0), 0u) << out;
    EXPECT_EQ(out.find(on, 1), std::string::npos);
    const std::string sample = out.substr(on.size());
    // The wall-clock value differs on each run, so the line is compared in two parts, before and
    // after it.
    EXPECT_EQ(sample.rfind("kestrelix: start-bisect n=1 mode=offline path=? wall_ms=", 0), 0u) << sample;
    EXPECT_NE(sample.find(" sim=7 sdl=na cap=0 deb=1 sio=na latch=1 tip_hold=0 resim=1\n"), std::string::npos)
        << sample;
    // Set after the last reset and still seen, so this switch is read when it is asked for and not
    // at the reset.
    setenv("PSX_START_BISECT_NO_CATCHUP", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(start_bisect_no_catchup());
    EXPECT_FALSE(start_bisect_spin());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrelix: start-bisect NO catch-up budget\n");
}

TEST_F(StartDiagnostics, ConsumerLinesFollowTheStartEdges) {
    // With the switch off the counter hands out 0; once on, it counts from 1.
    EXPECT_EQ(start_consumer_next_sim(), 0u);
    setenv("PSX_START_CONSUMER", "1", 1);
    start_diagnostics_reset();
    testing::internal::CaptureStderr();
    const uint32_t sim = start_consumer_next_sim();
    EXPECT_EQ(sim, 1u);
    EXPECT_EQ(start_consumer_next_sim(), 2u);
    // Buttons are active low: 0xFFFF means nothing is held, and 0xFFF7 has bit 3 cleared, which
    // the trace reports as start=1.
    trace_start_consumer(0, 1, 0xFFFF);
    trace_start_consumer(0, 1, 0xFFFF);   // same frame, same state: nothing
    trace_start_consumer(0, 2, 0xFFF7);   // pressed
    trace_start_consumer(0, 3, 0xFFF7);   // held
    trace_start_consumer(0, 4, 0xFFFF);   // released
    trace_start_consumer(2, 4, 0xFFF7);   // no such port
    trace_start_consumer(-1, 4, 0xFFF7);
    const std::string out = testing::internal::GetCapturedStderr();
    std::string lines;
    // Picks out only the consumer lines, so other stderr output does not matter. The ++at steps
    // past the match just handled; without it the same line would be found forever.
    for (size_t at = 0; (at = out.find("kestrelix: start-consumer n=", at)) != std::string::npos; ++at) {
        const size_t end = out.find('\n', at);
        std::string l = out.substr(at, end - at);
        // Cuts the time field, which changes on each run, by erasing from " wall_ms=" up to "
        // resim=". Both marks must be in the line for the length to be right.
        l.erase(l.find(" wall_ms="), l.find(" resim=") - l.find(" wall_ms="));
        lines += l + "\n";
    }
    // Seven calls give four lines, since n counts printed lines and not calls. The repeat within
    // frame 1 and the two bad ports are dropped, while the held button in frame 3 still prints
    // because the frame is new, with no edge.
    EXPECT_EQ(lines,
              "kestrelix: start-consumer n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff resim=0\n"
              "kestrelix: start-consumer n=2 mode=offline sim=2 slot=0 start=1 edge=↓ buttons=fff7 resim=0\n"
              "kestrelix: start-consumer n=3 mode=offline sim=3 slot=0 start=1 edge=- buttons=fff7 resim=0\n"
              "kestrelix: start-consumer n=4 mode=offline sim=4 slot=0 start=0 edge=↑ buttons=ffff resim=0\n");
}

class TitleProfileTest : public ::testing::Test {
protected:
    void SetUp() override { title_profile_clear(); }
    void TearDown() override { title_profile_clear(); }
    // A profile that registers as it stands, with no settings or loading plan. Each test changes
    // only the fields it is about, so a refusal points to that change.
    static TitleNetplayProfile profile() {
        return {"slus-1", "Title", 1, 1, 0, 0, nullptr, nullptr, 0,
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    }
};

TEST_F(TitleProfileTest, RegistrationRulesAndVariant) {
    TitleNetplayProfile p = profile();
    // The variants form a bit mask, and 8 sets only bit 3, which is refused.
    p.variants = 8;
    EXPECT_FALSE(title_profile_register(&p));
    TitleNetplayProfile bad_name = profile();
    bad_name.name = "";
    EXPECT_FALSE(title_profile_register(&bad_name));
    // A settings package without its feature is half a plan and is refused.
    TitleNetplayProfile half_settings = profile();
    half_settings.settings_package = "pkg";
    EXPECT_FALSE(title_profile_register(&half_settings));
    // A profile may not carry a settings plan and a loading plan together.
    TitleNetplayProfile both_plans = profile();
    both_plans.settings_package = "pkg";
    both_plans.settings_feature = "feat";
    both_plans.loading_package = both_plans.loading_feature = both_plans.loading_plugin = "x";
    EXPECT_FALSE(title_profile_register(&both_plans));
    static TitleNetplayProfile six = profile();
    // 6 is binary 110, so variants 1 and 2 exist. The lowest one, 1, is chosen at registration,
    // and selecting 0 or 3 fails.
    six.variants = 6;
    ASSERT_TRUE(title_profile_register(&six));
    EXPECT_EQ(title_profile_variant(), 1u);
    EXPECT_FALSE(title_profile_select_variant(0));
    EXPECT_TRUE(title_profile_select_variant(2));
    EXPECT_FALSE(title_profile_select_variant(3));
    // Registering the same profile again succeeds, but a different one is refused while the first
    // is in place.
    EXPECT_TRUE(title_profile_register(&six));
    static TitleNetplayProfile other = profile();
    EXPECT_FALSE(title_profile_register(&other));
    EXPECT_STREQ(title_profile_name_or("none"), "Title");
}

TEST_F(TitleProfileTest, DigestTextAndGates) {
    // With no profile registered both gates are open and the session hash returns its input
    // unchanged.
    EXPECT_TRUE(title_profile_rollback_allowed());
    EXPECT_TRUE(title_profile_savestates_allowed());
    EXPECT_EQ(title_profile_session_hash(77), 77u);
    const std::string digits(64, 'A');
    // An empty digest is accepted even without a profile; a full one needs a profile with a plan.
    EXPECT_TRUE(title_profile_parse_digest(""));
    EXPECT_FALSE(title_profile_parse_digest(digits.c_str()));   // no plan in a profile
    static TitleNetplayProfile p = profile();
    p.savestates_allowed = 0;
    p.settings_package = "pkg";
    p.settings_feature = "feat";
    ASSERT_TRUE(title_profile_register(&p));
    // A digest must be exactly 64 hex digits: 63 are too few, and a "g" in the last place is
    // refused. Capital digits are fine.
    EXPECT_FALSE(title_profile_parse_digest(digits.substr(0, 63).c_str()));
    EXPECT_FALSE(title_profile_parse_digest((digits.substr(0, 63) + "g").c_str()));
    EXPECT_TRUE(title_profile_parse_digest(digits.c_str()));
    // The profile forbids savestates, but that takes effect only once it is set active.
    EXPECT_TRUE(title_profile_savestates_allowed());
    title_profile_set_active(true);
    EXPECT_FALSE(title_profile_savestates_allowed());
    EXPECT_NE(title_profile_session_hash(0), 0u);
    // An active profile mixes a nonzero value K into the hash by XOR. Input 0 gives K and input 5
    // gives 5 ^ K, so XOR of the two results cancels K and leaves 5.
    EXPECT_EQ(title_profile_session_hash(5) ^ title_profile_session_hash(0), 5u);
    EXPECT_TRUE(title_profile_accepts_loading(0));
}

}  // namespace

namespace {

// Copies the word in host byte order, with memcpy so that the offset needs no alignment. There is
// no bounds check, so at + 4 must stay within the block.
void put_word(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST_F(NetplayConfigTest, LauncherHandOffLayer) {
    NetplayConfig c;
    netplay_config_defaults(&c);
    // All zero, which the launcher layer must read as no hand-off present.
    std::vector<uint8_t> block(kNetplayHandoffBytes, 0);
    // Not present: nothing changes and the session exits at its end.
    netplay_set_return_to_lobby(true);
    EXPECT_FALSE(netplay_config_from_launcher(&c, block.data(), block.size()));
    EXPECT_FALSE(netplay_return_to_lobby());
    EXPECT_EQ(c.enabled, 0);
    // A block shorter than the full record is refused.
    EXPECT_FALSE(netplay_config_from_launcher(&c, block.data(), 100));

    put_word(block, 0, 1);
    put_word(block, 4, 1);
    put_word(block, 8, 1);
    // The letters fill the field right up to the peer text at offset 76. A reader that looked for
    // a terminator would run on into the peer, so the result must stop at 63 characters.
    std::memset(block.data() + 12, 'b', 64);   // no NUL within the field
    // 14 bytes are the 13 characters of the address and its terminator.
    std::memcpy(block.data() + 76, "10.0.0.2:7000", 14);
    put_word(block, 140, 77);
    put_word(block, 144, 3);
    put_word(block, 160, 0x3);
    put_word(block, 172, 1);
    put_word(block, 196, 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(netplay_config_from_launcher(&c, block.data(), block.size()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "kestrelix: launcher netplay slot=1 slots=1 mask=0x3 bind=" + std::string(63, 'b') +
                       " peer=10.0.0.2:7000 session=77\n");
    EXPECT_EQ(c.enabled, 1);
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(c.delay, 3);
    // Seats that the hand-off does not assign must read -1, because 0 is a valid seat number.
    EXPECT_EQ(c.seat_extra, -1);
    for (int32_t s : c.seat_map) EXPECT_EQ(s, -1);
    EXPECT_EQ(c.launch_record_flag, 0);
    // Without the library the hand-off is not taken over: back to the lobby.
    EXPECT_TRUE(netplay_return_to_lobby());
    // The flag outlives the test and the fixture does not clear it, so it is put back here.
    netplay_set_return_to_lobby(false);
}

}  // namespace

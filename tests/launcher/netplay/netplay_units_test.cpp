// The netplay screens' pieces without a window: port probes and endpoint
// texts, the moderation list file, the network settings file, the match
// settings formulas, the lobby error texts, and the actions and seat-move
// rules against the stand-in lobby operations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/test_util.h"
#include "fake_lobby.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/remembered_picks.h"
#include "launcher/netplay/lobby_actions.h"
#include "launcher/netplay/lobby_chat.h"
#include "launcher/netplay/lobby_room.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay_screens.h"
#include "launcher/netplay/network_settings.h"
#include "launcher/netplay/udp_ports.h"
#include "launcher/panels/controller_panel.h"
#include "modhost/catalog/catalog_api.h"

namespace netplay_units {

namespace fs = std::filesystem;

// Holds a UDP port bound until destroyed.
struct HeldPort {
    // Stays -1 unless the bind worked, so a test reads fd >= 0 as "this object really holds the
    // port".
    int fd = -1;
    explicit HeldPort(int port) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            // Marks the hold as failed and keeps the destructor from closing the descriptor a
            // second time.
            fd = -1;
        }
    }
    // Leaving the scope gives the port back, which is how a test ends a hold in the middle of its
    // body.
    ~HeldPort() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(NetplayPorts, EndpointTexts) {
    // 7777 is the answer whenever no usable port can be read: no colon, nothing after it, null
    // text, 0, or 70000, which is above 65535. A blank before the digits and letters after them
    // are tolerated ("h: 8000x" gives 8000), and the colons inside "[::1]" are not taken for the
    // port's colon.
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"127.0.0.1:", 7777}, {"127.0.0.1", 7777}, {"[::1]:9000", 9000}, {"h:70000", 7777},
                 {"h: 8000x", 8000},   {"", 7777},          {nullptr, 7777},      {"h:0", 7777}};
    for (const Case& c : cases) EXPECT_EQ(endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");
    char t[64] = ":7777";
    // With no host before the colon, the wildcard address is filled in; the old port 7777 is
    // replaced, not kept.
    EXPECT_EQ(endpoint_set_port(t, sizeof t, 7790), 0);
    EXPECT_STREQ(t, "0.0.0.0:7790");
    std::snprintf(t, sizeof t, "10.0.0.5");
    // A text without a port gets one appended, and the host stays as it was.
    EXPECT_EQ(endpoint_set_port(t, sizeof t, 8000), 0);
    EXPECT_STREQ(t, "10.0.0.5:8000");
    std::snprintf(t, sizeof t, "10.0.0.5:1");
    EXPECT_EQ(endpoint_set_port(t, 8, 8000), -1);  // cut: reported
    EXPECT_EQ(endpoint_set_port(t, 3, 8000), -1);
    // Here the buffer is large enough; port 0 itself is refused.
    EXPECT_EQ(endpoint_set_port(t, sizeof t, 0), -1);
    // Stricter than endpoint_port: the whole text must be a number from 1 to 65535. "12a" fails
    // for its trailing letter and "099999" because its value is 99999.
    for (const char* bad : {"65536", "0", "12a", "", "-1", "099999"}) EXPECT_FALSE(port_text_valid(bad)) << bad;
    for (const char* good : {"65535", "1", "7777"}) EXPECT_TRUE(port_text_valid(good)) << good;
}

TEST(NetplayPorts, ProbesSkipTakenPorts) {
    char buffer[64];
    EXPECT_EQ(probe_udp_port(buffer, 15), -1);  // too small even with ports free
    HeldPort held(7778);
    // The checks below need 7778 to be held by this test, so it stops here if the bind failed.
    ASSERT_GE(held.fd, 0);
    ASSERT_EQ(probe_udp_port(buffer, sizeof buffer), 0);
    EXPECT_NE(std::string(buffer), "0.0.0.0:7778");
    // rfind with position 0 matches only at the start of the text, so this is a "starts with"
    // check: the port found lies close to the taken 7778.
    EXPECT_EQ(std::string(buffer).rfind("0.0.0.0:77", 0), 0u);
    EXPECT_FALSE(udp_port_free(7778));
    // Binding port 0 asks the system for any free port, and 65536 cut to 16 bits is 0 as well. A
    // bare bind would succeed for both, so the range has to be checked before the socket is tried.
    EXPECT_FALSE(udp_port_free(0));
    EXPECT_FALSE(udp_port_free(65536));
    // The start port is taken, so the answer is one of the following ports, or -1 if those are
    // taken too.
    EXPECT_NE(find_free_udp_port(7778, 4), 7778);
    // Near the top the search never passes 65535.
    const int top = find_free_udp_port(65530, 32);
    // 32 tries from 65530 would run to 65561. The search has to stop at 65535, and -1 is a correct
    // answer when other programs hold the ports up there.
    EXPECT_TRUE(top == -1 || (top >= 65530 && top <= 65535)) << top;
    HeldPort last(65535);
    // Another program may own 65535, in which case the hold fails and this check is left out.
    if (last.fd >= 0) {
        EXPECT_EQ(find_free_udp_port(65535, 32), -1);
    }
}

// The top port is a port: found by a search that reaches it, whether the
// search starts there or the ports before it are taken.
TEST(NetplayPorts, TheSearchReachesPort65535) {
    {
        // The inner block matters: the probe must release 65535 before the searches below try to
        // bind it.
        HeldPort probe(65535);
        if (probe.fd < 0) GTEST_SKIP() << "port 65535 is taken on this machine";
    }
    EXPECT_TRUE(udp_port_free(65535));
    EXPECT_EQ(find_free_udp_port(65535, 1), 65535);
    // A count of 0 still tries the start port, so it gives the same answer as a count of 1.
    EXPECT_EQ(find_free_udp_port(65535, 0), 65535);
    HeldPort a(65533), b(65534);
    if (a.fd >= 0 && b.fd >= 0) {
        // 65533 and 65534 are held, so the third try is 65535, the last valid port, and the search
        // must include it.
        EXPECT_EQ(find_free_udp_port(65533, 32), 65535);
    }
}

// Pins both formulas at the latencies where their result changes, so a shifted threshold or a
// different rounding shows up as one failing row.
TEST(NetplayFormulas, InputDelayAndRollbackWindow) {
    struct Case {
        int latency;
        bool rollback;
        int delay;
    } cases[] = {{0, false, 4},  {33, false, 4},  {34, false, 5},  {600, false, 20}, {528, false, 19},
                 {561, false, 20}, {49, true, 4}, {50, true, 5},   {79, true, 5},    {80, true, 7},
                 {120, true, 8}, {160, true, 9}, {199, true, 9},  {200, true, 10}};
    // Without rollback the delay is the latency divided by 33, rounded up, plus 3, kept between 4
    // and 20. 34 ms gives 2 + 3 = 5, 0 ms would give 3 and is raised to 4, and 600 ms would give
    // 19 + 3 = 22 and is cut to 20. With rollback the delay grows in steps: 49 ms gives 4, 50 ms
    // gives 5, and 80 ms goes straight to 7.
    for (const Case& c : cases) EXPECT_EQ(auto_input_delay(c.latency, c.rollback), c.delay) << c.latency << " " << c.rollback;
    // The window is the delay plus 4, within limits: 4 gives 8 and 10 gives 14.
    EXPECT_EQ(auto_rollback_window(4), 8);
    EXPECT_EQ(auto_rollback_window(5), 9);
    EXPECT_EQ(auto_rollback_window(10), 14);
    // 1 + 4 is 5, which is raised to the smallest window, 6.
    EXPECT_EQ(auto_rollback_window(1), 6);
    // 20 + 4 is 24, which is cut to the largest window, 16.
    EXPECT_EQ(auto_rollback_window(20), 16);
}

TEST(NetplayModeration, FileRoundTrip) {
    kxtest::TempDir dir;
    // Each odd line tests one parsing rule: entries before any section or under an unknown one are
    // dropped, blanks and carriage returns around ids and labels are trimmed, an id without "="
    // counts with an empty label, a 40-character id is dropped, and a section may appear twice.
    kxtest::write_text(dir / "moderation.ini",
                       "# comment\nstray = before any section\n[blocked]\n  abc123 = Two Words  \n\t\r\n;x\n[ignored]\n"
                       "ign1\n" + std::string(40, 'k') + " = too long\n[other]\nzzz = lost\n[ignored]\n ign2 =  Name \r\n");
    load_moderation_list(dir.path().c_str());
    // The three survivors are abc123, ign1 and ign2, kept in file order; the index checks below
    // rely on that order.
    ASSERT_EQ(moderation_count(), 3);
    char id[40], label[64];
    int state = 0;
    ASSERT_TRUE(moderation_entry(0, id, sizeof id, label, sizeof label, &state));
    EXPECT_STREQ(id, "abc123");
    EXPECT_STREQ(label, "Two Words");
    EXPECT_EQ(state, kModerationBlocked);
    ASSERT_TRUE(moderation_entry(1, id, sizeof id, label, sizeof label, &state));
    EXPECT_STREQ(id, "ign1");
    EXPECT_STREQ(label, "");
    EXPECT_EQ(moderation_state("ign2"), kModerationIgnored);
    EXPECT_TRUE(is_blocked("abc123"));
    // Ignored and blocked are separate states: is_blocked answers true for the second only.
    EXPECT_FALSE(is_blocked("ign1"));
    EXPECT_EQ(moderation_state(""), 0);
    EXPECT_EQ(moderation_state(nullptr), 0);
    // A change writes the whole file through a temporary file: header,
    // ignored section, blocked section; no temporary file stays behind.
    moderation_set("new9", "Newcomer", kModerationBlocked);
    const std::string text = kxtest::read_text(dir / "moderation.ini");
    EXPECT_EQ(text.find("# Players you have chosen not to hear from"), 0u);
    const size_t header = text.find("\n[ignored]");
    // The explanatory header has a fixed length, so editing its wording means changing this number
    // too.
    EXPECT_EQ(header, 561u);
    // Entries are grouped by state, whatever order the loaded file had, and keep their list order
    // inside each group. An entry without a label is still written with its "=".
    EXPECT_EQ(text.substr(header), "\n[ignored]\nign1 = \nign2 = Name\n\n[blocked]\nabc123 = Two Words\nnew9 = Newcomer\n");
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    char ids[64];
    // 6 + 1 + 4 characters. The return value is the length of the full text even when the buffer
    // is smaller, so a caller can detect a cut or ask for the size with a null buffer.
    EXPECT_EQ(blocked_ids_text(ids, sizeof ids), 11);
    EXPECT_STREQ(ids, "abc123;new9");
    // A cut falls between ids: 8 bytes would also hold the separator, but no trailing ";" or
    // partial id is left behind.
    EXPECT_EQ(blocked_ids_text(ids, 8), 11);  // "abc123" fits, ";new9" does not
    EXPECT_STREQ(ids, "abc123");
    EXPECT_EQ(blocked_ids_text(nullptr, 0), 11);
    // Removal moves the last entry into the freed place.
    moderation_set("ign1", nullptr, kModerationNone);
    // The list was abc123, ign1, ign2, new9. Removing index 1 puts new9 there, so indexes held
    // across a removal may name another player. Label and state may be null when the caller wants
    // only the id.
    ASSERT_TRUE(moderation_entry(1, id, sizeof id, nullptr, 0, nullptr));
    EXPECT_STREQ(id, "new9");
    // A full list takes no new id and leaves the file alone.
    for (int i = moderation_count(); i < kModerationMax; i++) moderation_set(("f" + std::to_string(i)).c_str(), "", 1);
    EXPECT_EQ(moderation_count(), kModerationMax);
    const std::string before = kxtest::read_text(dir / "moderation.ini");
    moderation_set("one-too-many", "x", kModerationBlocked);
    EXPECT_EQ(moderation_count(), kModerationMax);
    EXPECT_EQ(kxtest::read_text(dir / "moderation.ini"), before);
    load_moderation_list(dir.path().c_str());
    // A full list must survive being written and read back without losing its last entry.
    EXPECT_EQ(moderation_count(), kModerationMax);
    // Loading replaces the whole list, so a folder without a file leaves it empty. The folder is
    // also remembered as the place for later writes, which is why the next write fails.
    load_moderation_list((dir / "missing").c_str());
    EXPECT_EQ(moderation_count(), 0);
    EXPECT_EQ(write_moderation_list(), -1);  // its folder does not exist
}

// A model with the stand-in table as its host's netplay offer.
struct NetplayModelFixture : testing::Test {
    // Declared first so that it outlives the host config and the model, which point into it.
    fake_lobby::Lobby lobby;
    LauncherHostConfig host{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    LauncherModel* m = nullptr;
    kxtest::TempDir dir;
    // The settings file is reached by a relative path, "saves/netplay/network settings", so the
    // working directory has to be the temporary one. Declared after dir because it needs the path,
    // and so destroyed before the folder is.
    kxtest::ScopedCwd cwd{dir.path()};
    void SetUp() override {
        host.netplay_enabled = 1;
        host.netplay_ops = &lobby.ops;
        m = model.get();
        // Wipes the whole model, so each value a test depends on has to be set after this line.
        std::memset(m, 0, sizeof *m);
        m->host = &host;
        m->netplay_enabled = 1;
        m->profile = psx_console_profile();
        m->player_count = 2;
        // This noun ends up in messages shown to the player, such as "Cannot start: select your
        // Disc first."
        std::snprintf(m->content_noun, sizeof m->content_noun, "Disc");
        m->content_loaded = 1;
        m->disc_verdict = 1;
        m->disc_netplay_ok = 1;
        std::snprintf(m->disc_title, sizeof m->disc_title, "Test Game");
        // Runs after the host, its operations and the enabled flag are in place, so the netplay
        // state starts from a complete model.
        netplay_model_init(m);
        // The moderation list is shared by the whole process and not part of the model. Loading
        // from the empty temporary folder clears what an earlier test left in it.
        load_moderation_list(dir.path().c_str());
    }
};

using NetplaySettingsFile = NetplayModelFixture;

TEST_F(NetplaySettingsFile, WrittenInKeyOrderAndReadBack) {
    std::snprintf(m->np.lobby_server, sizeof m->np.lobby_server, "wss://example.org/lobby");
    std::snprintf(m->np.lan_ip_text, sizeof m->np.lan_ip_text, "192.168.1.20");
    std::snprintf(m->np.lobby_port_text, sizeof m->np.lobby_port_text, "7790");
    write_network_settings(m);  // no preferred address: the shown one is written
    EXPECT_EQ(kxtest::read_text(dir / "saves" / "netplay" / "network settings"),
              "lobby_url=wss://example.org/lobby\npreferred_ip=192.168.1.20\npreferred_port=7790\n");
    // The lobby password stays in memory only; the settings file must not contain it after a
    // write.
    std::snprintf(m->np.lobby_password, sizeof m->np.lobby_password, "hunter2");
    write_network_settings(m);
    EXPECT_EQ(kxtest::read_text(dir / "saves" / "netplay" / "network settings").find("hunter2"), std::string::npos);

    // Each row gives a file text and the three values expected from it. Keys match exactly: a
    // blank before "=" or capital letters make the key unknown, and unknown lines are skipped.
    // Order does not matter, carriage returns are dropped, and the 19-digit port is cut to 15
    // characters.
    struct Case {
        const char* file;
        const char* url;
        const char* ip;
        const char* port;
    } cases[] = {
        {"lobby_url=\n", "", "", ""},
        {"preferred_ip=10.0.0.5\r\nlobby_url=wss://a\r\npreferred_port=8000\r\n", "wss://a", "10.0.0.5", "8000"},
        {"lobby_url =x\nLOBBY_URL=y\nnoequals\nother=1\n", "", "", ""},
        {"preferred_port=1234567890123456789\n", "", "", "123456789012345"},
    };
    for (const Case& c : cases) {
        kxtest::write_text(dir / "settings.txt", c.file);
        // Made anew for each row, so a value from the row before cannot stand in for a key the
        // file lacks.
        NetworkSettingsValues v;
        ASSERT_TRUE(read_network_settings((dir / "settings.txt").c_str(), &v));
        EXPECT_EQ(v.lobby_url, c.url) << c.file;
        EXPECT_EQ(v.preferred_ip, c.ip) << c.file;
        EXPECT_EQ(v.preferred_port, c.port) << c.file;
    }
    NetworkSettingsValues none;
    EXPECT_FALSE(read_network_settings((dir / "missing").c_str(), &none));
}

TEST(NetplayErrors, CodesToTexts) {
    fake_lobby::Lobby lobby;
    // target tells the caller which typed name the error is about: 1 for the player's name, 2 for
    // the lobby's, 0 for neither.
    struct Case {
        const char* code;
        int target;
        const char* text;
    } cases[] = {
        {"name_rejected", 1, "That name can't be used. Please pick another one."},
        {"lobby_name_rejected", 2, "That lobby name can't be used. Please rename the lobby."},
        {"password_invalid", 0, "That password can't be used. Use a shorter one without control characters."},
        {"need_players", 0, "Need two players before starting."},
        {"host_slot_fixed", 0, "Host stays in seat 1. Rearrange guests among the other seats."},
        {"disc_mismatch", 0, "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"peer_needs_files", 0,
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"mod_offer_too_large", 0, "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"cooldown", 0, "Matchmaking: Cooldown For Declining"},
        {"foo", 0, "Lobby error: foo"},
        {"%s%n%x", 0, "Lobby error: %s%n%x"},  // a code is text, never a format
    };
    for (const Case& c : cases) {
        char buffer[256];
        // Starts at a value no case expects, which proves that the target is also written when the
        // answer is 0.
        int target = -1;
        EXPECT_STREQ(lobby_error_message(c.code, &lobby.ops, &target, buffer, sizeof buffer), c.text) << c.code;
        EXPECT_EQ(target, c.target) << c.code;
    }
    char buffer[256];
    int target = -1;
    // Connection errors take their wording from netplay_start_error_text. Comparing with that
    // function instead of a literal keeps the two in step.
    EXPECT_STREQ(lobby_error_message("ice_not_connected", &lobby.ops, &target, buffer, sizeof buffer),
                 netplay_start_error_text("ice_not_connected", 0));
}

using NetplayActions = NetplayModelFixture;

TEST_F(NetplayActions, ErrorCodeLandsAndIsCleared) {
    lobby.error = "foo";
    lobby_error_text(m, &lobby.ops);
    EXPECT_STREQ(m->np.lobby_status, "Lobby error: foo");
    // The code is cleared once its text has been taken; otherwise the same error would be waiting
    // at the next look.
    EXPECT_EQ(lobby.calls.back(), "clear_error");
    std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "Old");
    lobby.error = "name_rejected";
    lobby_error_text(m, &lobby.ops);
    // A refused name is emptied and the name prompt opened again, so the player cannot carry on
    // with it.
    EXPECT_STREQ(m->settings.player_name, "");
    EXPECT_TRUE(m->np.name_prompt_open && m->np.name_prompt_shown);
}

TEST_F(NetplayActions, JoiningALanLobbyEntersItAndForgetsThePassword) {
    lobby.add_lobby("lan:10.0.0.5:7778", "Friday", 1, 2, true);
    m->np.selected_lobby = 0;
    join_selected_lobby(m);
    EXPECT_TRUE(m->np.password_prompt_open);  // locked: the password prompt first
    // Opening the prompt must not touch the lobby operations: the join waits until a password has
    // been entered.
    EXPECT_TRUE(lobby.calls.empty());
    std::snprintf(m->np.join_password, sizeof m->np.join_password, "secret");
    join_lobby_with_password(m);
    EXPECT_EQ(lobby.last_password, "secret");
    // The local endpoint comes from a port probe, so only its wildcard address is predictable, not
    // the port.
    EXPECT_EQ(lobby.last_bind.rfind("0.0.0.0:", 0), 0u);
    EXPECT_TRUE(m->np.lan_direct);
    // The "lan:" prefix marks the entry as a direct LAN lobby and is stripped from the address
    // that is kept.
    EXPECT_STREQ(m->np.lan_address, "10.0.0.5:7778");
    EXPECT_EQ(m->np.room_seats, 2);
    EXPECT_EQ(m->np.join_password[0], 0);
    // Compares the whole buffer. Checking only the first character would pass if a terminator had
    // been put at the front with the rest of the password still behind it.
    EXPECT_EQ(std::memcmp(m->np.join_password, std::string(sizeof m->np.join_password, '\0').data(), sizeof m->np.join_password), 0);
    // A wrong password is told, and the typed one is gone all the same.
    lobby.join_result = -2;
    std::snprintf(m->np.join_password, sizeof m->np.join_password, "wrong");
    join_lobby_with_password(m);
    EXPECT_STREQ(m->np.lobby_status, "Incorrect password.");
    EXPECT_EQ(m->np.join_password[0], 0);
}

TEST_F(NetplayActions, NoFreePortNeverJoins) {
    std::vector<std::unique_ptr<HeldPort>> held;
    // These are 32 ports in a row. A hold that fails here does no harm to the test, since the port
    // is then taken by someone else.
    for (int p = 7778; p <= 7809; p++) held.push_back(std::make_unique<HeldPort>(p));
    lobby.add_lobby("server-1", "Open", 1, 2, false);
    m->np.selected_lobby = 0;
    join_selected_lobby(m);
    EXPECT_STREQ(m->np.lobby_status, "No free UDP port near 7778. Try again.");
    // With no local port to bind, the attempt ends before the library is asked to join.
    EXPECT_TRUE(std::find(lobby.calls.begin(), lobby.calls.end(), "join") == lobby.calls.end());
}

TEST_F(NetplayActions, SelectionAndMissingLobby) {
    m->np.selected_lobby = -1;
    join_selected_lobby(m);
    EXPECT_STREQ(m->np.lobby_status, "Select a lobby from the server list.");
    // The list is empty, so index 3 stands for a row that vanished after it was picked. It has its
    // own message, different from having picked nothing.
    m->np.selected_lobby = 3;
    join_selected_lobby(m);
    EXPECT_STREQ(m->np.lobby_status, "Selected lobby is no longer available.");
}

TEST_F(NetplayActions, HostingAsksForANameFirstAndListsAdaptersOnce) {
    begin_host_lobby(m);
    // Without a player name the request opens the name prompt in place of the create form.
    EXPECT_TRUE(m->np.name_prompt_open);
    EXPECT_FALSE(m->np.create_lobby_open);
    std::snprintf(m->np.name_edit, sizeof m->np.name_edit, "Ada");
    ASSERT_TRUE(save_player_name(m));
    // Saving the first name also fills in a lobby name built from it.
    EXPECT_STREQ(m->np.lobby_name, "Ada's Lobby");
    NetworkAdapter a{};
    std::snprintf(a.address, sizeof a.address, "192.168.1.9");
    std::snprintf(a.label, sizeof a.label, "eth0");
    // The same adapter twice, followed below by one with another address and no label: three
    // entries, two distinct addresses.
    lobby.adapters = {a, a};
    a.label[0] = 0;
    std::snprintf(a.address, sizeof a.address, "10.1.1.1");
    lobby.adapters.push_back(a);
    m->np.netplay_mode = 1;
    std::snprintf(m->np.lobby_password, sizeof m->np.lobby_password, "left over");
    begin_host_lobby(m);
    EXPECT_TRUE(m->np.create_lobby_open);
    // Duplicates are listed once, and an adapter without a label still counts.
    EXPECT_EQ(m->np.adapter_count, 2);
    // The first adapter's address is offered as the LAN address.
    EXPECT_STREQ(m->np.lan_ip_text, "192.168.1.9");
    // Opening the form drops a password left from an earlier attempt, so it cannot slip into a new
    // lobby unnoticed.
    EXPECT_EQ(m->np.lobby_password[0], 0);
    // Renaming the player renames a lobby still called by the old name;
    // a name the player chose stays.
    std::snprintf(m->np.name_edit, sizeof m->np.name_edit, "Bea");
    save_player_name(m);
    EXPECT_STREQ(m->np.lobby_name, "Bea's Lobby");
    std::snprintf(m->np.lobby_name, sizeof m->np.lobby_name, "My room");
    std::snprintf(m->np.name_edit, sizeof m->np.name_edit, "Cy");
    save_player_name(m);
    EXPECT_STREQ(m->np.lobby_name, "My room");
}

TEST_F(NetplayActions, CreatingALanLobbySendsTheSettingsAndWipesThePassword) {
    std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "Ada");
    m->np.netplay_mode = 1;
    begin_host_lobby(m);
    std::snprintf(m->np.lan_ip_text, sizeof m->np.lan_ip_text, "127.0.0.1");
    // The port is searched for at run time so that the test does not depend on one number being
    // free.
    const int port = find_free_udp_port(7850, 32);
    ASSERT_GT(port, 0);
    std::snprintf(m->np.lobby_port_text, sizeof m->np.lobby_port_text, "%d", port);
    std::snprintf(m->np.lobby_password, sizeof m->np.lobby_password, "pw");
    create_hosted_lobby(m);
    ASSERT_FALSE(lobby.calls.empty());
    // The recorded call shows what the library was given: lobby name, chosen address and port, the
    // LAN flag and two seats.
    EXPECT_EQ(lobby.calls.back(), "create:Ada's Lobby@127.0.0.1:" + std::to_string(port) + " lan 2");
    EXPECT_EQ(lobby.last_password, "pw");
    // The library received the password above; the form's own copy is wiped afterwards.
    EXPECT_EQ(m->np.lobby_password[0], 0);
    EXPECT_TRUE(m->np.lan_direct);
    EXPECT_FALSE(m->np.create_lobby_open);
    EXPECT_TRUE(fs::exists(dir / "saves" / "netplay" / "network settings"));
    // A taken port for a LAN lobby is refused before the library is asked.
    HeldPort held(port);
    // Emptied so that the last check proves the refused attempt made no call at all.
    lobby.calls.clear();
    create_hosted_lobby(m);
    EXPECT_EQ(std::string(m->np.host_error),
              "Port " + std::to_string(port) + " is already in use. Choose a different port for this LAN lobby.");
    EXPECT_TRUE(lobby.calls.empty());
}

TEST_F(NetplayActions, HostPlaySetsDelayFromTheSlowestPlayer) {
    lobby.in_room = true;
    lobby.host = true;
    // The host's own latency is -1, meaning there is no measurement; it must not affect the
    // maximum.
    lobby.add_member(0, "Me", "a", true, true, -1);
    lobby.add_member(1, "Far", "b", false, false, 130);
    LobbyMember spectator{};
    spectator.slot = 8;
    spectator.is_spectator = 1;
    spectator.latency_ms = 900;  // spectators do not count
    std::snprintf(spectator.name, sizeof spectator.name, "Watcher");
    lobby.members.push_back(spectator);
    m->np.rollback_enabled = 1;
    host_start_match(m);
    // The slowest seated player is at 130 ms, which gives 8 with rollback. Counting the
    // spectator's 900 ms would have changed this.
    EXPECT_EQ(lobby.input_delay, 8);
    // The window follows from the delay just chosen: 8 + 4.
    EXPECT_EQ(lobby.rollback_window, 12);
    // The escaped bytes are the UTF-8 form of the single ellipsis character.
    EXPECT_STREQ(m->np.lobby_status, "Starting match\xe2\x80\xa6");
    m->np.rollback_enabled = 0;
    host_start_match(m);
    EXPECT_EQ(lobby.input_delay, 7);  // ceil(130 / 33) + 3
    m->np.input_delay_locked = 1;
    // Counts the calls, because setting the same delay again could not be seen from the value.
    // With the delay locked, the host's own choice stays and nothing is sent.
    const int sets = lobby.delay_sets;
    host_start_match(m);
    EXPECT_EQ(lobby.delay_sets, sets);
}

TEST_F(NetplayActions, LaunchRefusedWithoutAPlayableCopy) {
    lobby.handoff.bytes[0] = 1;
    lobby.launch = true;
    launch_netplay_match(m);
    // The fixture marks content as loaded but gives it no verdict or path, and that is not enough
    // to play.
    EXPECT_STREQ(m->np.lobby_status, "Cannot start: select your Disc first.");
    // This request is used up, unlike one held back by mods, which stays pending for another try.
    EXPECT_EQ(lobby.calls.back(), "consumed");
    EXPECT_EQ(m->exit_request, 0);
}

TEST_F(NetplayActions, SeatMoveRules) {
    lobby.in_room = true;
    lobby.seats = 4;
    lobby.add_member(0, "Host", "h", false, true, 20);
    lobby.add_member(1, "Me", "me", true, false, -1);
    lobby.add_member(2, "Other", "o", false, false, 30);
    LobbyView v;
    // The view is a snapshot of the room. It has to be rebuilt after each change to members or
    // operations before a move is judged by it.
    build_lobby_view(m, &lobby.ops, &v);
    EXPECT_EQ(v.seated, 3);
    EXPECT_EQ(v.seat_count, 4);
    // A guest drags its own row onto the free fourth seat: a seat request.
    lobby.request_seat_result = 1;
    // Slots count from 0 while the player sees them from 1, so slot 3 is "P4" in the message. A
    // nonzero answer from the library means the request was refused.
    lobby_drop_member(m, v, 1, 3);
    EXPECT_EQ(lobby.calls.back(), "seat:3");
    EXPECT_STREQ(m->np.lobby_status, "Could not move to P4 (seat refused by the host).");
    // Onto a taken seat: a swap request; another player's row: nothing.
    lobby_drop_member(m, v, 1, 2);
    EXPECT_EQ(lobby.calls.back(), "swap:2");
    const size_t n = lobby.calls.size();
    lobby_drop_member(m, v, 2, 3);
    // Dropping the own row where it already sits asks for nothing either.
    lobby_drop_member(m, v, 1, 1);
    EXPECT_EQ(lobby.calls.size(), n);
    // The host may move anyone, but not itself among the spectators unless
    // the room allows it.
    lobby.host = true;
    // From here on the local player is the host in slot 0, so the same drops go through the host's
    // rules.
    lobby.members[0].is_self = 1;
    lobby.members[1].is_self = 0;
    lobby.ops.spectators_enabled = [](void*) { return 1; };
    lobby.ops.spectator_capacity = [](void*) { return 2; };
    // Spectator slots start at 8, so with a capacity of 2 the rows are slots 8 and 9.
    lobby.ops.spectator_base = [](void*, int) { return 8; };
    build_lobby_view(m, &lobby.ops, &v);
    EXPECT_EQ(v.spectator_count, 2);
    lobby_drop_member(m, v, 2, 3);
    // The host moves a player directly, where a guest could only ask for a seat or a swap.
    EXPECT_EQ(lobby.calls.back(), "move:2>3");
    lobby.calls.clear();
    lobby_drop_member(m, v, 0, 8);
    EXPECT_STREQ(m->np.lobby_status, "This room cannot run the match with the host in the spectator table.");
    // The refusal is decided on this side, without a call to the library.
    EXPECT_TRUE(lobby.calls.empty());
    // A member reporting slot 9 (no such spectator row) is nowhere.
    lobby.add_member(9, "Lost", "l", false, false, 1);
    lobby.members.back().is_spectator = 1;
    // Slot 11 is past the four seats and past both spectator rows (11 - 8 = 3), so this member is
    // counted nowhere and the seated number stays 3.
    lobby.add_member(11, "Far", "f", false, false, 1);
    build_lobby_view(m, &lobby.ops, &v);
    EXPECT_EQ(v.spectator_taken[1], 1);  // slot 9 is the second spectator row here
    EXPECT_EQ(v.seated, 3);
}

TEST_F(NetplayActions, ChatSendsTrimmedTextAndKeepsItOnFailure) {
    // The chat code works on a context pointer and three functions, so it needs to know nothing
    // about where the lines come from.
    const ChatSource src{&lobby, lobby.ops.chat_send, lobby.ops.chat_count, lobby.ops.chat_message};
    char edit[256] = "   hi  ";
    chat_submit(m, src, "Chat is not available in this room.", edit);
    EXPECT_EQ(lobby.chat_sent, "hi");
    EXPECT_STREQ(edit, "");
    char spaces[256] = "    ";
    // A marker that no send would produce: if the blank text were sent after all, it would be
    // overwritten.
    lobby.chat_sent = "(none)";
    chat_submit(m, src, "x", spaces);
    EXPECT_EQ(lobby.chat_sent, "(none)");
    lobby.chat_send_result = 1;
    char text[256] = "hello";
    chat_submit(m, src, "Chat is not available in this room.", text);
    // The typed text is cleared only after a successful send, so the player can try again without
    // retyping. The text passed in by the caller becomes the status.
    EXPECT_STREQ(text, "hello");
    EXPECT_STREQ(m->np.lobby_status, "Chat is not available in this room.");
    // Hidden senders' lines are not shown; own lines always are.
    ChatLine line{};
    std::snprintf(line.sender_account, sizeof line.sender_account, "troll");
    // A sender who is not on the moderation list is shown.
    EXPECT_TRUE(chat_line_shown(line));
    moderation_set("troll", "Troll", kModerationIgnored);
    EXPECT_FALSE(chat_line_shown(line));
    // The sender is still on the ignored list, but the own flag is decisive.
    line.own = 1;
    EXPECT_TRUE(chat_line_shown(line));
}

TEST_F(NetplayActions, BlockedAccountsAreSentOncePerConnection) {
    moderation_set("bad1", "Bad", kModerationBlocked);
    sync_blocked_accounts(m);
    EXPECT_EQ(lobby.blocked, "bad1");
    // The marker shows whether the next sync sends anything; an unchanged list must not be sent
    // again.
    lobby.blocked = "(unchanged)";
    sync_blocked_accounts(m);
    EXPECT_EQ(lobby.blocked, "(unchanged)");
    moderation_set("bad2", "", kModerationBlocked);
    sync_blocked_accounts(m);
    // A changed list is sent whole, not just the added id.
    EXPECT_EQ(lobby.blocked, "bad1;bad2");
    lobby.connected = false;
    // This call while disconnected is needed: it is how the sync learns that the connection ended.
    // Afterwards the list counts as unsent, and the unchanged ids go out again on the new
    // connection.
    sync_blocked_accounts(m);
    lobby.connected = true;
    lobby.blocked.clear();
    sync_blocked_accounts(m);
    EXPECT_EQ(lobby.blocked, "bad1;bad2");
}

TEST_F(NetplayActions, ReportSendsTheReasonKey) {
    std::snprintf(m->np.reported_message.message_id, sizeof m->np.reported_message.message_id, "msg-1");
    m->np.report_reason = 9;  // out of range: the first reason
    m->np.report_open = 1;
    ASSERT_TRUE(send_report(m));
    // The library receives the fixed key, while the player sees the label. Both fall back to the
    // first reason, so what is shown and what is sent agree.
    EXPECT_EQ(lobby.calls.back(), "report:harassment");
    EXPECT_STREQ(report_reason_label(9), "Harassment");
    EXPECT_STREQ(m->np.lobby_status, "Report sent to the moderation queue.");
}

TEST_F(NetplayActions, WithoutTheLibraryOnlineIsUnavailable) {
    m->netplay_enabled = 0;
    bool disabled = false, checking = false;
    EXPECT_STREQ(online_card_text(m, &disabled, &checking), "Online play is not available in this build.");
    EXPECT_TRUE(disabled);
    EXPECT_FALSE(launcher_can_host(m));
    // With netplay off the table is null even though the host still offers one, so callers must
    // check it before use.
    EXPECT_EQ(netplay_ops(m), nullptr);
    m->netplay_enabled = 1;
    EXPECT_STREQ(online_card_text(m, &disabled, &checking),
                 "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.");
    EXPECT_FALSE(disabled);
}

// Player 1's card names this machine's seat: a settled match's slot first,
// then the lobby member named like the player, else the first seat.
TEST_F(NetplayActions, PlayerOnesSeatFollowsTheLobby) {
    // Each row sets the settled record, the player's name and the library's default name, and
    // gives the heading expected from them.
    struct Case {
        const char* what;
        int settle_result, valid, slot;
        const char* player_name;
        const char* default_name;
        const char* heading;
    } cases[] = {
        {"settled match", 1, 1, 3, "Guest Three", "", "PLAYER 4 / NETPLAY"},
        {"settled in the first seat", 1, 1, 0, "Guest Three", "", "PLAYER 1 / NETPLAY"},
        {"settle failed", 0, 1, 3, "Guest Three", "", "PLAYER 6 / NETPLAY"},
        {"record not valid", 1, 0, 3, "Guest Three", "", "PLAYER 6 / NETPLAY"},
        {"negative slot", 1, 1, -1, "Guest Three", "", "PLAYER 6 / NETPLAY"},
        {"member without a seat: its index", 0, 0, 0, "Spectator", "", "PLAYER 3 / NETPLAY"},
        {"library's default name", 0, 0, 0, "", "Guest Three", "PLAYER 6 / NETPLAY"},
        {"first of two equal names", 0, 0, 0, "Twin", "", "PLAYER 2 / NETPLAY"},
        {"no member named so", 0, 0, 0, "Nobody", "", "PLAYER 1 / NETPLAY"},
        {"no name at all", 0, 0, 0, "", "", "PLAYER 1 / NETPLAY"},
        {"names differ in case", 0, 0, 0, "guest three", "", "PLAYER 1 / NETPLAY"},
    };
    // List positions and slots differ on purpose. "Guest Three" is at index 4 in slot 5, so
    // "PLAYER 6" proves the slot was used. "Spectator" has slot -1 at index 2, so its index gives
    // "PLAYER 3".
    lobby.members.clear();
    lobby.add_member(0, "Room Host", "acct-host", false, true, 20);
    lobby.add_member(1, "Twin", "acct-twin1", false, false, 30);
    lobby.add_member(-1, "Spectator", "acct-spec", false, false, 30);
    lobby.add_member(4, "Twin", "acct-twin2", false, false, 30);
    lobby.add_member(5, "Guest Three", "acct-3", true, false, 30);
    char heading[48];
    for (const Case& c : cases) {
        lobby.settle_result = c.settle_result;
        lobby.settle(c.valid, c.slot);
        lobby.default_name = c.default_name;
        std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "%s", c.player_name);
        // A settled slot 3 shows as "PLAYER 4". If settling fails, the record is not valid or its
        // slot is negative, the search goes on by name; the default name is used only when the
        // player's own is empty.
        controller_card_heading(m, 0, heading, sizeof heading);
        EXPECT_STREQ(heading, c.heading) << c.what;
        controller_card_heading(m, 1, heading, sizeof heading);
        EXPECT_STREQ(heading, "PLAYER 2") << c.what;  // only player 1 plays at the seat
    }
    // A library without the member operations: the first seat.
    lobby.settle_result = 0;
    std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "Guest Three");
    // member_count is still present here, so the lookup must check each operation it needs and not
    // just the first.
    lobby.ops.member_info = nullptr;
    controller_card_heading(m, 0, heading, sizeof heading);
    EXPECT_STREQ(heading, "PLAYER 1 / NETPLAY");
    lobby.ops.settle_launch = nullptr;
    lobby.ops.member_count = nullptr;
    EXPECT_EQ(launcher_netplay_seat(m), 0);
    // Without netplay the card is plain player 1.
    m->netplay_enabled = 0;
    controller_card_heading(m, 0, heading, sizeof heading);
    EXPECT_STREQ(heading, "PLAYER 1");
    EXPECT_EQ(launcher_netplay_seat(m), 0);
}

// A catalog of one feature ("donor" of package "pk") whose required
// resource "rom" has no file yet; prepare_netplay refuses.
VesperLauncherCModProvider small_catalog() {
    // Operations not assigned below stay null.
    VesperLauncherCModProvider c{};
    c.feature_count = [](void*) { return 1; };
    c.feature_detail = [](void*, int i, VesperLauncherCModFeature* f) {
        if (i != 0) return 0;
        std::snprintf(f->id, sizeof f->id, "donor");
        std::snprintf(f->package_id, sizeof f->package_id, "pk");
        std::snprintf(f->name, sizeof f->name, "Donor tracks");
        return 1;
    };
    // Only the exact pair "pk" and "donor" has a resource, so a lookup under another package finds
    // none.
    c.resource_count = [](void*, const char* package, const char* feature) {
        return std::strcmp(package, "pk") == 0 && std::strcmp(feature, "donor") == 0 ? 1 : 0;
    };
    c.resource_detail = [](void*, const char*, const char*, int i, VesperLauncherCModResource* r) {
        if (i != 0) return 0;
        std::snprintf(r->id, sizeof r->id, "rom");
        std::snprintf(r->label, sizeof r->label, "Other game's disc");
        r->required = 1;
        return 1;
    };
    c.prepare_netplay = [](void*, const char*) { return 0; };
    // The reason given after a refusal; it reappears after "Cannot start: " in the lobby status.
    c.last_error = [](void*) -> const char* { return "the mod needs a different dump"; };
    return c;
}

TEST_F(NetplayActions, ModFilesAndModsThatCannotApplyHoldTheMatch) {
    const VesperLauncherCModProvider catalog = small_catalog();
    m->mod_provider = &catalog;
    ModPlanEntry e{};
    std::snprintf(e.package_id, sizeof e.package_id, "pk");
    std::snprintf(e.title, sizeof e.title, "Donor Mod");
    // Names two inputs, but the catalog knows only "rom", so one needed file is expected and
    // "other" is passed over.
    std::snprintf(e.file_inputs, sizeof e.file_inputs, "other,rom");
    e.installed = 1;
    lobby.plan.push_back(e);
    const std::vector<NeededModFile> needed = lobby_needed_files(m, &lobby.ops);
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_STREQ(needed[0].resource.label, "Other game's disc");
    EXPECT_EQ(needed[0].feature_id, "donor");
    EXPECT_EQ(needed[0].title, "Donor Mod");
    char files[256];
    // Items are "package/feature" pairs. A repeated pair is named once, a pair the catalog lacks
    // shows the part after the slash, and an item without a slash is skipped.
    member_files_text(m, "pk/donor;pk/donor;zz/unknown;bad", files, sizeof files);
    EXPECT_STREQ(files, "Other game's disc, unknown");
    // A launch request while the mods cannot apply stays pending.
    lobby.handoff.bytes[0] = 1;
    lobby.launch = true;
    // A verdict and a path make the content playable, so the mods are the one thing left that can
    // stop the launch.
    m->content_verdict = kContentVerified;
    std::snprintf(m->content_path, sizeof m->content_path, "%s", (dir / "disc.cue").c_str());
    ASSERT_TRUE(launcher_can_play(m));
    launch_netplay_match(m);
    EXPECT_STREQ(m->np.lobby_status, "Cannot start: the mod needs a different dump");
    EXPECT_TRUE(lobby.launch);
    EXPECT_EQ(m->exit_request, 0);
    // Once they apply, the record is handed over and the launcher ends for play.
    VesperLauncherCModProvider ready = catalog;
    ready.prepare_netplay = [](void*, const char*) { return 1; };
    m->mod_provider = &ready;
    // A recognisable byte, to prove that the record itself reaches the settings.
    lobby.handoff.bytes[1] = 0x5A;
    launch_netplay_match(m);
    EXPECT_EQ(m->exit_request, 1);
    EXPECT_EQ(m->settings.netplay_handoff[1], 0x5A);
    EXPECT_FALSE(lobby.launch);
}

struct Queue {
    // state drives the button: 0 is idle, 1 is waiting in a queue, 2 is a match offer to answer.
    // join is the answer to a join request, where nonzero means refused.
    int state = 0, count = 1, join = 0, waiting = 0;
    std::string joined;
    bool left = false;
};

TEST_F(NetplayActions, AutomatchJoinsLeavesOrAsksForAQueue) {
    // Static, because the operations are plain function pointers: a lambda that captures cannot
    // become one, but it may use a static object freely.
    static Queue q;
    // The static object outlives the test, so a repeated run has to start from fresh values.
    q = Queue{};
    lobby.ops.queue_state = [](void*) { return q.state; };
    lobby.ops.automatch_queue_count = [](void*) { return q.count; };
    lobby.ops.queue_waiting = [](void*) { return q.waiting; };
    lobby.ops.automatch_join = [](void*, const char* id) {
        q.joined = id;
        return q.join;
    };
    lobby.ops.automatch_leave = [](void*) { q.left = true; };
    lobby.ops.matchmaking_text = [](void*) -> const char* { return ""; };
    // No automatch_available operation yet.
    EXPECT_STREQ(automatch_tooltip(m), "This build has no automatch support yet");
    lobby.ops.automatch_available = [](void*) { return 0; };
    EXPECT_STREQ(automatch_tooltip(m), "This lobby server does not offer automatch");
    lobby.ops.automatch_available = [](void*) { return 1; };
    EXPECT_STREQ(automatch_tooltip(m), "Queue for a match against anyone else waiting");
    toggle_automatch(m);
    EXPECT_EQ(q.joined, "");  // the default queue
    q.join = 1;
    toggle_automatch(m);
    EXPECT_STREQ(m->np.lobby_status, "Could not join the automatch queue.");
    q.state = 1;
    EXPECT_STREQ(automatch_tooltip(m), "Nobody else is waiting yet - click to leave");
    q.waiting = 2;
    EXPECT_STREQ(automatch_tooltip(m), "Others are waiting in this queue - click to leave");
    // While waiting in a queue the same button leaves it.
    toggle_automatch(m);
    EXPECT_TRUE(q.left);
    q.state = 2;
    EXPECT_STREQ(automatch_tooltip(m), "Answer the match offer to continue");
    q.state = 0;
    q.count = 3;
    // Idle again, but with three queues to choose from, so the choice is opened instead of joining
    // straight away.
    toggle_automatch(m);
    EXPECT_TRUE(m->np.automatch_queue_open);
}

TEST(NetplayLobbyList, RowNames) {
    LobbyInfo l{};
    char out[256];
    lobby_row_name(l, out, sizeof out);
    EXPECT_STREQ(out, "Unnamed lobby");
    // The doubled signs print as "%s%n". The row must show them unchanged, because a lobby's name
    // is text from another player and must not be used as a format.
    std::snprintf(l.name, sizeof l.name, "%%s%%n");
    l.locked = 1;
    lobby_row_name(l, out, sizeof out);
    EXPECT_STREQ(out, "%s%n  [locked]");
}

}  // namespace netplay_units

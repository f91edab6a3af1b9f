// Slot files: names, crash-safe replacement (a killed save never costs the
// previous one), quick save and load through the safe point, refusals, and
// the move of older files that never replaces anything.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <algorithm>
#include <random>

#include "common/test_util.h"
#include "hdtex/session/session.h"
#include "state/slots/requests.h"
#include "state/menu/savestate_menu.h"
#include "state/slots/slots.h"
#include "state/netplay/netplay_library.h"
#include "state_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const fs::path& p) { return kxtest::read_file(p); }

}  // namespace

// Each row sets disc, scope and slot and compares the whole path. Slots 0 to 11 become two digits,
// slot 12 becomes "quick" and slot 13 is refused. Disc 0 adds nothing to the name, while disc 2
// adds "_disc2".
TEST(SlotNames, FollowTheConfiguredFolderDiscAndScope) {
    kxtest::TempDir dir;
    const std::string root = (dir / "s").string();
    savestate_disc_suffix(0);
    savestate_set_content_scope(nullptr);
    // This call sets the folder that slot paths are built in. The doubled slash at the end must
    // vanish, since every wanted path starts with the root followed by a single slash.
    savestate_bios_isolate_migrate((root + "//").c_str(), kBios, 0x80010000u, "openbios", 0);
    const std::string sd = root + "/openbios";
    const std::string digest(64, 'a');
    const std::string upper(64, 'A');
    const struct { int disc; const char* scope; int slot; const char* ext; std::string want; } cases[] = {
        {0, nullptr, 0, "pst", sd + "/state_80010000_slot00.pst"},
        {0, nullptr, 11, "pst", sd + "/state_80010000_slot11.pst"},
        {0, nullptr, 12, "pst", sd + "/state_80010000_quick.pst"},
        {0, nullptr, 12, "thumb", sd + "/state_80010000_quick.thumb"},
        {2, nullptr, 3, "pst", sd + "/state_80010000_disc2_slot03.pst"},
        {1, digest.c_str(), 0, "pst", sd + "/state_80010000_disc1_mods_" + digest + "_slot00.pst"},
        {0, nullptr, 13, "pst", ""},
        {0, upper.c_str(), 0, "pst", ""},   // upper-case digest: scope invalid
    };
    for (const auto& c : cases) {
        savestate_disc_suffix(c.disc);
        savestate_set_content_scope(c.scope);
        // The buffer starts as "x" so that a refused row also proves the path is emptied, not just
        // left untouched.
        char path[600] = "x";
        EXPECT_EQ(savestate_slot_path(c.slot, c.ext, path, sizeof path), !c.want.empty());
        EXPECT_EQ(std::string(path), c.want);
    }
    // Disc and scope outlive the test, and the last row leaves an invalid scope behind, which
    // would make later slot requests fail.
    savestate_disc_suffix(0);
    savestate_set_content_scope(nullptr);
    EXPECT_TRUE(fs::is_directory(sd));
}

TEST(SlotMigration, MovesOldFilesOnceAndNeverReplaces) {
    kxtest::TempDir dir;
    const fs::path root = dir / "r";
    fs::create_directories(root / "scph1001");
    std::vector<uint8_t> open_image(36, 0);
    // The third word equals the last argument of the migration call below. That match sends the
    // file to the openbios folder although the call also names another BIOS.
    const uint32_t head[3] = {kStateMagic, 11, 0x0BE0B105u};
    std::memcpy(open_image.data(), head, 12);
    kxtest::write_file(root / "state_80010000_slot00.pst", open_image);        // goes to openbios
    kxtest::write_file(root / "state_80010000_slot01.pst", {1, 2, 3});         // unreadable header: scph1001
    kxtest::write_file(root / "scph1001" / "state_80010000_slot01.pst", {9});  // already there: kept
    kxtest::write_file(root / "state_123456789_slot02.pst", {7});              // nine digits: left alone
    kxtest::write_file(root / "state_80010000_quick.pst", {7});                // quick: left alone
    savestate_bios_isolate_migrate(root.c_str(), kBios, kEntry, "openbios", 0x0BE0B105u);
    EXPECT_EQ(slurp(root / "openbios" / "state_80010000_slot00.pst"), open_image);
    EXPECT_EQ(slurp(root / "scph1001" / "state_80010000_slot01.pst"), std::vector<uint8_t>{9});
    // The target name was taken, so the old file stays in the root with its own bytes and neither
    // copy is lost.
    EXPECT_EQ(slurp(root / "state_80010000_slot01.pst"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::exists(root / "state_123456789_slot02.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_quick.pst"));
    const std::vector<uint8_t> marker = slurp(root / ".pst_bios_isolated");
    // Slot 0 is the one moved and slot 1 the one skipped. The nine-digit name and the quick save
    // count in neither number.
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "kestrelix-pst-bios-isolated-v1\nmoved=1\nskipped=1\n");
    // With the marker present nothing moves again.
    kxtest::write_file(root / "state_80010000_slot05.pst", open_image);
    // Slot 5 holds the same image that moved in the first run, so only the marker can be what
    // holds it back now.
    savestate_bios_isolate_migrate(root.c_str(), kBios, kEntry, "openbios", 0x0BE0B105u);
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot05.pst"));
}

// Gives each test its own slot folder and a known starting point. The disc, scope, blocked flag
// and folder are process-wide settings, so SetUp puts all of them back before the test body runs.
class SlotTest : public StateTest {
protected:
    kxtest::TempDir dir;
    void SetUp() override {
        StateTest::SetUp();
        savestate_disc_suffix(0);
        savestate_set_content_scope(nullptr);
        savestate_set_blocked(false);
        savestate_bios_isolate_migrate(dir.path().c_str(), kBios, kEntry, "openbios", 0);
    }
    // Uses EXPECT rather than ASSERT because a fatal assertion returns without a value, which a
    // function returning a string does not allow.
    std::string pst(int slot) {
        char p[600];
        EXPECT_TRUE(savestate_pst_path(slot, p, sizeof p));
        return p;
    }
};

TEST_F(SlotTest, QuickSaveAndLoadAtSafePoints) {
    run_frames(2);
    ASSERT_TRUE(savestate_request_save(kQuickSlot));
    ASSERT_TRUE(savestate_request_load(3));   // the save runs first, then this load (missing slot) fails
    // A single safe point works off both requests. Until it runs, the requests are only noted and
    // nothing is written or loaded.
    savestate_safe_point(&cpu, cpu.pc);
    EXPECT_FALSE(savestate_request_pending());
    EXPECT_TRUE(savestate_slot_exists(kQuickSlot));
    EXPECT_TRUE(savestate_take_load_failed_flag());
    EXPECT_FALSE(savestate_take_save_failed_flag());
    uint32_t pixels[kThumbWidth * kThumbHeight];
    EXPECT_TRUE(savestate_read_thumb(kQuickSlot, pixels, kThumbWidth, kThumbHeight));

    const std::vector<uint8_t> at_save = digest();
    // Runs three frames past the save and keeps the result. After the load the same three frames
    // must give the same digest, so state that the image missed shows up once it influences
    // execution.
    run_frames(3);
    const std::vector<uint8_t> later = digest();
    ASSERT_TRUE(savestate_request_load(kQuickSlot));
    savestate_safe_point(&cpu, cpu.pc);
    EXPECT_TRUE(savestate_take_loaded_flag());
    EXPECT_EQ(std::string(savestate_toast(nullptr)), "Quick loaded");
    run_frames(3);
    const std::vector<uint8_t> again = digest();
    EXPECT_TRUE(again == later) << first_difference(again, later);
    (void)at_save;
}

TEST_F(SlotTest, RefusedLoadsLeaveTheMachineAsItWas) {
    run_frames(2);
    ASSERT_TRUE(savestate_request_save(0));
    savestate_safe_point(&cpu, cpu.pc);
    const std::vector<uint8_t> good = slurp(pst(0));
    // One more frame moves the machine away from what slot 0 holds, so a refused load that had
    // applied part of an image would change the digest.
    run_frames(1);
    const std::vector<uint8_t> before = digest();
    // The probe reads only the header: a truncated image still passes it.
    const struct { const char* name; std::vector<uint8_t> file; bool header_ok; } cases[] = {
        {"empty", {}, false},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), true},
        {"foreign", std::vector<uint8_t>(4096, 0x41), false},
    };
    // The netplay library hears of every machine put back.
    static int restaged;
    // The counter is static because a lambda without captures can still reach it. It is cleared
    // here since a static keeps its value if the test is repeated in one process.
    restaged = 0;
    NetplayLibrary library = netplay_no_library();
    library.note_state_loaded = [] { restaged++; };
    netplay_library_install(&library);
    char reason[256];
    EXPECT_TRUE(savestate_probe_slot(0, reason, sizeof reason)) << reason;
    // Nothing has been written to slot 7, so the probe fails with a reason even though the slot
    // number is valid.
    EXPECT_FALSE(savestate_probe_slot(7, reason, sizeof reason));
    EXPECT_STREQ(reason, "missing");
    for (const auto& c : cases) {
        kxtest::write_file(pst(1), c.file);
        EXPECT_EQ(savestate_probe_slot(1, reason, sizeof reason), c.header_ok) << c.name;
        // The request is accepted even for a bad file. The refusal comes at the safe point, where
        // the contents are read.
        ASSERT_TRUE(savestate_request_load(1));
        savestate_safe_point(&cpu, cpu.pc);
        EXPECT_TRUE(savestate_take_load_failed_flag()) << c.name;
        const std::vector<uint8_t> now = digest();
        EXPECT_TRUE(now == before) << c.name << ": " << first_difference(now, before);
    }
    // One call per refused file: a load that fails still puts the machine back, and the library is
    // told each time. The probes do not count.
    EXPECT_EQ(restaged, 3);
    // Removes the hook so that loads in later tests do not reach this test's library.
    netplay_library_install(nullptr);
}

TEST_F(SlotTest, RequestsAreGated) {
    // Slot 13 is the first number past the quick slot, 12.
    EXPECT_FALSE(savestate_request_save(13));
    savestate_set_blocked(true);
    EXPECT_FALSE(savestate_request_save(0));
    EXPECT_EQ(std::string(savestate_toast(nullptr)), "Save states are unavailable in this game mode");
    // Unblocked before the scope is tried, so that the next refusal can only come from the scope.
    savestate_set_blocked(false);
    // A malformed scope is reported and also stays in force: requests are refused until the scope
    // is cleared with a null pointer.
    EXPECT_FALSE(savestate_set_content_scope("not-a-digest"));
    EXPECT_FALSE(savestate_request_load(0));
    EXPECT_EQ(std::string(savestate_toast(nullptr)), "Save states require a verified content plan");
    savestate_set_content_scope(nullptr);
}

TEST_F(SlotTest, AFailedSaveKeepsThePreviousOne) {
    run_frames(1);
    ASSERT_TRUE(savestate_write_file(&cpu, kBios, kEntry, pst(4).c_str()));
    const std::vector<uint8_t> old = slurp(pst(4));
    // Advances the machine so that a new image would differ from the old one, which lets the byte
    // comparison below notice a replacement.
    run_frames(1);
    // No room for a temporary file: the save fails and the old one stays whole.
    chmod(savestate_state_dir(), 0500);
    // The result is kept and checked only after the folder is writable again, so the permissions
    // are restored whatever the outcome.
    const bool ok = savestate_write_file(&cpu, kBios, kEntry, pst(4).c_str());
    chmod(savestate_state_dir(), 0755);
    // Root is not bound by the folder's permission bits, so for root the save may succeed and
    // failure is not demanded.
    if (geteuid() != 0) {
        EXPECT_FALSE(ok);
    }
    if (!ok) {
        EXPECT_EQ(slurp(pst(4)), old);
    }
    for (const auto& e : fs::directory_iterator(savestate_state_dir()))
        EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
}

// A save that fails says why, on screen and in the log: here a folder
// stands where the slot file belongs, so the image cannot take its place.
TEST_F(SlotTest, AFailedSaveSaysWhy) {
    run_frames(1);
    fs::create_directories(pst(2));
    char why[256] = "";
    EXPECT_FALSE(savestate_write_file(&cpu, kBios, kEntry, pst(2).c_str(), why, sizeof why));
    // The direct call reports both the step that failed and the system's text for the error.
    EXPECT_STREQ(why, "rename failed: Is a directory");
    ASSERT_TRUE(savestate_request_save(2));
    savestate_safe_point(&cpu, cpu.pc);
    EXPECT_TRUE(savestate_take_save_failed_flag());
    // The message counts slots from one, so slot 2 is shown as 3. It keeps the system's text but
    // leaves out the name of the failed step.
    EXPECT_EQ(std::string(savestate_toast(nullptr)), "Save failed slot 3: Is a directory");
}

TEST_F(SlotTest, KilledSavesLeaveACompleteOldOrNewImage) {
    run_frames(1);
    ASSERT_TRUE(savestate_write_file(&cpu, kBios, kEntry, pst(0).c_str()));
    // A fixed seed gives the same series of delays in every run, though where a kill lands still
    // depends on scheduling.
    std::mt19937 rng(20261213);
    for (int round = 0; round < 50; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit, so the child ends only by the kill and never goes on into the
            // parent's checks. Its register changes stay in its own copy of memory.
            for (int i = 0;; ++i) {
                // Changes the machine on each pass so that successive images differ. Even passes
                // write slot 0 and odd passes slot 1.
                cpu.gpr[16] = uint32_t(i);
                savestate_write_file(&cpu, kBios, kEntry, pst(i % 2).c_str());
            }
        }
        // Waits between 1000 and 20999 microseconds, so kills land at varying points of a save.
        usleep(1000 + rng() % 20000);
        kill(child, SIGKILL);
        int status = 0;
        // Reaps the child and makes sure it is gone before the slot files are read.
        waitpid(child, &status, 0);
        for (int slot = 0; slot < 2; ++slot) {
            // Slot 1 is not written before the loop, so it may be absent until some child has
            // finished a save of it.
            if (!fs::exists(pst(slot))) continue;
            const std::vector<uint8_t> img = slurp(pst(slot));
            // A full load, not just a header probe, is what shows the image is complete. It also
            // changes the parent's machine, from which the next child starts.
            EXPECT_TRUE(savestate_load_image(img.data(), img.size(), kBios, kEntry, &cpu))
                << "round " << round << " slot " << slot << ": " << savestate_last_error();
        }
    }
    // The next save of a slot clears what the killed ones left of it.
    ASSERT_TRUE(savestate_write_file(&cpu, kBios, kEntry, pst(0).c_str()));
    ASSERT_TRUE(savestate_write_file(&cpu, kBios, kEntry, pst(1).c_str()));
    for (const auto& e : fs::directory_iterator(savestate_state_dir()))
        EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(SlotTest, LoadSlotFromTheEnvironment) {
    const struct {
        const char* value;
        int slot;
        // The variable takes numbered slots only: 12 is refused here although it names the quick
        // slot elsewhere, and so is a number with trailing characters.
        const char* reason;
    } cases[] = {{"12", -1, "state_load_request_invalid"}, {"-1", -1, "state_load_request_invalid"},
                 {"3x", -1, "state_load_request_invalid"}, {"3", 3, nullptr}};
    for (const auto& c : cases) {
        setenv("PSX_LOAD_SLOT", c.value, 1);
        const uint32_t before = savestate_load_slot_report().sequence;
        savestate_stage_env_load_slot();
        const LoadSlotReport& r = savestate_load_slot_report();
        // The sequence goes up by one for refused values as well as accepted ones, so a reader can
        // tell a new report from an old one.
        EXPECT_EQ(r.sequence, before + 1) << c.value;
        EXPECT_EQ(r.slot, c.slot) << c.value;
        EXPECT_STREQ(r.reason ? r.reason : "", c.reason ? c.reason : "") << c.value;
    }
    unsetenv("PSX_LOAD_SLOT");
    // Only the last value, "3", was accepted, and no safe point has run, so its load is still
    // waiting. It is dropped below so that it never runs.
    EXPECT_TRUE(savestate_request_pending());
    savestate_drop_requests();
}

TEST_F(SlotTest, InMemoryImagesLoadAtTheSafePoint) {
    run_frames(1);
    const std::vector<uint8_t> saved = image();
    const std::vector<uint8_t> at_save = digest();
    run_frames(2);
    const std::vector<uint8_t> later = digest();
    // A damaged image is refused and the machine stays as it was.
    std::vector<uint8_t> bad = saved;
    bad.resize(bad.size() - 100);
    // Accepting the blob says nothing about its contents. The missing 100 bytes are noticed only
    // at the safe point.
    ASSERT_TRUE(load_blob(bad.data(), bad.size()));
    savestate_safe_point(&cpu, cpu.pc);
    EXPECT_TRUE(savestate_take_load_failed_flag());
    EXPECT_TRUE(digest() == later);
    ASSERT_TRUE(load_blob(saved.data(), saved.size()));
    savestate_safe_point(&cpu, cpu.pc);
    EXPECT_TRUE(savestate_take_loaded_flag());
    const std::vector<uint8_t> now = digest();
    EXPECT_TRUE(now == at_save) << first_difference(now, at_save);
    // An empty blob, by contrast, is refused at once, with no safe point needed.
    EXPECT_FALSE(load_blob(saved.data(), 0));
}

TEST_F(SlotTest, MenuRefusalsAndPicture) {
    // Loading an empty slot keeps the menu open and says so.
    savestate_menu_toggle(0);
    ASSERT_TRUE(savestate_menu_is_open());
    savestate_menu_select(4);
    // The argument picks the action: false loads the selected slot and true saves to it. The
    // message counts from one, so slot 4 is shown as 5.
    savestate_menu_confirm(false);
    EXPECT_TRUE(savestate_menu_is_open());
    EXPECT_EQ(std::string(savestate_toast(nullptr)), "Slot 5 is empty");
    EXPECT_FALSE(savestate_hotkey(kQuickSlot, false));
    EXPECT_EQ(std::string(savestate_toast(nullptr)), "No quick save exists");
    int stride = 0, height = 0;
    const uint32_t* picture = savestate_menu_draw(&stride, &height);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(stride, 640);
    EXPECT_EQ(height, 480);
    // Copies the pixels, because the menu is drawn again later and the two pictures are compared.
    const std::vector<uint32_t> empty(picture, picture + 640 * 480);
    // A save closes the menu; the next picture shows the slot's preview.
    savestate_menu_confirm(true);
    EXPECT_FALSE(savestate_menu_is_open());
    // Confirming only queued the save. The slot file and its preview exist after this safe point.
    savestate_safe_point(&cpu, cpu.pc);
    ASSERT_TRUE(savestate_slot_exists(4));
    savestate_menu_toggle(0);
    picture = savestate_menu_draw(&stride, &height);
    EXPECT_FALSE(std::equal(empty.begin(), empty.end(), picture));
    // Blocked: the notice replaces the key hints and every key is refused.
    savestate_set_blocked(true);
    // Toggling an open menu would close it, so it is closed first and the toggle then opens it in
    // the blocked state.
    savestate_menu_close();
    savestate_menu_toggle(0);
    bool open = false, notice = false;
    savestate_menu_state(&open, nullptr, &notice);
    EXPECT_TRUE(open && notice);
    EXPECT_FALSE(savestate_hotkey(4, false));
    EXPECT_EQ(std::string(savestate_toast(nullptr)), "Save states are unavailable in this game mode");
    savestate_set_blocked(false);
    savestate_menu_close();
    EXPECT_EQ(savestate_menu_draw(&stride, &height), nullptr);
}

// The HD residency beside a slot: written for an asset-root session, applied
// on load only over the same VRAM, and removed when a save has none.
TEST_F(SlotTest, HdResidencyFollowsTheSlot) {
    char path[600];
    ASSERT_TRUE(savestate_slot_path(2, "hdres", path, sizeof path));
    kxtest::write_text(path, "stale");
    // Having nothing to write counts as success, and the stale file from an earlier save is
    // deleted so that it cannot be paired with the new one.
    EXPECT_TRUE(savestate_write_hdres(2));  // no session: no residency
    EXPECT_FALSE(std::filesystem::exists(path));

    std::vector<uint16_t> vram(1024 * 512, 7);
    hdtex_set_vram(vram.data());
    std::filesystem::create_directories(dir / "hd");
    // Plain text is enough here, since opening the session does not decode the picture.
    kxtest::write_text(dir / "hd" / "1-2.png", "not decoded here");
    char message[256] = "";
    ASSERT_EQ(hdtex_session_open((dir / "hd").c_str(), 0, 0, message, sizeof message), 1) << message;
    EXPECT_TRUE(savestate_write_hdres(2));
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(kxtest::read_text(path).substr(0, 4), "PHDR");
    EXPECT_TRUE(savestate_read_hdres(2));
    // Changing a single 16-bit cell is enough for the residency to be refused.
    vram[5] = 8;  // another VRAM: refused
    EXPECT_FALSE(savestate_read_hdres(2));
    // The session ends before the VRAM pointer is withdrawn. The pointer must not outlive this
    // test, because the buffer is a local vector that the library reads in place.
    hdtex_session_close();
    hdtex_set_vram(nullptr);
}

// The launcher model's content and BIOS checks, the disc set, remembered
// picks and ROM patches, on files made in temporary folders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/remembered_picks.h"
#include "launcher/model/rom_patch.h"
#include "launcher/private_copy.h"

namespace fs = std::filesystem;

namespace {

// One-shot SHA-256 rendered as hex text. The result is a std::string so that EXPECT_EQ against the
// model's character array compares the text and not two pointers.
std::string sha256_of(const uint8_t* d, size_t n) {
    uint8_t out[32];
    sha256_buffer(d, n, out);
    return kxtest::hex(out, 32);
}

// A zeroed model on the heap (the record is large), built without content.
std::unique_ptr<LauncherModel> model_for(const LauncherHostConfig* host) {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, host, nullptr);
    return m;
}

// Goes through content_verdict_text into a local buffer and copies the result out as a
// std::string, so the tests can compare it with a literal by value.
std::string verdict_of(const LauncherModel* m) {
    char text[64];
    content_verdict_text(m, text, sizeof text);
    return text;
}

}  // namespace

// The null host must still give a usable model: a title, a profile, a player count and key labels.
// The second half then looks up profiles directly from a host record, without building a model.
TEST(ModelInit, WithoutHostTheFallbackProfile) {
    auto m = model_for(nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->profile->id, "snes");
    EXPECT_EQ(m->player_count, 2);
    EXPECT_EQ(verdict_of(m.get()), "No ROM loaded");
    // Both indexes count from zero, so this is player 1's twelfth control. Player 2's first
    // control starts without a key.
    EXPECT_STREQ(m->binding_texts[0][11], "RShift");
    EXPECT_STREQ(m->binding_texts[1][0], "(unbound)");
    LauncherHostConfig host{};
    // Lower case on purpose: the lookup ignores case, yet it must match the whole name.
    // "PLAYSTATION 2" therefore gets no partial match and ends at the fallback profile.
    host.system_name = "playstation";
    EXPECT_STREQ(console_profile_for(&host)->id, "psx");
    host.system_name = "PLAYSTATION 2";  // whole names only
    EXPECT_STREQ(console_profile_for(&host)->id, "snes");
    // The name is still the unmatched one from above. Requiring a BIOS is enough to move the
    // fallback from snes to psx.
    host.bios_required = 1;
    EXPECT_STREQ(console_profile_for(&host)->id, "psx");
}

TEST(ModelInit, StoredValuesOutsideTheirSetsAreNormalised) {
    LauncherSettings s{};
    // Neither 30 nor 75 is kept: the interval comes back as 15 and the buffer as 50.
    s.rewind_interval = 30;
    s.rewind_buffer = 75;
    s.vsync_mode = 4;
    // The two card flags show that normalising is not a plain non-zero test: -1 becomes 0, while 7
    // becomes 1.
    s.card1_enabled = -1;
    s.card2_enabled = 7;
    // The host here offers no ROM patching and no patch path is stored, so a stored "on" has to
    // come back as 0.
    s.rom_patch_enabled = 1;
    LauncherHostConfig host{};
    host.vsync_available = 1;
    // Built by hand because model_for passes no stored settings.
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &host, nullptr);
    EXPECT_EQ(m->settings.rewind_interval, 15);
    EXPECT_EQ(m->settings.rewind_buffer, 50);
    EXPECT_EQ(m->settings.vsync_mode, 1);  // 4 (VRR) only with vrr_available
    EXPECT_EQ(m->settings.card1_enabled, 0);
    EXPECT_EQ(m->settings.card2_enabled, 1);
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    // The second init reads the same settings record. Getting 4 this time also shows that the
    // first init corrected the model's copy and left the caller's record alone, or the 1 it chose
    // would have come back.
    host.vrr_available = 1;
    launcher_model_init(m.get(), &s, &host, nullptr);
    EXPECT_EQ(m->settings.vsync_mode, 4);
}

TEST(ModelInit, PlayersMouseAndBuildTools) {
    LauncherSettings s{};
    // With coarse_deadzone set, both values end at 45: 47 comes down and 12 is raised, so a low
    // stored value is not kept either.
    s.stick_deadzone[0] = 47;
    s.stick_deadzone[1] = 12;
    s.pad_type[3] = 7;
    LauncherHostConfig host{};
    host.system_name = "PLAYSTATION";
    host.skip_cfg_files = 1;
    host.coarse_deadzone = 1;
    host.mouse_available = 1;
    host.pad_types_enabled = 1;
    host.pad_type_selectable = 1;
    host.setup_host = 1;
    host.toolchain_offered = 1;
    // Lambdas without captures convert to the plain function pointers the host record holds. The
    // probe's 0 means not installed, and the status text, a literal that outlives the call, is
    // what ends up in job_progress_text.
    host.toolchain_probe = [] { return 0; };
    host.toolchain_status = [] { return "Build tools are not installed."; };
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &host, nullptr);
    EXPECT_EQ(m->settings.stick_deadzone[0], 45);
    EXPECT_EQ(m->settings.stick_deadzone[1], 45);
    EXPECT_EQ(m->settings.keyboard_mouse, 1);  // no sensitivity yet: the mouse defaults
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.06f);
    EXPECT_EQ(m->settings.mouse_buttons[2], -1);
    EXPECT_EQ(m->settings.pad_type[3], 1);  // not in the profile's list: its first id
    EXPECT_TRUE(m->setup_wizard_open);      // no content yet
    EXPECT_FALSE(m->toolchain_installed);
    EXPECT_FALSE(m->toolchain_step_done);
    EXPECT_STREQ(m->job_progress_text, "Build tools are not installed.");
    // When the player may not choose a pad type, the host's default fills the slots. Index 5 has
    // nothing stored in s, so the 2 can come only from default_pad_type.
    host.pad_type_selectable = 0;
    host.default_pad_type = 2;
    launcher_model_init(m.get(), &s, &host, nullptr);
    EXPECT_EQ(m->settings.pad_type[5], 2);
}

TEST(ContentIdentify, HeadersSkippedAndDigestsFormatted) {
    kxtest::TempDir dir;
    auto m = model_for(nullptr);
    // A copier header: 1 MiB + 512 bytes hashed without the first 512.
    auto data = kxtest::random_bytes((1u << 20) + 512, 7);
    // The size is 1,049,088 bytes, 512 more than a multiple of 1024. The leading bytes are random,
    // so nothing in their content marks them as a header.
    kxtest::write_file(dir / "game.sfc", data);
    content_load_and_identify(m.get(), (dir / "game.sfc").c_str());
    EXPECT_EQ(m->content_sha256, sha256_of(data.data() + 512, data.size() - 512));
    EXPECT_STREQ(m->content_name, "game.sfc");
    // 1,048,576 bytes remain after the header: 1.00 MB, or 8 Mbit when multiplied by eight bits.
    EXPECT_STREQ(m->content_size_text, "1.00 MB (8 Mbit)");
    EXPECT_EQ(m->content_verdict, kContentNotVerified);  // nothing to check against
    EXPECT_EQ(verdict_of(m.get()), "ROM not verified");

    // An iNES file without its 16-byte header; the CRC in upper case with
    // its leading zeros, the SHA-1 in lower case.
    std::vector<uint8_t> nes = {'N', 'E', 'S', 0x1A};
    // resize keeps the four signature bytes and fills the other 112 with 0x42: twelve complete the
    // 16-byte header and 100 are the payload. At 116 bytes in all, the signature and not the size
    // has to trigger the skip.
    nes.resize(16 + 100, 0x42);
    identify_rom(m.get(), nes.data(), nes.size());
    EXPECT_EQ(m->content_sha256, sha256_of(nes.data() + 16, 100));
    uint8_t sha1[20];
    char sha1_text[41];
    // The expected digest is computed over the same 100 bytes past the header. The text buffer
    // holds 40 hex digits and the terminator.
    sha1_buffer(nes.data() + 16, 100, sha1);
    sha1_hex(sha1, sha1_text);
    EXPECT_STREQ(m->content_sha1, sha1_text);
    char crc[9];
    // The width of eight with zero padding matters: a CRC with a small top digit would otherwise
    // print shorter, and the strlen check below pins the length for the model's text as well.
    std::snprintf(crc, sizeof crc, "%08X", crc32_buffer(nes.data() + 16, 100));
    EXPECT_STREQ(m->content_crc32, crc);
    EXPECT_EQ(std::strlen(m->content_crc32), 8u);
}

// Takes one model through three outcomes: the bytes the build was made from, a dump known to be a
// different one, and bytes that match nothing.
TEST(ContentIdentify, VerdictsAgainstBuiltFromDigestsAndKnownDumps) {
    // All three have the same length and differ just in their fill byte, so no verdict can come
    // from the size.
    const std::vector<uint8_t> rom(4096, 0x11), other(4096, 0x22), wrong(4096, 0x33);
    uint8_t digest[32];
    sha256_buffer(rom.data(), rom.size(), digest);
    // The host takes a pointer to rows of 32 bytes. The address of the single digest is a list of
    // one row, matching the count of 1 below.
    const uint8_t (*digests)[32] = &digest;
    char wrong_crc[9];
    std::snprintf(wrong_crc, sizeof wrong_crc, "%08x", crc32_buffer(wrong.data(), wrong.size()));  // any case matches
    // The entry has a name, a CRC and a note, with two fields left null. The match must work from
    // the CRC and not stumble over the nulls.
    const LauncherKnownDump dumps[] = {{"Game (Rev 1)", nullptr, nullptr, wrong_crc, 0, "Revision 1 differs."}};
    LauncherHostConfig host{};
    host.title = "Game";
    host.built_from_sha256 = digests;
    host.built_from_sha256_count = 1;
    host.known_dumps = dumps;
    host.known_dump_count = 1;
    host.identify_note = "See the README.";
    auto m = model_for(&host);

    identify_rom(m.get(), rom.data(), rom.size());
    EXPECT_EQ(m->content_verdict, kContentVerified);
    EXPECT_TRUE(m->sha256_match);

    identify_rom(m.get(), wrong.data(), wrong.size());
    EXPECT_EQ(m->content_verdict, kContentWrong);
    EXPECT_STREQ(m->content_identified_as, "Game (Rev 1)");
    // No name is given for the expected ROM, so the requirement is worded with its SHA-256. The
    // same phrase has to appear in both messages and in the details text.
    const std::string needs = "the ROM it was built from (SHA-256 " + kxtest::hex(digest, 32) + ")";
    // The order of the parts is fixed: what the file is, what the game needs, the matched dump's
    // own note, then the host's general note.
    EXPECT_EQ(std::string(m->content_message),
              "This is Game (Rev 1). Game needs " + needs + ". Revision 1 differs. See the README.");

    // The model still holds the result for the previous file. The exact comparison below would
    // fail if the old dump's note, "Revision 1 differs.", were carried over.
    identify_rom(m.get(), other.data(), other.size());
    EXPECT_EQ(m->content_verdict, kContentNotRecognized);
    EXPECT_EQ(std::string(m->content_message),
              "This file matches no known dump: it may be another revision or region, a hack, a translation or a "
              "bad dump. Game needs " + needs + ". See the README.");
    char details[2048];
    content_details_text(m.get(), details, sizeof details);
    EXPECT_NE(std::string(details).find("Game: ROM not recognized\n"), std::string::npos);
    EXPECT_NE(std::string(details).find("Required: " + needs + "\n"), std::string::npos);
}

TEST(ContentIdentify, ArchivesAndUnreadableFiles) {
    kxtest::TempDir dir;
    LauncherHostConfig host{};
    host.content_noun = "ROM";
    // Gives the check something to compare against. Archives must still get their own verdict and
    // not be reported as unrecognised ROMs.
    host.has_built_from_crc32 = 1;
    auto m = model_for(&host);
    const struct {
        std::vector<uint8_t> bytes;
        const char* kind;
    } archives[] = {
        {{'P', 'K', 3, 4, 0, 0}, "ZIP"},
        {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0}, "7-Zip"},
        {{'R', 'a', 'r', '!', 0x1A, 0x07, 0}, "RAR"},
        {{0x1F, 0x8B, 8}, "gzip"},
    };
    // Each sample is little more than a signature, three bytes in the gzip case, so detection has
    // to work from the leading bytes without a well-formed archive and without reading past a very
    // short buffer.
    for (const auto& a : archives) {
        identify_rom(m.get(), a.bytes.data(), a.bytes.size());
        EXPECT_EQ(m->content_verdict, kContentArchive) << a.kind;
        EXPECT_EQ(std::string(m->content_message), std::string("This is a ") + a.kind +
                                                       " archive, not a ROM. Extract it first, then select the ROM "
                                                       "file that was inside.");
    }
    // An empty file and one that cannot be opened share the unreadable verdict's wording but have
    // different messages, so the player can tell a bad file from a moved one.
    kxtest::write_file(dir / "empty.sfc", {});
    content_load_and_identify(m.get(), (dir / "empty.sfc").c_str());
    EXPECT_EQ(m->content_verdict, kContentUnreadable);
    EXPECT_STREQ(m->content_message, "This file is empty.");
    EXPECT_STREQ(m->content_size_text, "--");
    content_load_and_identify(m.get(), (dir / "missing.sfc").c_str());
    EXPECT_STREQ(m->content_message, "This file could not be opened. It may have been moved or deleted.");
    EXPECT_EQ(verdict_of(m.get()), "ROM unreadable");
}

TEST(ContentIdentify, DiscWithoutIdentificationIsAccepted) {
    kxtest::TempDir dir;
    kxtest::write_file(dir / "game.cue", {'F'});
    LauncherHostConfig host{};
    host.system_name = "PLAYSTATION";
    host.content_noun = "Disc";
    auto m = model_for(&host);
    content_load_and_identify(m.get(), (dir / "game.cue").c_str());
    // Two separate results are kept for a disc. With no identification given by the host,
    // disc_verdict accepts it and the region takes a default, while content_verdict stays at none
    // and the short text still says it is not recognised.
    EXPECT_EQ(m->disc_verdict, 1);
    EXPECT_STREQ(m->disc_region, "NTSC-U");
    EXPECT_EQ(m->content_verdict, kContentNone);
    EXPECT_EQ(verdict_of(m.get()), "Disc not recognized");
    // An empty path unloads: the disc verdict from the previous call is reset, and the name
    // becomes a placeholder instead of an empty string.
    content_load_and_identify(m.get(), "");
    EXPECT_EQ(m->disc_verdict, 0);
    EXPECT_STREQ(m->content_name, "(none)");
}

namespace {

// A BIOS check of the host's form: "good" files are usable, "retail" ones
// need a build step, everything else is refused.
int fake_bios_check(const char* path, BiosCheckResult* r) {
    const std::string p = path;
    // An empty path stands for the built-in choice. It is usable but gets no message here, so the
    // "Using OpenBIOS." seen in the test comes from the model.
    if (p.empty()) {
        r->usable = 1;
        return 1;
    }
    if (p.find("good") != std::string::npos) {
        r->usable = 1;
        std::snprintf(r->message, sizeof r->message, "SCPH1001.BIN (CRC OK).");
    } else if (p.find("retail") != std::string::npos) {
        // usable is left as the caller set it. An offered action without usable is the combination
        // the model treats as a BIOS that needs a rebuild.
        r->action_offered = 1;
    }
    // Refused files return 1 as well: the answer lies in the record's fields, not in the return
    // value.
    return 1;
}

}  // namespace

// Follows one model through an accepted pick, a refused one, a cancelled switch and a reverted
// one. After each step bios_path shows whether the choice took effect, so the order of the calls
// matters.
TEST(CompanionCheck, PicksSwitchesAndReverts) {
    kxtest::TempDir dir;
    // The picks below are bare file names, which resolve against the working folder.
    kxtest::ScopedCwd cwd(dir.path());
    for (const char* f : {"good.bin", "retail.bin", "junk.bin"}) kxtest::write_file(dir / f, {1});
    LauncherHostConfig host{};
    host.system_name = "PLAYSTATION";
    host.bios_required = 1;
    host.read_bios_choice = fake_bios_check;
    host.skip_cfg_files = 1;
    auto m = model_for(&host);
    EXPECT_TRUE(m->bios_usable);
    EXPECT_STREQ(m->bios_message, "Using OpenBIOS.");

    // The model stores the resolved path although the pick was relative. Canonical form also
    // allows for a temporary folder that is reached through a symbolic link.
    const std::string good = fs::canonical(dir / "good.bin").string();
    verify_bios(m.get(), "good.bin");
    EXPECT_EQ(std::string(m->settings.bios_path), good);
    EXPECT_STREQ(m->bios_message, "SCPH1001.BIN (CRC OK).");

    verify_bios(m.get(), "junk.bin");  // refused: the old BIOS stays
    EXPECT_EQ(std::string(m->settings.bios_path), good);
    EXPECT_TRUE(m->bios_unusable_pick);
    EXPECT_STREQ(m->bios_message, "That file is not a usable BIOS.");

    // Outside the wizard a BIOS that needs a rebuild asks first.
    verify_bios(m.get(), "retail.bin");
    EXPECT_TRUE(m->bios_switch_prompt_open);
    EXPECT_EQ(std::string(m->settings.bios_path), good);
    // Cancelling closes the prompt and also empties the pending path, so that a later step cannot
    // act on the abandoned choice.
    bios_switch_cancel(m.get());
    EXPECT_FALSE(m->bios_switch_prompt_open);
    EXPECT_STREQ(m->bios_pending_path, "");

    // Inside it the switch is made at once and a failed job puts it back.
    m->setup_wizard_open = 1;
    verify_bios(m.get(), "retail.bin");
    EXPECT_TRUE(m->bios_switch_tentative);
    EXPECT_EQ(std::string(m->settings.bios_path), fs::canonical(dir / "retail.bin").string());
    EXPECT_STREQ(m->bios_message,
                 "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
                 "OpenBIOS).");
    // The revert has to restore the path from before the switch, which the model must have kept,
    // since bios_path already holds the retail file.
    bios_switch_revert(m.get());
    EXPECT_EQ(std::string(m->settings.bios_path), good);
    EXPECT_FALSE(m->bios_switch_tentative);
}

// With no read_bios_choice callback in the host, the model must judge the path itself, and a file
// that does not exist is reported as such.
TEST(CompanionCheck, WithoutAChecker) {
    kxtest::TempDir dir;
    LauncherHostConfig host{};
    host.bios_required = 1;
    host.skip_cfg_files = 1;
    auto m = model_for(&host);
    launcher_set_bios_path(m.get(), (dir / "missing.bin").c_str());
    EXPECT_FALSE(m->bios_usable);
    EXPECT_STREQ(m->bios_message, "BIOS file not found.");
    EXPECT_TRUE(companion_missing(m.get()));
    EXPECT_STREQ(bios_prepare_button_label(m.get()), "Prepare BIOS");
}

TEST(DiscSet, LabelsNumbersAndFindingTheOtherDiscs) {
    kxtest::TempDir dir;
    kxtest::write_file(dir / "Game (Disc 1).cue", {1});
    kxtest::write_file(dir / "Game (Disc 2).cue", {1});
    kxtest::write_file(dir / "game cd1.bin", {1});
    kxtest::write_file(dir / "game cd2.bin", {1});
    kxtest::write_file(dir / "x disc12.bin", {1});
    const std::string d1 = (dir / "Game (Disc 1).cue").string(), missing = (dir / "gone.cue").string();
    const std::string c1 = (dir / "game cd1.bin").string(), x12 = (dir / "x disc12.bin").string();
    // The first entry has number 0 and no label, so the "Disc 1" below is made up by the launcher.
    // The entries hold pointers into the strings above, which must therefore outlive them.
    const LauncherDiscEntry discs[] = {{0, nullptr, d1.c_str()}, {2, "Second", missing.c_str()}};
    LauncherHostConfig host{};
    host.skip_cfg_files = 1;
    host.discs = discs;
    host.disc_count = 2;
    auto m = model_for(&host);
    EXPECT_EQ(launcher_disc_count(m.get()), 2);
    EXPECT_STREQ(launcher_disc_label(m.get(), 0), "Disc 1");
    EXPECT_STREQ(launcher_disc_label(m.get(), 1), "Second");
    // Index 2 is one past the end of the set: the label is an empty string, not a null pointer.
    EXPECT_STREQ(launcher_disc_label(m.get(), 2), "");
    EXPECT_EQ(launcher_disc_number(m.get(), 1), 2);
    EXPECT_STREQ(launcher_disc_file_name(m.get(), 0), "Game (Disc 1).cue");
    EXPECT_EQ(launcher_discs_present(m.get()), 1);
    // The search starts from the disc that exists: "Game (Disc 1).cue" gives "Game (Disc 2).cue"
    // in the same folder. The return value counts the entries filled in, and the found path
    // replaces the missing one.
    EXPECT_EQ(launcher_find_other_discs(m.get()), 1);
    EXPECT_EQ(std::string(launcher_disc_path(m.get(), 1)), (dir / "Game (Disc 2).cue").string());

    const LauncherDiscEntry cds[] = {{1, nullptr, c1.c_str()}, {2, nullptr, missing.c_str()}};
    host.discs = cds;
    // A fresh model picks up the new list, while disc_count stays at 2. This pair uses another
    // naming style, "cd1" without brackets.
    m = model_for(&host);
    EXPECT_EQ(launcher_find_other_discs(m.get()), 1);
    EXPECT_EQ(std::string(launcher_disc_path(m.get(), 1)), (dir / "game cd2.bin").string());

    // disc12 is not disc 1: nothing to rename.
    const LauncherDiscEntry twelve[] = {{1, nullptr, x12.c_str()}, {2, nullptr, missing.c_str()}};
    host.discs = twelve;
    m = model_for(&host);
    EXPECT_EQ(launcher_find_other_discs(m.get()), 0);
}

TEST(RememberedPicks, CfgLinesAndReading) {
    kxtest::TempDir dir;
    const fs::path out = dir / "out";
    // A folder of its own, so that the listing below shows nothing but what write_cfg_line leaves
    // behind.
    fs::create_directories(out);
    write_cfg_line((out.string() + "/").c_str(), "rom.cfg", "/a/game.sfc");
    EXPECT_EQ(kxtest::read_text(out / "rom.cfg"), "/a/game.sfc\n");
    // The folder was given with a trailing slash above and without one here. Both must lead to the
    // same file, and the second write replaces the first line instead of adding to it.
    write_cfg_line(out.c_str(), "rom.cfg", "/b/game.sfc");
    EXPECT_EQ(kxtest::read_text(out / "rom.cfg"), "/b/game.sfc\n");
    for (const auto& e : fs::directory_iterator(out)) EXPECT_EQ(e.path().filename(), "rom.cfg");  // no temporary left
    // An empty value deletes the file; it does not leave an empty one.
    write_cfg_line(out.c_str(), "rom.cfg", "");
    EXPECT_FALSE(fs::exists(out / "rom.cfg"));

    char path[64];
    EXPECT_TRUE(cfg_path_join("dir", "name", path, sizeof path));
    EXPECT_STREQ(path, "dir/name");
    // A name that already contains a slash is used as it stands and the folder is dropped. An
    // empty name is refused, and so is a result too long for the buffer, such as 70 characters
    // into 64, instead of being cut short.
    EXPECT_TRUE(cfg_path_join("dir", "sub/name", path, sizeof path));
    EXPECT_STREQ(path, "sub/name");
    EXPECT_FALSE(cfg_path_join("dir", "", path, sizeof path));
    EXPECT_FALSE(cfg_path_join(std::string(70, 'd').c_str(), "n", path, sizeof path));

    // Two carriage returns precede the newline, and both must be stripped from the line.
    kxtest::write_text(dir / "line.txt", "first\r\r\nsecond\n");
    char line[1024];
    EXPECT_TRUE(read_first_line((dir / "line.txt").c_str(), line));
    EXPECT_STREQ(line, "first");

    // A remembered path that no longer exists is passed over.
    kxtest::ScopedCwd cwd(dir.path());
    kxtest::write_text(dir / "rom.cfg", (dir / "gone.sfc").string() + "\n");
    EXPECT_FALSE(read_remembered_path("rom.cfg", line));
    kxtest::write_text(dir / "rom.cfg", (dir / "line.txt").string() + "\n");
    EXPECT_TRUE(read_remembered_path("rom.cfg", line));
    EXPECT_EQ(std::string(line), (dir / "line.txt").string());
}

// save_launcher_picks also writes beside the running executable: the test
// runs in its own copy of the program.
TEST(RememberedPicks, DiscSetAndBiosFiles) {
    KX_RUN_IN_PRIVATE_COPY();
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd(dir.path());
    char exe_dir[1024];
    ASSERT_TRUE(executable_folder(exe_dir, sizeof exe_dir));
    const std::string a = (dir / "a.cue").string(), b = (dir / "b.cue").string(), c = (dir / "c.cue").string();
    // Of the three discs only b.cue exists on disk. That is enough for the whole set to be
    // remembered, including the two absent paths.
    kxtest::write_file(b, {1});
    kxtest::write_file(dir / "bios.bin", {1});
    const LauncherDiscEntry discs[] = {{1, nullptr, a.c_str()}, {2, nullptr, b.c_str()}, {3, nullptr, c.c_str()}};
    std::string told;
    LauncherHostConfig host{};
    host.discs = discs;
    host.disc_count = 3;
    host.bios_required = 1;
    host.persist_picks_context = &told;
    // The lambda can capture nothing, so the string to fill arrives through persist_picks_context.
    // It records the count, the second path and the BIOS, which makes the expected text "3", b's
    // path, a bar and the BIOS path.
    host.disc_set_changed = [](void* ctx, const char* const* paths, int count, const char* bios) {
        *static_cast<std::string*>(ctx) = std::to_string(count) + paths[1] + "|" + bios;
        return 0;
    };
    auto m = model_for(&host);
    content_load_and_identify(m.get(), b.c_str());
    // The index counts from zero, but the number comes from the matching entry: index 1 holds disc
    // 2.
    EXPECT_EQ(m->current_disc, 1);
    EXPECT_EQ(m->settings.disc_number, 2);
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", (dir / "bios.bin").c_str());
    save_launcher_picks(m.get());
    // Beside the program only: the working folder stays the player's.
    const fs::path exe(exe_dir);
    EXPECT_EQ(kxtest::read_text(exe / "disc.cfg"), a + "\n" + b + "\n" + c + "\n");
    EXPECT_EQ(kxtest::read_text(exe / "rom.cfg"), b + "\n");
    EXPECT_EQ(kxtest::read_text(exe / "bios.cfg"), (dir / "bios.bin").string() + "\n");
    for (const char* name : {"disc.cfg", "rom.cfg", "bios.cfg"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_EQ(told, "3" + b + "|" + (dir / "bios.bin").string());

    // Without a BIOS requirement bios.cfg goes; with no disc of the set
    // present disc.cfg holds the content path.
    fs::remove(b);
    // Changed in the model, not in the host, because saving goes by the model's own copy of the
    // flag.
    m->bios_required = 0;
    save_launcher_picks(m.get());
    EXPECT_FALSE(fs::exists(fs::path(exe_dir) / "bios.cfg"));
    EXPECT_EQ(kxtest::read_text(fs::path(exe_dir) / "disc.cfg"), b + "\n");
}

TEST(RememberedPicks, TitlePasswordRecord) {
    kxtest::TempDir dir;
    const std::string save = (dir / "game.sav").string();
    // 100 bytes is shorter than the 2048 the save has once a password is stored, so any accepted
    // write is visible in the size alone. The 0xEE fill shows later which bytes were left
    // untouched.
    kxtest::write_file(save, std::vector<uint8_t>(100, 0xEE));
    LauncherHostConfig host{};
    host.password_save_path = save.c_str();
    auto m = model_for(&host);
    EXPECT_STREQ(m->password_text, "");
    // The first has the right shape but ends in 9; the others are one digit short and one digit
    // long. A size still at 100 shows that nothing was written.
    for (const char* refused : {"1234-5678-1239", "1234-5678-123", "1234-5678-12345"}) {
        save_title_password(m.get(), refused);
        EXPECT_EQ(fs::file_size(save), 100u) << refused;
    }
    save_title_password(m.get(), "1234-5678-1234");
    EXPECT_STREQ(m->password_text, "1234-5678-1234");
    const auto bytes = kxtest::read_file(save);
    ASSERT_EQ(bytes.size(), 2048u);
    // memcmp is needed because the record contains a zero byte. The 21 bytes are seven letters,
    // that zero, a 1 and the twelve digits stored as values, not characters; \10 is octal for 8.
    // Byte 21 is the check byte, so the untouched part begins at 22.
    EXPECT_EQ(std::memcmp(bytes.data(), "ZQJPASS\0\1\1\2\3\4\5\6\7\10\1\2\3\4", 21), 0);
    EXPECT_EQ(bytes[22], 0xEE);  // the rest of the save is kept
    // A damaged check byte shows no password.
    auto damaged = bytes;
    // Flipping one bit is sure to change the byte, and the digits stay intact, so the check byte
    // alone causes the rejection.
    damaged[21] ^= 1;
    kxtest::write_file(save, damaged);
    read_title_password(m.get());
    EXPECT_STREQ(m->password_text, "");
}

TEST(RememberedPicks, BatterySaveImport) {
    kxtest::TempDir dir;
    const std::string save = (dir / "game.srm").string(), source = (dir / "new.srm").string();
    kxtest::write_text(save, "old");
    kxtest::write_text(source, "new");
    LauncherHostConfig host{};
    host.sram_path = save.c_str();
    auto m = model_for(&host);
    EXPECT_TRUE(m->has_battery_save);
    // A temporary file left over from an earlier run stops the import.
    kxtest::write_text(save + ".import.tmp", save);
    // The import must give up before touching the save or the leftover file's target. Once the
    // leftover is removed, the same call goes through.
    import_battery_save(m.get(), source.c_str());
    EXPECT_EQ(kxtest::read_text(save), "old");
    fs::remove(save + ".import.tmp");
    import_battery_save(m.get(), source.c_str());
    EXPECT_EQ(kxtest::read_text(save), "new");
    EXPECT_EQ(kxtest::read_text(save + ".bak"), "old");
    EXPECT_FALSE(fs::exists(save + ".import.tmp"));
    import_battery_save(m.get(), (dir / "missing.srm").c_str());
    EXPECT_EQ(kxtest::read_text(save), "new");
    // Clearing keeps a copy: the backup, which held "old" after the import, now holds the save
    // that was just removed.
    clear_battery_save(m.get());
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(kxtest::read_text(save + ".bak"), "new");
    // This is the launcher's own function, not the one in std::filesystem: it reports an absent
    // file as -1 and does not throw.
    EXPECT_EQ(file_size(save.c_str()), -1);
}

TEST(RememberedPicks, PatchRowsAndTexts) {
    LauncherHostConfig host{};
    host.rom_patch_available = 1;
    auto m = model_for(&host);
    toggle_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    EXPECT_STREQ(m->patch_status_text, "Select a patch file first.");
    set_rom_patch_path(m.get(), "p.ips");
    // Choosing a patch switches it on at once, with no separate toggle. The test creates no p.ips,
    // so setting the path does not depend on the file being there.
    EXPECT_EQ(m->settings.rom_patch_enabled, 1);
    toggle_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    EXPECT_TRUE(equals_ignore_case("PlayStation", "PLAYSTATION"));
    EXPECT_FALSE(equals_ignore_case("PLAYSTATION 2", "PlayStation"));
    // A null string equals nothing, not even an empty one.
    EXPECT_FALSE(equals_ignore_case(nullptr, ""));
    // An unknown code gives a null pointer, so a caller has to check before printing. The next
    // line compares addresses and shows that the second argument selects a different text for the
    // same code.
    EXPECT_EQ(netplay_start_error_text("nope", 0), nullptr);
    EXPECT_NE(netplay_start_error_text("relay_unavailable", 1), netplay_start_error_text("relay_unavailable", 0));
}

// Commit remembers a verified ROM in rom.cfg beside the program (a private
// copy of it; never in the working folder), and never for a build host, a
// disc set or a disc console.
TEST(ModelCommit, RomCfgOnlyWhenAllowed) {
    KX_RUN_IN_PRIVATE_COPY();
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd(dir.path());
    char exe_dir[1024];
    ASSERT_TRUE(executable_folder(exe_dir, sizeof exe_dir));
    kxtest::write_file(dir / "game.sfc", std::vector<uint8_t>(2048, 1));
    const std::string rom = fs::canonical(dir / "game.sfc").string();
    LauncherHostConfig host{};
    host.content_cfg_name = "kx-model-test-rom.cfg";
    const LauncherDiscEntry discs[] = {{1, nullptr, rom.c_str()}, {2, nullptr, rom.c_str()}};
    // Each refused row changes one condition from the cartridge row, so a failure points at a
    // single rule. The cartridge row proves that the file would otherwise be written.
    const struct {
        const char* what;
        int32_t setup_host, disc_count;
        const char* system;
        bool written;
    } cases[] = {
        {"build host", 1, 0, nullptr, false},
        {"disc set", 0, 2, nullptr, false},
        {"disc console", 0, 0, "PLAYSTATION", false},
        {"cartridge", 0, 0, nullptr, true},
    };
    for (const auto& c : cases) {
        // A file left by an earlier round would hide a missing write or look like a forbidden one.
        // Removing a file that does not exist is no error here.
        fs::remove(fs::path(exe_dir) / "kx-model-test-rom.cfg");
        host.setup_host = c.setup_host;
        host.discs = c.disc_count ? discs : nullptr;
        host.disc_count = c.disc_count;
        host.system_name = c.system;
        auto m = std::make_unique<LauncherModel>();
        // Unlike model_for, this passes a content path, so the model has a ROM to remember when it
        // commits.
        launcher_model_init(m.get(), nullptr, &host, rom.c_str());
        LauncherSettings out{};
        launcher_model_commit(m.get(), &out);
        EXPECT_EQ(fs::exists(fs::path(exe_dir) / "kx-model-test-rom.cfg"), c.written) << c.what;
        EXPECT_FALSE(fs::exists(dir / "kx-model-test-rom.cfg")) << c.what;
        if (c.written) EXPECT_EQ(kxtest::read_text(fs::path(exe_dir) / "kx-model-test-rom.cfg"), rom + "\n");
    }
}

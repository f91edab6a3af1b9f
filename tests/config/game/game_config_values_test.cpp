// What load_game_config stores for files that load: defaults, values taken
// from the PS-X EXE header, path resolution, and the values of each table.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "common/test_util.h"
#include "config/config_test_helpers.h"
#include "config/game/game_config.h"

namespace fs = std::filesystem;

namespace {

// Writes small game.toml files into a temporary project, loads them with load_game_config and
// compares the fields of the resulting GameConfig. The Project fixture owns the folder and the
// load helper, and the macros supply TOML fragments that the compiler joins as adjacent string
// literals. Their order matters, because a TOML key belongs to the last table header before it.
// BASE is a complete file that ends inside [recompiler], so a test can append bare recompiler keys
// first and further tables after them.
#define GAME_HEAD "[game]\nname = \"T\"\nexe = \"bin/GAME.EXE\"\n"
// These keys belong to [game], so the fragment has to come before REC. Giving all four values lets
// a test load without any executable on disk.
#define ADDRS "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
// Opens the [recompiler] table; anything meant for [game] must stand before it.
#define REC "[recompiler]\nseeds = \"seeds.txt\"\n"
#define BASE GAME_HEAD ADDRS REC

// A project folder (marked by CMakeLists.txt) holding game/game.toml.
class Project : public ::testing::Test {
protected:
    // The bin folder is created but left empty, so a test that needs header values writes
    // bin/GAME.EXE itself.
    void SetUp() override {
        kxtest::write_text(dir / "CMakeLists.txt", "");
        fs::create_directories(dir / "game");
        fs::create_directories(dir / "bin");
        // Kept as a string so that expected paths can be written as root plus a relative part.
        root = dir.path().string();
    }
    // Each call overwrites the same game.toml, so a test can load several variants in turn. The
    // text goes through cfgtest::expand first, and the {{...}} instruction texts used further down
    // rely on that step.
    GameConfig load(const std::string& text) {
        const auto p = dir.path() / "game" / "game.toml";
        kxtest::write_text(p, cfgtest::expand(text));
        return load_game_config(p.string());
    }
    // GoogleTest builds a new fixture object for each test, so files written by one test do not
    // reach the next.
    kxtest::TempDir dir;
    std::string root;
};

// The game.toml that generate and quernal take: the game is its disc, so
// the layout is left to the disc's boot executable and there are no seeds.
TEST_F(Project, GameOfItsDiscNamesNoExecutable) {
    const GameConfig c = load("[game]\nname = \"T\"\nid = \"SLUS-12345\"\n[prepare_disc]\nknown_sizes = [1]\n"
                              "[recompiler]\ndiscovery = \"reachable\"\n");
    // An unset path stays empty instead of becoming the bare project root; seeds_path below
    // follows the same rule.
    EXPECT_EQ(c.exe_path, "");
    EXPECT_EQ(c.load_address, 0u);
    EXPECT_EQ(c.text_size, 0u);
    EXPECT_EQ(c.entry_pc, 0u);
    EXPECT_EQ(c.seeds_path, "");
    EXPECT_EQ(c.discovery, "reachable");
}

TEST_F(Project, MinimalFileHoldsEveryDefault) {
    const GameConfig c = load(BASE);
    EXPECT_EQ(c.project_root, root);
    // The file lies in game/, yet relative paths are resolved against the project root:
    // "bin/GAME.EXE" becomes root/bin/GAME.EXE, not root/game/bin/GAME.EXE.
    EXPECT_EQ(c.config_path, root + "/game/game.toml");
    EXPECT_EQ(c.exe_path, root + "/bin/GAME.EXE");
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.seeds_path, root + "/seeds.txt");
    EXPECT_EQ(c.out_dir, root + "/generated");
    EXPECT_EQ(c.bios_thunks_path, "");
    EXPECT_EQ(c.out_stem, "GAME");
    EXPECT_EQ(c.discovery, "reachable");
    EXPECT_TRUE(c.strict);
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.widescreen_offer);
    // The flags are joined with ||, so a failure here says that one of them is set but not which.
    EXPECT_FALSE(c.offer_vulkan || c.offer_ultrawide || c.adaptive_view || c.full_2d || c.has_disc_crc ||
                 c.has_required_leadout_lba || c.load_charge_batch);
    // These defaults apply when the key is absent. WidescreenValues shows that an explicit empty
    // list replaces them.
    EXPECT_EQ(c.cull_w_imms, (std::vector<uint32_t>{0x140, 0x141}));
    EXPECT_EQ(c.cull_h_imms, (std::vector<uint32_t>{0xE0, 0xF1}));
    EXPECT_EQ(c.aspect_cone.forward_offsets, (std::array<uint32_t, 3>{0, 2, 4}));
    EXPECT_EQ(c.bg2d.ring_cols, 64u);
    EXPECT_EQ(c.bg2d.layer_count, 3u);
    EXPECT_EQ(c.bg2d.layer_struct_stride, 84u);
    EXPECT_EQ(c.bg2d.packet_cap, 1000u);
    EXPECT_EQ(c.bg2d.layer_base, 0x800971F8u);
    EXPECT_EQ(c.bg2d.layer_stride_addr, 0x8008EC10u);
    EXPECT_TRUE(c.patches.empty() && c.discs.empty() && c.cull_bias.empty() && c.mod_immediate_sites.empty() &&
                c.draw_distance_clamps.empty() && c.aspect_cone_sites.empty());
}

TEST_F(Project, HeaderValuesComeFromTheExeWhenMissing) {
    // The arguments are entry point, load address, text size and stack word. Entry and load differ
    // by 0x40, so swapping the two would be noticed.
    kxtest::write_file(dir / "bin" / "GAME.EXE", cfgtest::make_psx_exe(0x80010040, 0x80010000, 0x800, 0));
    // ADDRS is left out, so all four values have to come from the header.
    GameConfig c = load(GAME_HEAD REC);
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010040u);
    EXPECT_EQ(c.text_size, 0x1000u);  // 0x800 rounded up to a page
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);  // header stack word 0

    // Replaces the executable at the same path; the next load must pick up the new header.
    kxtest::write_file(dir / "bin" / "GAME.EXE", cfgtest::make_psx_exe(0x80010000, 0x80010000, 0x1000, 0x801FFF00));
    c = load(GAME_HEAD REC);
    EXPECT_EQ(c.text_size, 0x1000u);  // already a whole page
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
    // The key sits between GAME_HEAD and REC so that it lands in [game]. The header still says
    // 0x1000, which makes the two sources distinguishable.
    c = load(GAME_HEAD "text_size = \"0x2000\"\n" REC);
    EXPECT_EQ(c.text_size, 0x2000u);  // the file's value wins
}

TEST_F(Project, ExeIsNotOpenedWhenAllFourValuesAreGiven) {
    const GameConfig c = load(BASE);  // bin/GAME.EXE does not exist
    EXPECT_EQ(c.text_size, 0x1000u);
    // Without the EXE the entry point falls back to the load address.
    const GameConfig d = load(GAME_HEAD "load_address = \"0x80020000\"\ntext_size = \"0x1000\"\n" REC);
    EXPECT_EQ(d.entry_pc, 0x80020000u);
    // The stack base has a default of its own, used when neither the file nor an executable
    // supplies one.
    EXPECT_EQ(d.stack_base, 0x801FFFF0u);
}

TEST_F(Project, GameValuesAndPaths) {
    // Covers the alternative key rom, a relative and an absolute disc path, and hashes written in
    // upper case.
    const GameConfig c = load(
        "[game]\nname = \"T\"\nrom = \"/abs/ROM.BIN\"\nplayers = -2\n" ADDRS
        "discs = [\"d1.cue\", \"/abs/d2.cue\"]\ndisc = \"ignored.cue\"\ndisc_serials = [\"SLUS-00001\"]\n"
        "disc_crc = \"0xDEADBEEF\"\ndisc_sha1 = \"ABCdef\"\nrequired_disc_sha256 = [\"" +
        std::string(64, 'A') + "\"]\n" REC);
    // The rom key fills the same field as exe, and an absolute path is kept as written.
    EXPECT_EQ(c.exe_path, "/abs/ROM.BIN");
    EXPECT_EQ(c.out_stem, "ROM");
    // A negative count is stored unchanged, not clamped or refused.
    EXPECT_EQ(c.players, -2);
    // With a discs list present, the single disc key adds nothing. Order is kept, and only the
    // relative entry gets the root in front.
    EXPECT_EQ(c.discs, (std::vector<std::string>{root + "/d1.cue", "/abs/d2.cue"}));
    EXPECT_EQ(c.disc_serials, (std::vector<std::string>{"SLUS-00001"}));
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    // Hex digests are stored in lower case, so code that compares them can expect one form.
    EXPECT_EQ(c.disc_sha1, "abcdef");
    EXPECT_EQ(c.required_disc_sha256, (std::vector<std::string>{std::string(64, 'a')}));
    EXPECT_TRUE(c.required_disc_fps.empty());
}

TEST_F(Project, OutputStemFromTheExecutableName) {
    // Pairs of executable name and expected stem. The .EXE and .bin endings are dropped, also when
    // written .Bin, while .01 is kept. A name that is nothing but .bin leaves an empty stem.
    const std::pair<const char*, const char*> stems[] = {
        {"bin/GAME.EXE", "GAME"}, {"PROG.01", "PROG.01"}, {"x.bin", "x"}, {".bin", ""}, {"abc", "abc"}, {"SL.Bin", "SL"}};
    for (const auto& [exe, stem] : stems) {
        const GameConfig c = load(std::string("[game]\nname = \"T\"\nexe = \"") + exe + "\"\n" ADDRS REC);
        EXPECT_EQ(c.out_stem, stem) << exe;
    }
    // An explicit out_stem is taken literally: its .EXE ending stays, unlike one derived from the
    // executable's name.
    EXPECT_EQ(load(BASE "out_stem = \"custom.EXE\"\n").out_stem, "custom.EXE");
}

TEST_F(Project, RecompilerValues) {
    // The bare keys must come before [[recompiler.patch]], otherwise TOML would make them part of
    // the patch entry.
    const GameConfig c = load(
        BASE "bios_thunks = \"t.toml\"\nout_dir = \"/out\"\nstrict = false\ndiscovery = \"reachable\"\n"
             "hot_funcs = [\"0x80010000\", \"0x80010000\"]\nload_charge_batch = true\nload_charge_batch_funcs = []\n"
             "mod_instruction_sites = [\"0x00010000\", \"0xA0010000\"]\n"
             "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0x1\"\nreplacement = \"0x2\"\nnote = \"n\"\n"
             "[video]\noffer_vulkan = true\n[data_shards]\nfuncs = [\"0x80030000\"]\n");
    EXPECT_EQ(c.bios_thunks_path, root + "/t.toml");
    EXPECT_EQ(c.out_dir, "/out");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.discovery, "reachable");
    EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);  // an empty list becomes a copy of hot_funcs
    // The same address is listed twice and both copies are kept.
    EXPECT_EQ(c.hot_funcs.size(), 2u);
    // Addresses are stored as written; the segment bits are not normalised to 0x80000000.
    EXPECT_EQ(c.mod_instruction_sites, (std::vector<uint32_t>{0x00010000, 0xA0010000}));
    // An ASSERT, because the next lines index the first element.
    ASSERT_EQ(c.patches.size(), 1u);
    EXPECT_EQ(c.patches[0].note, "n");
    EXPECT_EQ(c.patches[0].replacement, 2u);
    EXPECT_TRUE(c.offer_vulkan);
    EXPECT_EQ(c.data_shard_funcs, (std::vector<uint32_t>{0x80030000}));
    // A list with entries is used as given: the result is 2, not the 1 from hot_funcs.
    EXPECT_EQ(load(BASE "hot_funcs = [\"0x1\"]\nload_charge_batch = true\nload_charge_batch_funcs = [\"0x2\"]\n")
                  .load_charge_batch_funcs,
              (std::vector<uint32_t>{2}));
}

TEST_F(Project, NetplayAndVsyncValues) {
    std::string sites;
    // Builds sixteen quoted addresses four bytes apart, from 0x80010000 to 0x8001003C, with a
    // comma before all but the first.
    for (uint32_t i = 0; i < 16; i++) sites += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80010000u + 4 * i);
    const GameConfig c = load(
        BASE "[netplay]\ncontent_negotiation = true\nrequired_leadout_lba = 0\nrequired_disc_fp = \"AB\"\n"
             "local_viewport = \"Vertical_Split\"\nlocal_viewport_aspect = \"ADAPTIVE\"\nlocal_viewport_renderer = \"Projection\"\n"
             "local_viewport_width_sites = [" + sites + "]\n"
             "[load_accel.vsync_query]\nevent_horizon_sites = [\"0x80010000\"]\n");
    EXPECT_TRUE(c.content_negotiation);
    // Zero is a legitimate value here, so presence needs its own flag; the number alone could not
    // tell 0 from unset.
    EXPECT_TRUE(c.has_required_leadout_lba);
    EXPECT_EQ(c.required_leadout_lba, 0);
    EXPECT_EQ(c.netplay_required_disc_fp, "ab");
    // The three viewport words are accepted in mixed case and stored in lower case.
    EXPECT_EQ(c.local_viewport, "vertical_split");
    EXPECT_EQ(c.local_viewport_aspect, "adaptive");
    EXPECT_EQ(c.local_viewport_renderer, "projection");
    EXPECT_EQ(c.local_viewport_width.size(), 16u);
    EXPECT_TRUE(c.event_horizon_sites.empty());  // not read without the five routine addresses

    // Now the five routine addresses are present, so the same list key is read.
    const GameConfig v = load(BASE
        "[load_accel.vsync_query]\nfunc = \"0x1\"\ncounter_addr = \"0x2\"\ngpustat_ptr_addr = \"0x3\"\n"
        "timer1_ptr_addr = \"0x4\"\ntimer1_cache_addr = \"0x5\"\nevent_horizon_sites = [\"0x80010001\"]\nevent_horizon_any = true\n");
    EXPECT_EQ(v.vsync_query_timer1_cache_addr, 5u);
    // The odd address is stored as it is; loading applies no word alignment to this list.
    EXPECT_EQ(v.event_horizon_sites, (std::vector<uint32_t>{0x80010001}));
    EXPECT_TRUE(v.event_horizon_any);
}

TEST_F(Project, WidescreenValues) {
    // One file sets many widescreen tables at once. The first aspect_cone site gives just an
    // address and an instruction, so it shows inheritance; the second overrides the threshold,
    // x_reg and queue_guard.
    const GameConfig c = load(
        BASE "[widescreen]\nsprite_anchor_addr = \"0x800F0000\"\nauto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\n"
             "native_wide = false\noffer = false\nnw_textured_edge_scale = 400\n"
             "nw_left_hud_packet_lo = \"0x100\"\nnw_left_hud_packet_hi = \"0x101\"\n"
             "[widescreen.cull]\nbias_sites = [\"0x80020000\", \"0x80020000\"]\nbgez_sites = [\"0x3\"]\n"
             "screen_w_imms = []\nscreen_h_imms = [\"0x100\"]\nclip_edge_width = 1024\nguard_pixels = 256\n"
             "[[widescreen.cull.keep]]\naddress = \"0x80020001\"\nexpected = \"{{slti $2,$4,16}}\"\nresult = 1\n"
             "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F0000\"\nobject_type_offset = 4\nobject_reg = 4\n"
             "x_reg = 5\nz_reg = 6\ny_reg = 7\nforward_offsets = [4, 0, 2]\nqueue_reserve = \"x\"\n"
             "queue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\nqueue_capacities = [8, 32767, 8]\n"
             "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n"
             "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\nexpected = \"{{slti $2,$4,768}}\"\n"
             "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020004\"\nexpected = \"{{slt $2,$4,$5}}\"\n"
             "cosine_threshold = 1023\nx_reg = 9\nqueue_guard = false\n"
             "[widescreen.bg2d]\nring_cols = 2147483648\ninit_func = \"0x80040000\"\nlayer_base = \"0x80100000\"\n"
             "[widescreen.backdrop]\nx_sites = [\"0x3\", \"0x3\"]\n[widescreen.dome]\ncall_sites = [\"0x80050000\"]\n");
    EXPECT_EQ(c.auto_ui_anchor, 1);
    EXPECT_EQ(c.auto_ui_size, 1);
    EXPECT_FALSE(c.native_wide);
    EXPECT_FALSE(c.widescreen_offer);
    EXPECT_EQ(c.nw_textured_edge_scale, 400u);
    EXPECT_EQ(c.cull_bias.size(), 2u);  // duplicates kept
    EXPECT_EQ(c.cull_bgez, (std::vector<uint32_t>{3}));
    // An explicit empty list clears the default of 0x140 and 0x141 instead of falling back to it.
    EXPECT_TRUE(c.cull_w_imms.empty());
    EXPECT_EQ(c.cull_h_imms, (std::vector<uint32_t>{0x100}));
    EXPECT_EQ(c.cull_clip_edge_width, 1024u);
    EXPECT_EQ(c.cull_guard_pixels, 256u);
    ASSERT_EQ(c.cull_keep.size(), 1u);
    // The order of the file is kept; the offsets are not sorted.
    EXPECT_EQ(c.aspect_cone.forward_offsets, (std::array<uint32_t, 3>{4, 0, 2}));
    EXPECT_EQ(c.aspect_cone.queue_reserve, 0u);  // a value of another type gives 0
    ASSERT_EQ(c.aspect_cone_sites.size(), 2u);
    // No cosine_threshold is given for this site, so it is taken from the immediate of its
    // instruction, "slti $2,$4,768".
    EXPECT_EQ(c.aspect_cone_sites[0].cosine_threshold, 768u);
    EXPECT_EQ(c.aspect_cone_sites[0].x_reg, 5u);  // inherited from the table
    EXPECT_TRUE(c.aspect_cone_sites[0].queue_guard);
    // The slt form compares two registers and holds no immediate, so this site states its
    // threshold itself.
    EXPECT_EQ(c.aspect_cone_sites[1].cosine_threshold, 1023u);
    EXPECT_EQ(c.aspect_cone_sites[1].x_reg, 9u);
    EXPECT_FALSE(c.aspect_cone_sites[1].queue_guard);
    // 2147483648 is 2^31, one more than a signed 32-bit integer holds, so the value must pass
    // through without being narrowed to one.
    EXPECT_EQ(c.bg2d.ring_cols, 2147483648u);
    EXPECT_EQ(c.bg2d.init_func, 0x80040000u);
    EXPECT_EQ(c.bg2d.layer_base, 0x80100000u);
    // Setting some keys of [widescreen.bg2d] leaves the others at their defaults.
    EXPECT_EQ(c.bg2d.ring_base, 0x800A21B8u);
    EXPECT_EQ(c.backdrop_x.size(), 2u);
    EXPECT_EQ(c.dome_call_sites, (std::vector<uint32_t>{0x80050000}));
}

TEST_F(Project, ClampAndModImmediateValues) {
    const GameConfig c = load(
        BASE "[[draw_distance.clamp]]\naddress = \"0x80020000\"\nexpected = \"{{addu $2,$4,$5}}\"\nreg = 5\nmax = -2147483648\n"
             "[[mod_immediate.sites]]\naddress = \"0x80020000\"\nexpected = \"{{sw $2,0($4)}}\"\ngroup = 63\nvalues = [-32768, 65535, 1]\n");
    ASSERT_EQ(c.draw_distance_clamps.size(), 1u);
    // The lowest signed 32-bit value is accepted, so the lower end of the range is inclusive.
    EXPECT_EQ(c.draw_distance_clamps[0].max, INT32_MIN);
    ASSERT_EQ(c.mod_immediate_sites.size(), 1u);
    // Values may be written as signed or unsigned 16-bit numbers and are stored as bit patterns:
    // -32768 + 65536 = 32768, which is 0x8000, and 65535 is 0xFFFF.
    EXPECT_EQ(c.mod_immediate_sites[0].values, (std::vector<uint16_t>{0x8000, 0xFFFF, 1}));
    EXPECT_EQ(c.mod_immediate_sites[0].group, 63);
}

}  // namespace

// The macros stay in this file: a suite's files are compiled as one unit.
#undef GAME_HEAD
#undef ADDRS
#undef REC
#undef BASE

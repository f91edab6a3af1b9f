// [localization], [runtime], [timing], [launcher], [audio] and [controller]
// of game.toml: defaults, accepted values and the exact refusal texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/runtime/runtime_options.h"
#include "tests/config/runtime_test_util.h"

using kxtest::load_runtime;
using kxtest::runtime_failure;

namespace {

// Checks how the sections of game.toml become a GameRuntimeOptions record. Accepted input goes
// through load_runtime and is compared field by field; refused input goes through runtime_failure,
// which gives the failure as text, and the larger sets are tables run by expect_failures. In those
// texts "<toml type>" and "<toml missing>" take the place of the TOML library's own errors. The
// has_ fields tell a key that was given from one left at its default.
struct FailCase {
    const char* toml;
    const char* message;
};

// The trace names the TOML at fault, and EXPECT lets the loop go on, so one run reports every row
// that differs.
void expect_failures(const FailCase* cases, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].toml);
        EXPECT_EQ(runtime_failure(cases[i].toml), cases[i].message);
    }
}

}  // namespace

TEST(RuntimeOptions, EmptyFileGivesEveryDefault)
{
    // The file has a table, but none of the sections read here, so the values below are what a
    // project gets without asking for anything.
    const GameRuntimeOptions o = load_runtime("[game]\nname = 'x'\n");
    EXPECT_FALSE(o.has_debug_port);
    EXPECT_EQ(o.language, "en");
    EXPECT_TRUE(o.languages.empty());
    EXPECT_TRUE(o.openbios);
    EXPECT_TRUE(o.bios_hle);
    EXPECT_TRUE(o.hle_scheduler);
    EXPECT_FALSE(o.has_wimble_timing);
    EXPECT_EQ(o.wimble_timing_mode, "stock");
    EXPECT_EQ(o.guest_cycle_scale, 1u);
    EXPECT_EQ(o.buffer_ms, 180u);
    EXPECT_EQ(o.p1_mode, kPadModeAnalog);
    EXPECT_EQ(o.p2_mode, kPadModeAnalog);
    EXPECT_EQ(o.multitap_port, 1);
    EXPECT_TRUE(o.multitap);
    EXPECT_TRUE(o.multitap_analog);
    EXPECT_TRUE(o.select_shortcuts);
    EXPECT_TRUE(o.warm_cd_routes.empty());
    EXPECT_TRUE(o.cycle_scale_gates.empty());
}

TEST(RuntimeOptions, LoadResetsARecordThatWasUsedBefore)
{
    // The record starts with values that are not defaults. A loader that only filled in the keys
    // it finds would leave 31 in place and keep the stale language.
    GameRuntimeOptions o;
    o.buffer_ms = 31;
    o.languages.push_back({"xx", "yy"});
    load_runtime_video_audio_controller_sections(o, kxtest::toml_from(""), "/p");
    EXPECT_EQ(o.buffer_ms, 180u);
    EXPECT_TRUE(o.languages.empty());
}

TEST(RuntimeOptions, RootOrSectionThatIsNotATableRaisesTheLibraryError)
{
    GameRuntimeOptions o;
    // Called directly because parsed TOML text has a table as its root, so this case cannot be
    // written as a file.
    EXPECT_THROW(load_runtime_video_audio_controller_sections(o, toml::value(3), "/p"), toml::type_error);
    EXPECT_EQ(runtime_failure("runtime = 1\n"), "<toml type>");
    EXPECT_EQ(runtime_failure("launcher = 'x'\n"), "<toml type>");
    EXPECT_EQ(runtime_failure("wimble_timing = 2\n"), "<toml type>");
}

TEST(RuntimeOptions, LanguagePrecedenceAndLanguageList)
{
    // The [runtime] language wins over the one in [localization]; within [localization], as the
    // next line shows, default wins over language.
    EXPECT_EQ(load_runtime("[localization]\nlanguage='de'\n[runtime]\nlanguage='fr'\n").language, "fr");
    EXPECT_EQ(load_runtime("[localization]\nlanguage='de'\ndefault='it'\n").language, "it");

    const auto o = load_runtime(R"([localization]
languages = [ { code = "ja" }, { code = "" , label = "none" }, { label = "no code" },
              { code = "en", label = "English" } ]
)");
    // Two of the four entries remain: an empty code and a missing code are both skipped without an
    // error. An entry without a label uses its code as the label.
    ASSERT_EQ(o.languages.size(), 2u);
    EXPECT_EQ(o.languages[0].code, "ja");
    EXPECT_EQ(o.languages[0].label, "ja");
    EXPECT_EQ(o.languages[1].code, "en");
    EXPECT_EQ(o.languages[1].label, "English");

    // A languages value that is not an array is ignored; elements must be tables.
    EXPECT_TRUE(load_runtime("[localization]\nlanguages = 'en'\n").languages.empty());
    EXPECT_EQ(runtime_failure("[localization]\nlanguages = [1]\n"), "<toml type>");
}

TEST(RuntimeOptions, RuntimeSectionValues)
{
    // 65535 and 4096 are the highest accepted values of their keys; RuntimeRefusals tries the next
    // number up for both.
    const auto o = load_runtime(R"([runtime]
debug_port = 65535
window_title = "Title"
controller = "DualShock"
disc_speed = "8x"
instant_max_per_frame = 4096
fast_boot = true
openbios = false
turbo_loads = false
offer_turbo_loads = true
idle_skip = true
idle_skip_store_counter_sites = ["0x80010000", "8001ABCD"]
overlay_autocompile_cmd = ""
overlay_autocompile_cmd_tcc = "tcc -shared"
overlay_backend = "whatever"
overlay_native_block = ["80020000"]
overlay_capture_persist_dir = "a/..b"
)");
    EXPECT_TRUE(o.has_debug_port);
    EXPECT_EQ(o.debug_port, 65535);
    EXPECT_TRUE(o.has_window_title);
    EXPECT_EQ(o.window_title, "Title");
    EXPECT_TRUE(o.has_controller);
    // The word is stored in lower case, so DualShock and dualshock are the same setting.
    EXPECT_EQ(o.controller, "dualshock");
    EXPECT_EQ(o.disc_speed, "8x");
    EXPECT_EQ(o.instant_max_per_frame, 4096u);
    EXPECT_TRUE(o.fast_boot);
    EXPECT_FALSE(o.openbios);
    // The flag is set although the value is false, so an explicit "off" can be told from a missing
    // key.
    EXPECT_TRUE(o.has_turbo_loads);
    EXPECT_FALSE(o.turbo_loads);
    EXPECT_TRUE(o.has_offer_turbo_loads && o.offer_turbo_loads);
    EXPECT_TRUE(o.idle_skip);
    // The addresses are hex strings, with or without the 0x prefix.
    EXPECT_EQ(o.idle_skip_store_counter_sites, (std::vector<uint32_t>{0x80010000u, 0x8001ABCDu}));
    // An empty command counts as not given, unlike the false of turbo_loads above.
    EXPECT_FALSE(o.has_overlay_autocompile_cmd);
    EXPECT_TRUE(o.has_overlay_autocompile_cmd_tcc);
    // The backend word is stored as written; loading does not check it against a list.
    EXPECT_EQ(o.overlay_backend, "whatever");
    EXPECT_EQ(o.overlay_native_block, (std::vector<uint32_t>{0x80020000u}));
    // A folder name that merely begins with two dots is allowed; only a path part that is exactly
    // ".." is refused, as in 'a/../b' below.
    EXPECT_EQ(o.overlay_capture_persist_dir, "a/..b");
}

TEST(RuntimeOptions, MemcardDirIsResolvedAgainstTheProjectRoot)
{
    // A relative folder is joined to the project root, while an absolute one replaces it.
    EXPECT_EQ(load_runtime("[runtime]\nmemcard_dir = 'cards'\n", "/proj").memcard_dir,
              std::filesystem::path("/proj/cards"));
    EXPECT_EQ(load_runtime("[runtime]\nmemcard_dir = '/abs/cards'\n", "/proj").memcard_dir,
              std::filesystem::path("/abs/cards"));
    // A relative project root ends up absolute against the working directory.
    const auto rel = load_runtime("[runtime]\nmemcard_dir = 'cards'\n", "proj").memcard_dir;
    EXPECT_EQ(rel, std::filesystem::current_path() / "proj" / "cards");
    // An empty value gives the root itself, with no trailing slash: /proj/ would not compare equal
    // to /proj.
    EXPECT_EQ(load_runtime("[runtime]\nmemcard_dir = ''\n", "/proj").memcard_dir, std::filesystem::path("/proj"));
}

TEST(RuntimeOptions, OverlayRegionFloor)
{
    // The floor may be a hex string or a TOML integer, and both forms go through the same range
    // check.
    EXPECT_EQ(load_runtime("[runtime]\noverlay_region_floor = '0x80010000'\n").overlay_region_floor, 0x80010000u);
    const auto o = load_runtime("[runtime]\noverlay_region_floor = 0x7FFFFF\n");
    EXPECT_TRUE(o.has_overlay_region_floor);
    // 0x7FFFFF is the highest physical address accepted; 0x800000 is refused in the next test.
    EXPECT_EQ(o.overlay_region_floor, 0x7FFFFFu);
    // The range applies to the address without its segment prefix: 0xA0010000 is physical 0x10000,
    // the lowest allowed. The prefix is kept in the stored value.
    EXPECT_EQ(load_runtime("[runtime]\noverlay_region_floor = 'A0010000'\n").overlay_region_floor, 0xA0010000u);
}

TEST(RuntimeOptions, RuntimeRefusals)
{
    // The rows sit just outside the limits. A refused floor is shown as eight hex digits when it
    // fits in 32 bits and in decimal otherwise, so 0x800000 prints as 0x00800000 but 4294967296
    // and -1 print as they are. The persist folder is checked by its text, with drive letters and
    // backslashes treated as path syntax, so 'C:/x' counts as absolute and 'a\..' as a parent
    // step. Its NUL byte is made by the TOML escape when the file is parsed, since a C string
    // could not carry it.
    static const FailCase cases[] = {
        {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ndebug_port = '4370'\n", "<toml type>"},
        {"[runtime]\ncontroller = 'Analog'\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\ninstant_max_per_frame = 4097\n", "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime]\noverlay_region_floor = 0x800000\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
         "allowed): 0x00800000"},
        {"[runtime]\noverlay_region_floor = 0xFFFF\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
         "allowed): 0x0000FFFF"},
        {"[runtime]\noverlay_region_floor = 4294967296\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
         "allowed): 4294967296"},
        {"[runtime]\noverlay_region_floor = -1\n",
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
         "allowed): -1"},
        {"[runtime]\noverlay_region_floor = 1.5\n", "<toml type>"},
        {"[runtime]\noverlay_region_floor = 'zz'\n",
         "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (stoull)"},
        {"[runtime]\noverlay_capture_persist_dir = 'C:/x'\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '/x'\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = '\\x'\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = 'a/../b'\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = 'a\\..'\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\nidle_skip_store_counter_sites = ['zz']\n",
         "config field 'runtime.idle_skip_store_counter_sites': expected hex string, got 'zz' (stoull)"},
        {"[runtime]\noverlay_native_block = [1]\n", "<toml type>"},
        // The first bad key in reading order is the one reported, and the
        // sections are read in their fixed order, not the file's.
        {"[runtime]\ninstant_max_per_frame = 0\ndebug_port = 70000\n",
         "[runtime] debug_port out of range (0..65535): 70000"},
        {"[controller]\nmultitap_port = 5\n[audio]\nbuffer_ms = 1\n[runtime]\ndebug_port = -1\n",
         "[runtime] debug_port out of range (0..65535): -1"},
        {"[controller]\nmultitap_port = 5\n[audio]\nbuffer_ms = 1\n", "[audio] buffer_ms out of range (30..500): 1"},
    };
    // The size is taken from the array itself, so a row added to the table is run without any
    // other change.
    expect_failures(cases, std::size(cases));
}

TEST(RuntimeOptions, TimingAndGates)
{
    // 64 is the upper limit of the scale; 0, 65 and -1 are refused further down.
    EXPECT_EQ(load_runtime("[timing]\nguest_cycle_scale = 64\n").guest_cycle_scale, 64u);
    // A single gate may be a plain table instead of an array. Without size and mask it compares
    // four bytes with all bits in use.
    const auto one = load_runtime("[timing.guest_cycle_scale_gate]\naddr = 0x80010000\nvalue = 1\n");
    ASSERT_EQ(one.cycle_scale_gates.size(), 1u);
    EXPECT_EQ(one.cycle_scale_gates[0].addr, 0x80010000u);
    EXPECT_EQ(one.cycle_scale_gates[0].size, 4u);
    EXPECT_EQ(one.cycle_scale_gates[0].mask, 0xFFFFFFFFu);
    EXPECT_EQ(one.cycle_scale_gates[0].value, 1u);

    // Alignment depends on the size: 0x00200002 is fine for two bytes but refused for four in the
    // next test, and the odd address 0xA01FFFFF is fine for one byte.
    const auto two = load_runtime(R"([timing]
guest_cycle_scale_gated = true
guest_cycle_scale_batch = true
guest_cycle_scale_gate = [ { addr = 0x00200002, size = 2, value = 7, mask = 0xFF },
                           { addr = 0xA01FFFFF, size = 1, value = 0 } ]
)");
    EXPECT_TRUE(two.guest_cycle_scale_gated && two.guest_cycle_scale_batch);
    ASSERT_EQ(two.cycle_scale_gates.size(), 2u);
    EXPECT_EQ(two.cycle_scale_gates[0].mask, 0xFFu);
    EXPECT_EQ(two.cycle_scale_gates[1].size, 1u);

    // Eight is the limit. The gates are identical, which is allowed, and the trailing comma is
    // valid in a TOML array.
    std::string eight = "[timing]\nguest_cycle_scale_gate = [";
    for (int i = 0; i < 8; ++i)
        eight += "{addr = 0, value = 0},";
    EXPECT_EQ(load_runtime(eight + "]\n").cycle_scale_gates.size(), 8u);
    // A ninth fails before any is read, even though every one is broken.
    std::string nine = "[timing]\nguest_cycle_scale_gate = [";
    // These gates lack a value and have an unaligned address, so getting the message about the
    // number shows that the count is checked first.
    for (int i = 0; i < 9; ++i)
        nine += "{addr = 3},";
    EXPECT_EQ(runtime_failure(nine + "]\n"), "[timing] guest_cycle_scale_gate: at most 8 predicates");
    EXPECT_TRUE(load_runtime("[timing]\nguest_cycle_scale_gate = []\n").cycle_scale_gates.empty());
}

TEST(RuntimeOptions, TimingAudioControllerRefusals)
{
    // One message covers a bad address, a bad alignment and a bad size, so four rows below share
    // it.
    const char* gate_msg =
        "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4";
    // The gate rows are an address unaligned for the default size of 4, one past the RAM range, a
    // size of 3, and an address outside main RAM. 'HYBRID' is reported in lower case because mode
    // words are folded before the check, whereas 'Rewind' is refused for its capital letter:
    // shortcut names must match exactly. That row supplies a button, so that the name is what
    // fails and not the missing button of the last row.
    const FailCase cases[] = {
        {"[timing]\nguest_cycle_scale = 0\n", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = 65\n", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing]\nguest_cycle_scale = -1\n", "[timing] guest_cycle_scale must be 1..64"},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x00200002\nvalue = 0\n", gate_msg},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x00800000\nvalue = 0\n", gate_msg},
        {"[timing.guest_cycle_scale_gate]\naddr = 0\nsize = 3\nvalue = 0\n", gate_msg},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x1F800000\nsize = 1\nvalue = 0\n", gate_msg},
        {"[timing.guest_cycle_scale_gate]\naddr = 0\n", "<toml missing>"},
        {"[timing.guest_cycle_scale_gate]\naddr = 0\nvalue = 0\nmask = -1\n",
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
        {"[timing.guest_cycle_scale_gate]\naddr = 0x100000000\nvalue = 0\n",
         "[timing] guest_cycle_scale_gate: addr must be 0..0xFFFFFFFF"},
        {"[timing]\nguest_cycle_scale_gate = 5\n", "<toml type>"},
        {"[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
        {"[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"},
        {"[launcher]\nquick_controls = 1\n", "<toml type>"},
        {"[controller]\np1_mode = 'HYBRID'\n",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
         "game.toml value. Use \"analog\" or \"digital\" here."},
        {"[controller]\nmultitap_port = 0\n", "[controller] multitap_port must be 1 or 2, got 0"},
        {"[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nanti_deadzone = -4\n", "[controller] anti_deadzone out of range (0..32767): -4"},
        {"[controller]\ndirect_shortcut = 'Rewind'\ndirect_shortcut_button = 'a'\n",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
         "got 'Rewind'"},
        {"[controller]\ndirect_shortcut = 'rewind'\n", "[controller] direct_shortcut needs direct_shortcut_button"},
    };
    expect_failures(cases, std::size(cases));
}

TEST(RuntimeOptions, AudioLauncherController)
{
    const auto a = load_runtime("[audio]\nbuffer_ms = 30\nspu_hq = true\n[launcher]\nquick_controls = true\n");
    // 30 and, below, 500 are the two ends of the accepted range; 29 and 501 are refused above.
    EXPECT_EQ(a.buffer_ms, 30u);
    EXPECT_TRUE(a.spu_hq);
    EXPECT_TRUE(a.quick_controls);
    EXPECT_EQ(load_runtime("[audio]\nbuffer_ms = 500\n").buffer_ms, 500u);

    // default_analog = false makes both pads digital, and p1_mode then overrides it for the first
    // pad only, which is why the two modes differ below.
    const auto c = load_runtime(R"([controller]
default_analog = false
p1_mode = "analog"
p1_device = ""
p2_device = "pad-2"
lock_mode = true
multitap_port = 2
multitap = false
anti_deadzone = 0
direct_shortcut = "fast_forward_toggle"
direct_shortcut_button = "back"
select_shortcuts = false
)");
    EXPECT_TRUE(c.has_pad_modes);
    EXPECT_EQ(c.p1_mode, kPadModeAnalog);
    EXPECT_EQ(c.p2_mode, kPadModeDigital);
    // An empty device name counts as not given, so the flag stays clear and the name stays empty.
    EXPECT_FALSE(c.has_p1_device);
    EXPECT_EQ(c.p1_device, "");
    EXPECT_TRUE(c.has_p2_device);
    EXPECT_EQ(c.p2_device, "pad-2");
    EXPECT_TRUE(c.lock_mode);
    EXPECT_TRUE(c.has_multitap_port);
    EXPECT_EQ(c.multitap_port, 2);
    EXPECT_TRUE(c.has_multitap);
    EXPECT_FALSE(c.multitap);
    // A given 0 still sets the flag, so it can be told from a missing key.
    EXPECT_TRUE(c.has_anti_deadzone);
    EXPECT_EQ(c.direct_shortcut, "fast_forward_toggle");
    EXPECT_EQ(c.direct_shortcut_button, "back");
    EXPECT_FALSE(c.select_shortcuts);

    const auto words = load_runtime("[controller]\np2_mode = 'Digital'\np1_mode = 'dualshock'\n");
    // Case does not matter in mode words, unlike in shortcut names.
    EXPECT_EQ(words.p2_mode, kPadModeDigital);
    EXPECT_EQ(words.p1_mode, kPadModeAnalog);  // unknown words fall back to analog
    // A button without a shortcut is not read at all.
    EXPECT_EQ(load_runtime("[controller]\ndirect_shortcut_button = 3\n").direct_shortcut_button, "");
    // Any mode key sets the flag, whatever its value.
    EXPECT_TRUE(load_runtime("[controller]\np2_analog = true\n").has_pad_modes);
}

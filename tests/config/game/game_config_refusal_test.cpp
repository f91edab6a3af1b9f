// The game.toml rule corpus: one small file per rule, each with the exact
// first message the reader must raise (or none when the file must load).
// Instruction words come from the cross assembler; Python's tomllib confirms
// each fixture holds what its label says.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <toml.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "config/config_test_helpers.h"
#include "config/game/game_config.h"

namespace {

// The seven lines of a complete [game] table. With the load address and text size given, the file
// loads although no test creates bin/GAME.EXE; the cases that leave one of them out fail for want
// of an EXE header. A TOML key joins the table header last opened, so a key placed between GAME
// and REC still belongs to [game]: the disc_crc and required_disc cases are written that way.
#define GAME                                                                                   \
    "[game]\nname = \"T\"\nexe = \"bin/GAME.EXE\"\nload_address = \"0x80010000\"\n"           \
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
// The smallest [recompiler] table. It comes after GAME so that keys written straight after it,
// such as discovery or mod_instruction_sites, land in [recompiler]. The seeds key could be left
// out, as one case shows, but not the table.
#define REC "[recompiler]\nseeds = \"seeds.txt\"\n"
// Nine lines of text, seven from GAME and two from REC. LibraryErrorsAreSaidWithTheFileLineAndKey
// expects line numbers counted from this, so a line added to either macro moves them. It has to
// stay a string literal, because many cases join it to others just by writing them side by side.
#define BASE GAME REC
// Opens the table for plain cull keys such as guard_pixels. TOML allows a table header once in a
// file, so a case uses CULL once and lists its keys after it.
#define CULL "[widescreen.cull]\n"
// Leaves the aspect_cone table open: forward_offsets, hysteresis_pixels or queue_reserve go after
// it and before CONE_SITE, which opens an entry of its own. Its own values are all within the
// reader's limits. A key may not be given twice, so a case that breaks one of them, such as z_reg
// = 32, writes the whole header out instead of using the macro.
#define CONE_HEAD                                                                               \
    "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F0000\"\nobject_type_offset = 4\n"   \
    "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"
// Continues the table CONE_HEAD opened, so it must come before CONE_SITE. Its values pass the
// queue checks: even addresses, capacities within 1 to 32767, and masks 1, 2 and 4 that share no
// bit. The overlap cases change the last mask: 3 collides with both others, 5 only with the first
// (5 & 1 is 1, 5 & 2 is 0), which a check of neighbouring masks alone would miss.
#define CONE_QUEUES                                                                             \
    "queue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\n"                   \
    "queue_capacities = [8, 8, 8]\nqueue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n"
// An SLTI site needs no cosine_threshold, since its immediate serves as one: 768 lies in 1 to
// 1023, while the case with -768 is refused. Keys written after this macro belong to the site,
// which is how x_reg = 32 reaches the site's own check and not the table's.
#define CONE_SITE "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\nexpected = \"{{slti $2,$4,768}}\"\n"
// The arguments must be string literals, because they are joined to the other pieces by adjacency.
// The word may be an instruction in double braces, which SetUp turns into hex before the file is
// written. Each use opens a new array entry, so two uses in a row make two sites, as in the alias
// case.
#define MASKED(addr, word, mask) \
    "[[widescreen.cull.masked_reject]]\naddress = \"" addr "\"\nexpected = \"" word "\"\nreject_mask = \"" mask "\"\n"
// reg and max are pasted without quotes and so come out as TOML integers. They can hold values
// that do not fit the field, such as 2147483648 for max, one more than a signed 32-bit number can
// be.
#define CLAMP(addr, word, reg, max) \
    "[[draw_distance.clamp]]\naddress = \"" addr "\"\nexpected = \"" word "\"\nreg = " reg "\nmax = " max "\n"
// values is a whole TOML array. In "[65535, 65536]" the first value passes and the second is the
// one named in the message, and likewise for "[-32768, -32769]". The accepted range thus runs from
// -32768 to 65535, the signed and the unsigned reading of 16 bits together.
#define MODIMM(addr, word, group, values) \
    "[[mod_immediate.sites]]\naddress = \"" addr "\"\nexpected = \"" word "\"\ngroup = " group "\nvalues = " values "\n"
// The words are fixed because the patch cases vary only the id and the address. Two uses with one
// id and different addresses raise the id message; ids p1 and p2 at 0x80010000 and 0x00010000
// raise the address message, as both are one physical word.
#define PATCH(id, addr) \
    "[[recompiler.patch]]\nid = \"" id "\"\naddress = \"" addr "\"\nexpected = \"0x24020001\"\nreplacement = \"0x24020002\"\n"

// One file and what must come of it. SetUp expands text and message; then one test loads the file
// with load_game_config and compares the message, and the other has Python evaluate check on the
// same text. The message is judged against the reader, the check against the fixture itself.
struct Case {
    // Names the row when either test fails. pyquote copies it into the Python script, so it has to
    // stay on one line.
    std::string label;
    std::string text;
    std::string message;  // "" = loads; a trailing '*' = message prefix
    // Empty means that it is enough for tomllib to parse the file. An expression that raises, for
    // instance because a key is missing, counts as false.
    std::string check;    // Python expression over the parsed document `d`
};

// regs, addrs and words are the insides of TOML arrays, so the strings in addrs and words carry
// their own quotes, while caddr and cword get theirs here. Nothing compares the length of the
// lists with kind, which lets a case pair "tri" with four registers.
std::string sxy(const std::string& kind, const std::string& regs, const std::string& addrs, const std::string& words,
                const std::string& caddr, const std::string& cword) {
    return "[[widescreen.cull.sxy]]\nkind = \"" + kind + "\"\nvertex_regs = [" + regs + "]\nfold_addresses = [" +
           addrs + "]\nfold_expected = [" + words + "]\nconsumer_address = \"" + caddr +
           "\"\nconsumer_expected = \"" + cword + "\"\n";
}

// Four consecutive instruction words, from which the distances in the sxy cases are counted. With
// the last AND at 0x8003000C, a consumer at 0x80030014 is two instructions on and accepted; one at
// 0x80030020 is 20 bytes, five instructions, on and past the limit of four.
const std::string kQuadAddrs = "\"0x80030000\", \"0x80030004\", \"0x80030008\", \"0x8003000C\"";
// The fold the quad cases start from: the first AND combines vertex register 8 with the mask
// register 12 into $2, and the next three bring in 9, 10 and 11 through $2. One changed register
// breaks one rule: with $12 in place of $2 as the second word's source, it combines with the mask
// and not with the fold register.
const std::string kQuadWords =
    "\"{{and $2,$8,$12}}\", \"{{and $2,$9,$2}}\", \"{{and $2,$10,$2}}\", \"{{and $2,$11,$2}}\"";
// Tests the fold register $2 against $zero. The target .+8 is relative, so the assembled word does
// not depend on the address a case claims for it.
const std::string kBne = "{{bne $2,$zero,.+8}}";
// A good quad whose parts can be replaced from the left, so a case spells out no more than it
// needs up to the part it breaks. With "7, 9, 10, 11" the first AND reads 8 and not 7. With "8, 9,
// 10, 12" the mask register 12 is a vertex too, and the check of the first AND reports that before
// the fourth AND, which reads 11, is looked at.
std::string quad(const std::string& regs = "8, 9, 10, 11", const std::string& addrs = kQuadAddrs,
                 const std::string& words = kQuadWords, const std::string& caddr = "0x80030014",
                 const std::string& cword = kBne) {
    return sxy("quad", regs, addrs, words, caddr, cword);
}

// Calls entry with 0 to n - 1 and joins the results. entry must derive a different address from
// each number, or the records would be duplicates of one site and the cap would not be what is
// tested.
std::string repeated(int n, const std::function<std::string(int)>& entry) {
    std::string s;
    for (int i = 0; i < n; i++) s += entry(i);
    return s;
}

// Since only the first message counts, a row with two faults also fixes which check runs first: an
// empty patch id is named before the unaligned address, a keep word that is ADDIU before result =
// 2, and the operand "RS" before half_extent = 0. The rows under "Order of sections" do the same
// for whole tables. Moving a check in the reader can therefore fail a row though each rule still
// holds.
std::vector<Case> cases() {
    // Many rows sit right at a limit: 0x807FFFFC is the last word of main RAM accepted and
    // 0x80800000 the first refused, and the edge scale fails at 99 and 401, just outside 100 to
    // 400. Alias rows give one physical address in two forms: 0x80020000, 0xA0020000 and
    // 0x00020000 differ only in the top three bits, so the second record is refused. Mod
    // immediates differ here: two may share an address if their words differ.
    std::vector<Case> c = {
        // [game]
        {"minimal file loads", BASE, "", "d['game']['name'] == 'T'"},
        {"no game table", REC, "{path}: missing [game] (or [program]) block", "'game' not in d and 'program' not in d"},
        {"program table in place of game",
         "[program]\nname = \"P\"\nexe = \"P.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
         "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n" REC,
         "", "'program' in d"},
        // Without exe or rom the game is its disc's boot executable.
        {"neither exe nor rom loads", "[game]\nname = \"T\"\n" REC, "",
         "'exe' not in d['game'] and 'rom' not in d['game']"},
        {"no load address and no EXE", "[game]\nname = \"T\"\nexe = \"none.exe\"\ntext_size = \"0x1000\"\n" REC,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header", ""},
        {"text size missing with load address given",
         "[game]\nname = \"T\"\nexe = \"none.exe\"\nload_address = \"0x80010000\"\n" REC,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header", ""},
        {"bad hex value names its field", GAME "disc_crc = \"zz\"\n" REC,
         "config field 'game.disc_crc': expected hex string, got 'zz' (stoull)", "d['game']['disc_crc'] == 'zz'"},
        {"empty sha256 list", GAME "required_disc_sha256 = []\n" REC, "game.required_disc_sha256 must not be empty",
         "d['game']['required_disc_sha256'] == []"},
        {"63-digit fingerprint", GAME "required_disc_fps = [\"" + std::string(63, 'a') + "\"]\n" REC,
         "game.required_disc_fps requires 64 hexadecimal characters per hash",
         "len(d['game']['required_disc_fps'][0]) == 63"},
        {"non-hex fingerprint", GAME "required_disc_sha256 = [\"" + std::string(64, 'g') + "\"]\n" REC,
         "game.required_disc_sha256 requires 64 hexadecimal characters per hash", ""},
        {"syntax error", "[game\nname = 1\n", "TOML syntax error in {path}: *", ""},

        // [netplay]
        {"local viewport word", BASE "[netplay]\nlocal_viewport = \"Horizontal\"\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'", ""},
        {"local viewport aspect 4:3", BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'", ""},
        {"aspect without viewport", BASE "[netplay]\nlocal_viewport_aspect = \"ADAPTIVE\"\n",
         "[netplay] local_viewport_aspect requires local_viewport", ""},
        {"empty renderer", BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"\"\n",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''", ""},
        {"renderer without viewport", BASE "[netplay]\nlocal_viewport_renderer = \"Projection\"\n",
         "[netplay] local_viewport_renderer requires local_viewport", ""},
        {"width sites without renderer",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_width_sites = [\"0x80010000\"]\n",
         "[netplay] local_viewport_width_sites requires projection renderer", ""},
        {"width sites with native_wide",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"native_wide\"\n"
              "local_viewport_width_sites = [\"0x80010000\"]\n",
         "[netplay] local_viewport_width_sites requires projection renderer", ""},
        {"width site beyond main RAM",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
              "local_viewport_width_sites = [\"0x807FFFFC\", \"0x80800000\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses", ""},
        {"width site unaligned",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
              "local_viewport_width_sites = [\"0x80010002\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses", ""},
        {"width site alias",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
              "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]\n",
         "[netplay] duplicate local_viewport_width_sites address", ""},
        {"state values empty",
         BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"0x800F0000\"\n"
              "local_viewport_state_values = []\n",
         "[netplay] local_viewport_state_values must not be empty", "d['netplay']['local_viewport_state_values'] == []"},
        {"state values alone", BASE "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_state_values = []\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together", ""},
        {"state without viewport",
         BASE "[netplay]\nlocal_viewport_state_addr = \"0x800F0000\"\nlocal_viewport_state_values = [\"0x1\"]\n",
         "[netplay] local_viewport_state_addr requires local_viewport", ""},
        {"vsync query partly set", BASE "[load_accel.vsync_query]\nfunc = \"0x80020000\"\n",
         "{path}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
         "timer1_cache_addr must be set together",
         "list(d['load_accel']['vsync_query']) == ['func']"},

        // [recompiler]
        {"no recompiler table", GAME, "{path}: missing [recompiler] block", "'recompiler' not in d"},
        {"no seeds loads", GAME "[recompiler]\nstrict = false\n", "", "'seeds' not in d['recompiler']"},
        {"discovery is case-sensitive", BASE "discovery = \"Reachable\"\n",
         "{path}: [recompiler].discovery must be 'whole-image' or 'reachable'", ""},
        {"patch with empty id and bad address", BASE PATCH("", "0x80010002"), "recompiler.patch.id must not be empty",
         "d['recompiler']['patch'][0]['id'] == ''"},
        {"patch unaligned", BASE PATCH("p1", "0x80010002"),
         "{path}: recompiler patch 'p1' address 0x80010002 is not instruction-aligned", ""},
        {"patch id repeated", BASE PATCH("p1", "0x80010000") PATCH("p1", "0x80010004"),
         "{path}: duplicate [[recompiler.patch]] id 'p1'", "len(d['recompiler']['patch']) == 2"},
        {"patch KSEG alias", BASE PATCH("p1", "0x80010000") PATCH("p2", "0x00010000"),
         "{path}: duplicate [[recompiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)", ""},
        {"mod instruction site beyond 8 MiB", BASE "mod_instruction_sites = [\"0x80800000\"]\n",
         "mod instruction site must be aligned main RAM", ""},
        {"mod instruction site in KSEG2", BASE "mod_instruction_sites = [\"0xC0000000\"]\n",
         "mod instruction site must be aligned main RAM", ""},
        {"mod instruction site unaligned", BASE "mod_instruction_sites = [\"0x80010001\"]\n",
         "mod instruction site must be aligned main RAM", ""},
        {"mod instruction sites in every segment",
         BASE "mod_instruction_sites = [\"0x807FFFFC\", \"0xA07FFFFC\", \"0x007FFFFC\"]\n", "", ""},

        // [widescreen] switches
        {"sprite tags with zero anchor",
         BASE "[widescreen]\nsprite_tag_funcs = [\"0x80020000\"]\nsprite_anchor_addr = \"0x0\"\n",
         "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", ""},
        {"auto_ui_anchor case", BASE "[widescreen]\nauto_ui_anchor = \"Edges\"\n",
         "{path}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\"", ""},
        {"auto_ui_size word", BASE "[widescreen]\nauto_ui_size = \"big\"\n",
         "{path}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\"", ""},
        {"gameplay state alone", BASE "[widescreen]\ngameplay_state_addr = \"0x800F0000\"\n",
         "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", ""},
        {"gameplay values empty", BASE "[widescreen]\ngameplay_state_addr = \"0x800F0000\"\ngameplay_state_values = []\n",
         "{path}: [widescreen] gameplay_state_values must not be empty", ""},
        {"hud packet bound alone", BASE "[widescreen]\nnw_left_hud_packet_hi = \"0x100\"\n",
         "{path}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", ""},
        {"hud packet range empty",
         BASE "[widescreen]\nnw_left_hud_packet_lo = \"0x100\"\nnw_left_hud_packet_hi = \"0x100\"\n",
         "{path}: [widescreen] nw_left_hud_packet range is empty or reversed", ""},
        {"hud packet range compared unsigned",
         BASE "[widescreen]\nnw_left_hud_packet_lo = \"0x80000000\"\nnw_left_hud_packet_hi = \"0x7FFFFFFF\"\n",
         "{path}: [widescreen] nw_left_hud_packet range is empty or reversed", ""},
        {"edge scale 99", BASE "[widescreen]\nnw_textured_edge_scale = 99\n",
         "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", ""},
        {"edge scale 401", BASE "[widescreen]\nnw_textured_edge_scale = 401\n",
         "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", ""},
        {"edge scale -1", BASE "[widescreen]\nnw_textured_edge_scale = -1\n",
         "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]",
         "d['widescreen']['nw_textured_edge_scale'] == -1"},
        {"signed bound LW",
         BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"{{lw $3,0($4)}}\"\n",
         "{path}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", ""},
        {"signed bound ADDIU from rs 3",
         BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"{{addiu $3,$3,160}}\"\n",
         "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", ""},
        {"signed bound ORI into zero",
         BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"{{ori $0,$0,160}}\"\n",
         "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", ""},
        {"signed bound zero edge",
         BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"{{addiu $3,$0,0}}\"\n",
         "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge", ""},
        {"signed bound alias",
         BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"{{lui $3,0xA0}}\"\n"
              "[[widescreen.signed_x_bound]]\naddress = \"0xA0020000\"\nexpected = \"{{addiu $3,$0,160}}\"\n",
         "{path}: duplicate [[widescreen.signed_x_bound]] address 0xA0020000", "len(d['widescreen']['signed_x_bound']) == 2"},
        {"signed bound unaligned accepted",
         BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80020002\"\nexpected = \"{{lui $3,0xA0}}\"\n", "", ""},
        {"cull site list bad hex", BASE CULL "bias_sites = [\"zz\"]\n",
         "config field 'widescreen.cull.bias_sites': expected hex string, got 'zz' (stoull)", ""},

        // [widescreen.cull] records
        {"clip edge width 0", BASE CULL "clip_edge_width = 0\n",
         "{path}: [widescreen.cull] clip_edge_width must be in [1, 1024]", ""},
        {"masked reject zero mask", BASE MASKED("0x80020000", "{{bne $2,$zero,.+8}}", "0x0"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask", ""},
        {"masked reject BEQ", BASE MASKED("0x80020000", "{{beq $2,$zero,.+8}}", "0x8000"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask", ""},
        {"masked reject BNE zero,zero", BASE MASKED("0x80020000", "{{bne $zero,$zero,.+8}}", "0x8000"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask", ""},
        {"masked reject unaligned", BASE MASKED("0x80020002", "{{bltz $2,.+8}}", "0x8000"),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask", ""},
        {"masked reject alias",
         BASE MASKED("0x80020000", "{{bltz $2,.+8}}", "0x8000") MASKED("0x00020000", "{{bltz $2,.+8}}", "0x8000"),
         "duplicate masked_reject address", ""},
        {"packed_x rd zero",
         BASE "[[widescreen.cull.packed_x]]\naddress = \"0x80020000\"\nexpected = \"{{sltu $0,$4,$5}}\"\n",
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers", ""},
        {"packed_x alias",
         BASE "[[widescreen.cull.packed_x]]\naddress = \"0x80020000\"\nexpected = \"{{sltu $2,$4,$5}}\"\n"
              "[[widescreen.cull.packed_x]]\naddress = \"0xA0020000\"\nexpected = \"{{sltu $2,$4,$5}}\"\n",
         "duplicate packed_x address", ""},
        {"keep result 2",
         BASE "[[widescreen.cull.keep]]\naddress = \"0x80020000\"\nexpected = \"{{slti $2,$4,16}}\"\nresult = 2\n",
         "{path}: [[widescreen.cull.keep]] result must be 0 or 1", ""},
        {"keep result -1",
         BASE "[[widescreen.cull.keep]]\naddress = \"0x80020000\"\nexpected = \"{{slti $2,$4,16}}\"\nresult = -1\n",
         "{path}: [[widescreen.cull.keep]] result must be 0 or 1", "d['widescreen']['cull']['keep'][0]['result'] == -1"},
        {"keep word ADDIU",
         BASE "[[widescreen.cull.keep]]\naddress = \"0x80020000\"\nexpected = \"{{addiu $2,$4,16}}\"\nresult = 2\n",
         "{path}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", ""},
        {"keep alias",
         BASE "[[widescreen.cull.keep]]\naddress = \"0x80020000\"\nexpected = \"{{slt $2,$4,$5}}\"\nresult = 1\n"
              "[[widescreen.cull.keep]]\naddress = \"0x00020000\"\nexpected = \"{{sltu $2,$4,$5}}\"\nresult = 0\n",
         "{path}: duplicate [[widescreen.cull.keep]] address 0x00020000", ""},
        {"keep addresses one byte apart",
         BASE "[[widescreen.cull.keep]]\naddress = \"0x80020000\"\nexpected = \"{{sltiu $2,$4,16}}\"\nresult = 1\n"
              "[[widescreen.cull.keep]]\naddress = \"0x80020001\"\nexpected = \"{{sltiu $2,$4,16}}\"\nresult = 1\n",
         "", ""},
        {"scale operand checked first",
         BASE "[[widescreen.cull.scale]]\naddress = \"0x80020000\"\nexpected = \"{{slt $2,$4,$5}}\"\noperand = \"RS\"\n"
              "half_extent = 0\n",
         "{path}: [[widescreen.cull.scale]] operand must be rs or rt", ""},
        {"scale half extent",
         BASE "[[widescreen.cull.scale]]\naddress = \"0x80020000\"\nexpected = \"{{slt $2,$4,$5}}\"\noperand = \"rt\"\n"
              "half_extent = 1025\n",
         "{path}: [[widescreen.cull.scale]] half_extent must be 1..1024", ""},
        {"scale word SLTI",
         BASE "[[widescreen.cull.scale]]\naddress = \"0x80020000\"\nexpected = \"{{slti $2,$4,5}}\"\noperand = \"rt\"\n"
              "half_extent = 160\n",
         "{path}: [[widescreen.cull.scale]] expected must be SLT/SLTU", ""},
        {"scale alias",
         BASE "[[widescreen.cull.scale]]\naddress = \"0x80020000\"\nexpected = \"{{slt $2,$4,$5}}\"\noperand = \"rs\"\n"
              "half_extent = 160\n[[widescreen.cull.scale]]\naddress = \"0xA0020000\"\nexpected = \"{{sltu $2,$4,$5}}\"\n"
              "operand = \"rs\"\nhalf_extent = 160\n",
         "{path}: duplicate [[widescreen.cull.scale]] address 0xA0020000", ""},
        {"angle immediate 0",
         BASE "[[widescreen.cull.angle]]\naddress = \"0x80020000\"\nexpected = \"{{addiu $2,$zero,0}}\"\n",
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", ""},
        {"angle immediate 1024",
         BASE "[[widescreen.cull.angle]]\naddress = \"0x80020000\"\nexpected = \"{{addiu $2,$zero,1024}}\"\n",
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", ""},
        {"angle from rs 3",
         BASE "[[widescreen.cull.angle]]\naddress = \"0x80020000\"\nexpected = \"{{addiu $2,$3,16}}\"\n",
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", ""},
        {"angle unaligned",
         BASE "[[widescreen.cull.angle]]\naddress = \"0x80020002\"\nexpected = \"{{addiu $2,$zero,1023}}\"\n",
         "{path}: cull-angle address 0x80020002 is not instruction-aligned", ""},
        {"angle alias",
         BASE "[[widescreen.cull.angle]]\naddress = \"0x80020000\"\nexpected = \"{{addi $2,$zero,1023}}\"\n"
              "[[widescreen.cull.angle]]\naddress = \"0x00020000\"\nexpected = \"{{addiu $3,$zero,1}}\"\n",
         "{path}: duplicate cull-angle address 0x00020000", ""},
        {"guard pixels 257", BASE CULL "guard_pixels = 257\n", "{path}: [widescreen.cull] guard_pixels must be in [0, 256]", ""},
        {"activation guard -1", BASE CULL "guard_pixels = 256\nactivation_guard_pixels = -1\n",
         "{path}: [widescreen.cull] activation_guard_pixels must be in [0, 256]", ""},

        // [[widescreen.cull.sxy]]
        {"sxy good quad", BASE + quad(), "", "d['widescreen']['cull']['sxy'][0]['vertex_regs'] == [8, 9, 10, 11]"},
        {"sxy consumer BNE zero,F", BASE + quad("8, 9, 10, 11", kQuadAddrs, kQuadWords, "0x80030014", "{{bne $zero,$2,.+8}}"),
         "", ""},
        {"sxy tri with four registers", BASE + sxy("tri", "8, 9, 10, 11", kQuadAddrs, kQuadWords, "0x80030014", kBne),
         "{path}: [[widescreen.cull.sxy]] tri needs exactly 3 vertex_regs, fold_addresses and fold_expected", ""},
        {"sxy kind Tri", BASE + sxy("Tri", "8, 9, 10", kQuadAddrs, kQuadWords, "0x80030014", kBne),
         "{path}: [[widescreen.cull.sxy]] kind must be \"tri\" or \"quad\"", ""},
        {"sxy register 0", BASE + quad("8, 0, 10, 11"), "{path}: [[widescreen.cull.sxy]] vertex_regs: 0 is not a GPR 1..31", ""},
        {"sxy register 32", BASE + quad("8, 9, 32, 11"), "{path}: [[widescreen.cull.sxy]] vertex_regs: 32 is not a GPR 1..31", ""},
        {"sxy repeated register", BASE + quad("8, 9, 9, 11"), "{path}: [[widescreen.cull.sxy]] vertex_regs must be distinct", ""},
        {"sxy descending",
         BASE + quad("8, 9, 10, 11", "\"0x80030000\", \"0x8003000C\", \"0x80030008\", \"0x80030010\"", kQuadWords,
                     "0x80030014"),
         "{path}: [[widescreen.cull.sxy]] 0x80030008 must follow 0x8003000C", ""},
        {"sxy odd address",
         BASE + quad("8, 9, 10, 11", "\"0x80030000\", \"0x80030006\", \"0x80030008\", \"0x8003000C\""),
         "{path}: [[widescreen.cull.sxy]] 0x80030006 must be word-aligned and in the segment of the first AND", ""},
        {"sxy consumer in another segment", BASE + quad("8, 9, 10, 11", kQuadAddrs, kQuadWords, "0x00030014"),
         "{path}: [[widescreen.cull.sxy]] 0x00030014 must be word-aligned and in the segment of the first AND", ""},
        {"sxy site reused through an alias",
         BASE + quad() +
             quad("8, 9, 10, 11", "\"0xA0030010\", \"0xA0030014\", \"0xA0030018\", \"0xA003001C\"", kQuadWords,
                  "0xA0030020"),
         "{path}: [[widescreen.cull.sxy]] address 0xA0030014 is already used by another sxy site", ""},
        {"sxy fold spans 64 bytes",
         BASE + quad("8, 9, 10, 11", "\"0x80030000\", \"0x80030004\", \"0x80030008\", \"0x80030040\"", kQuadWords,
                     "0x80030044"),
         "{path}: [[widescreen.cull.sxy]] the AND fold spans more than 16 instructions", ""},
        {"sxy fold spans 60 bytes",
         BASE + quad("8, 9, 10, 11", "\"0x80030000\", \"0x80030004\", \"0x80030008\", \"0x8003003C\"", kQuadWords,
                     "0x8003004C"),
         "", ""},
        {"sxy consumer 20 bytes on", BASE + quad("8, 9, 10, 11", kQuadAddrs, kQuadWords, "0x80030020"),
         "{path}: [[widescreen.cull.sxy]] consumer_address must be within 4 instructions of the last AND", ""},
        {"sxy fold into zero",
         BASE + quad("8, 9, 10, 11", kQuadAddrs, "\"{{addu $0,$8,$12}}\", \"{{and $2,$9,$2}}\", \"{{and $2,$10,$2}}\", \"{{and $2,$11,$2}}\""),
         "{path}: [[widescreen.cull.sxy]] the AND fold must not write $zero", ""},
        {"sxy first word not an AND",
         BASE + quad("8, 9, 10, 11", kQuadAddrs, "\"{{or $2,$8,$12}}\", \"{{and $2,$9,$2}}\", \"{{and $2,$10,$2}}\", \"{{and $2,$11,$2}}\""),
         "{path}: [[widescreen.cull.sxy]] fold_expected {{or $2,$8,$12}} must be `and r, ...` with the same destination as the first AND", ""},
        {"sxy later AND into another register",
         BASE + quad("8, 9, 10, 11", kQuadAddrs, "\"{{and $2,$8,$12}}\", \"{{and $3,$9,$2}}\", \"{{and $2,$10,$2}}\", \"{{and $2,$11,$2}}\""),
         "{path}: [[widescreen.cull.sxy]] fold_expected {{and $3,$9,$2}} must be `and r, ...` with the same destination as the first AND", ""},
        {"sxy vertex is the fold register", BASE + quad("2, 9, 10, 11"),
         "{path}: [[widescreen.cull.sxy]] vertex register 2 is the fold register", ""},
        {"sxy AND misses its vertex", BASE + quad("7, 9, 10, 11"),
         "{path}: [[widescreen.cull.sxy]] fold_expected {{and $2,$8,$12}} does not read vertex register 7", ""},
        {"sxy mask is a vertex register", BASE + quad("8, 9, 10, 12"),
         "{path}: [[widescreen.cull.sxy]] first AND {{and $2,$8,$12}} must combine vertex register 8 with a separate mask register", ""},
        {"sxy later AND with the mask",
         BASE + quad("8, 9, 10, 11", kQuadAddrs, "\"{{and $2,$8,$12}}\", \"{{and $2,$9,$12}}\", \"{{and $2,$10,$2}}\", \"{{and $2,$11,$2}}\""),
         "{path}: [[widescreen.cull.sxy]] fold_expected {{and $2,$9,$12}} must combine vertex register 9 with the fold register 2", ""},
        {"sxy consumer BGTZ", BASE + quad("8, 9, 10, 11", kQuadAddrs, kQuadWords, "0x80030014", "{{bgtz $2,.+8}}"),
         "{path}: [[widescreen.cull.sxy]] consumer_expected {{bgtz $2,.+8}} must be beq/bne of the fold register 2 against $zero", ""},

        // [widescreen.cull.aspect_cone]
        {"aspect cone loads", BASE CONE_HEAD "forward_offsets = [4, 0, 2]\n" CONE_QUEUES CONE_SITE, "",
         "d['widescreen']['cull']['aspect_cone']['forward_offsets'] == [4, 0, 2]"},
        {"cone offsets not a permutation", BASE CONE_HEAD "forward_offsets = [0, 2, 2]\n" CONE_QUEUES CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)", ""},
        {"cone offsets 0,2,6", BASE CONE_HEAD "forward_offsets = [0, 2, 6]\n" CONE_QUEUES CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)", ""},
        {"cone two offsets", BASE CONE_HEAD "forward_offsets = [0, 2]\n" CONE_QUEUES CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] forward_offsets must contain exactly three values", ""},
        {"cone object type offset", BASE "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F0000\"\nobject_type_offset = 65536\n"
                                         "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n" CONE_QUEUES CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", ""},
        {"cone register 32", BASE "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F0000\"\nobject_type_offset = 4\n"
                                  "object_reg = 4\nx_reg = 5\nz_reg = 32\ny_reg = 7\n" CONE_QUEUES CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", ""},
        {"cone hysteresis", BASE CONE_HEAD "hysteresis_pixels = 257\n" CONE_QUEUES CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]", ""},
        {"cone forward address odd", BASE "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F0001\"\nobject_type_offset = 4\n"
                                          "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n" CONE_QUEUES CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", ""},
        {"cone queue capacity 0",
         BASE CONE_HEAD "queue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\nqueue_capacities = [8, 0, 8]\n"
                        "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n" CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", ""},
        {"cone queue capacity 32768",
         BASE CONE_HEAD "queue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\nqueue_capacities = [8, 8, 32768]\n"
                        "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n" CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", ""},
        {"cone negative capacity",
         BASE CONE_HEAD "queue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\nqueue_capacities = [8, -8, 8]\n"
                        "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n" CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be non-negative", ""},
        {"cone odd queue address",
         BASE CONE_HEAD "queue_count_addrs = [\"0x800E0000\", \"0x800E0003\", \"0x800E0004\"]\nqueue_capacities = [8, 8, 8]\n"
                        "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n" CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned", ""},
        {"cone reserve equals a capacity",
         BASE CONE_HEAD "queue_reserve = 4\nqueue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\n"
                        "queue_capacities = [8, 4, 8]\nqueue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n" CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity", ""},
        {"cone masks overlap",
         BASE CONE_HEAD "queue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\nqueue_capacities = [8, 8, 8]\n"
                        "queue_type_masks = [\"0x1\", \"0x2\", \"0x3\"]\n" CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", ""},
        {"cone masks 0 and 2 overlap",
         BASE CONE_HEAD "queue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\nqueue_capacities = [8, 8, 8]\n"
                        "queue_type_masks = [\"0x1\", \"0x2\", \"0x5\"]\n" CONE_SITE,
         "{path}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", ""},
        {"cone without sites", BASE CONE_HEAD CONE_QUEUES,
         "{path}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", ""},
        {"cone SLT without threshold",
         BASE CONE_HEAD CONE_QUEUES "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\nexpected = \"{{slt $2,$4,$5}}\"\n",
         "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)", ""},
        {"cone SLTI negative immediate",
         BASE CONE_HEAD CONE_QUEUES "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\nexpected = \"{{slti $2,$4,-768}}\"\n",
         "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)", ""},
        {"cone SLTIU", BASE CONE_HEAD CONE_QUEUES "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\nexpected = \"{{sltiu $2,$4,768}}\"\n",
         "{path}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", ""},
        {"cone site register 32", BASE CONE_HEAD CONE_QUEUES CONE_SITE "x_reg = 32\n",
         "{path}: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]", ""},
        {"cone site unaligned",
         BASE CONE_HEAD CONE_QUEUES "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020002\"\nexpected = \"{{slti $2,$4,768}}\"\n",
         "{path}: aspect-cone address 0x80020002 is not instruction-aligned", ""},
        {"cone site alias",
         BASE CONE_HEAD CONE_QUEUES CONE_SITE "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0xA0020000\"\nexpected = \"{{slt $2,$4,$5}}\"\ncosine_threshold = 900\n",
         "{path}: duplicate aspect-cone address 0xA0020000", ""},

        // [widescreen.bg2d]
        {"bg2d ring columns 48", BASE "[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two", ""},
        {"bg2d ring columns 0", BASE "[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer", ""},
        {"bg2d layer count 2^32", BASE "[widescreen.bg2d]\nlayer_count = 4294967296\n",
         "widescreen.bg2d.layer_count must be a positive 32-bit integer", "d['widescreen']['bg2d']['layer_count'] == 2**32"},
        {"bg2d bad init_func", BASE "[widescreen.bg2d]\ninit_func = \"zz\"\n",
         "config field 'widescreen.bg2d.init_func': expected hex string, got 'zz' (stoull)", ""},

        // [[draw_distance.clamp]], [quality], [[mod_immediate.sites]]
        {"clamp unaligned", BASE CLAMP("0x80020002", "{{slti $2,$4,100}}", "0", "10"),
         "{path}: draw-distance clamp address 0x80020002 is not instruction-aligned", ""},
        {"clamp alias", BASE CLAMP("0x80020000", "{{slti $2,$4,100}}", "4", "10") CLAMP("0xA0020000", "{{slti $2,$4,100}}", "4", "10"),
         "{path}: duplicate draw-distance clamp address 0xA0020000", ""},
        {"clamp reg 0", BASE CLAMP("0x80020000", "{{slti $2,$4,100}}", "0", "10"),
         "{path}: draw-distance clamp at 0x80020000: reg must be 1..31", ""},
        {"clamp reg 32", BASE CLAMP("0x80020000", "{{slti $2,$4,100}}", "32", "10"),
         "{path}: draw-distance clamp at 0x80020000: reg must be 1..31", ""},
        {"clamp max 2^31", BASE CLAMP("0x80020000", "{{slti $2,$4,100}}", "4", "2147483648"),
         "{path}: draw-distance clamp at 0x80020000: max is not a signed 32-bit value", ""},
        {"clamp SLTI does not read its destination", BASE CLAMP("0x80020000", "{{slti $2,$4,100}}", "2", "-2147483648"),
         "{path}: draw-distance clamp at 0x80020000: expected {{slti $2,$4,100}} must be an ALU instruction that reads reg 2", ""},
        {"clamp SLL reads rt", BASE CLAMP("0x80020000", "{{sll $2,$4,2}}", "2", "10"),
         "{path}: draw-distance clamp at 0x80020000: expected {{sll $2,$4,2}} must be an ALU instruction that reads reg 2", ""},
        {"clamp LUI", BASE CLAMP("0x80020000", "{{lui $4,1}}", "4", "10"),
         "{path}: draw-distance clamp at 0x80020000: expected {{lui $4,1}} must be an ALU instruction that reads reg 4", ""},
        {"clamp MULT", BASE CLAMP("0x80020000", "{{mult $4,$5}}", "4", "10"),
         "{path}: draw-distance clamp at 0x80020000: expected {{mult $4,$5}} must be an ALU instruction that reads reg 4", ""},
        {"clamps that read their register",
         BASE CLAMP("0x80020000", "{{slti $2,$4,100}}", "4", "-2147483648") CLAMP("0x80020004", "{{sll $2,$4,2}}", "4", "1")
             CLAMP("0x80020008", "{{addu $2,$4,$5}}", "5", "1") CLAMP("0x8002000C", "{{srav $2,$4,$5}}", "4", "1"),
         "", ""},
        {"quality table refused", BASE "[quality]\n",
         "{path}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] "
         "keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, "
         "docs/config_schema.md)",
         "d['quality'] == {}"},
        {"bad clamp reported before quality", BASE "[quality]\n" CLAMP("0x80020002", "{{slti $2,$4,100}}", "4", "1"),
         "{path}: draw-distance clamp address 0x80020002 is not instruction-aligned", ""},
        {"quality reported before a bad mod immediate", BASE "[quality.high]\n[mod_immediate]\n" MODIMM("0x80020002", "{{addiu $2,$0,1}}", "0", "[1]"),
         "{path}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's [video] "
         "keys are its only look, and players adjust it through the built-in CRT Filter and Image Filtering mods, "
         "docs/config_schema.md)",
         "d['quality'] == {'high': {}}"},
        {"mod immediate -32769", BASE MODIMM("0x80020000", "{{addiu $2,$0,1}}", "0", "[-32768, -32769]"),
         "{path}: mod_immediate site 0x80020000: value -32769 does not fit 16 bits", ""},
        {"mod immediate 65536", BASE MODIMM("0x80020000", "{{addiu $2,$0,1}}", "0", "[65535, 65536]"),
         "{path}: mod_immediate site 0x80020000: value 65536 does not fit 16 bits", ""},
        {"mod immediate unaligned", BASE MODIMM("0x80020001", "{{addiu $2,$0,1}}", "0", "[1]"),
         "{path}: mod_immediate site 0x80020001: address is not instruction-aligned", ""},
        {"mod immediate in KSEG2", BASE MODIMM("0xC0020000", "{{addiu $2,$0,1}}", "0", "[1]"),
         "{path}: mod_immediate site 0xC0020000: address is not main RAM", ""},
        {"mod immediate beyond 8 MiB", BASE MODIMM("0x80800000", "{{addiu $2,$0,1}}", "0", "[1]"),
         "{path}: mod_immediate site 0x80800000: address is not main RAM", ""},
        {"mod immediate SWR", BASE MODIMM("0x80020000", "{{swr $2,0($4)}}", "0", "[1]"),
         "{path}: mod_immediate site 0x80020000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)", ""},
        {"mod immediate opcode 0x27", BASE MODIMM("0x80020000", "0x9C820000", "0", "[1]"),
         "{path}: mod_immediate site 0x80020000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)", ""},
        {"mod immediate R-type", BASE MODIMM("0x80020000", "{{addu $2,$4,$5}}", "0", "[1]"),
         "{path}: mod_immediate site 0x80020000: expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)", ""},
        {"mod immediate group 64", BASE MODIMM("0x80020000", "{{sw $2,0($4)}}", "64", "[1]"),
         "{path}: mod_immediate site 0x80020000: group must be 0..63", ""},
        {"mod immediate group -1", BASE MODIMM("0x80020000", "{{sw $2,0($4)}}", "-1", "[1]"),
         "{path}: mod_immediate site 0x80020000: group must be 0..63", ""},
        {"mod immediate no values", BASE MODIMM("0x80020000", "{{sw $2,0($4)}}", "1", "[]"),
         "{path}: mod_immediate site 0x80020000: values must list at least one immediate", ""},
        {"mod immediate 16 values", BASE MODIMM("0x80020000", "{{sw $2,0($4)}}", "1", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"),
         "{path}: mod_immediate site 0x80020000: at most 15 values", ""},
        {"mod immediate repeated", BASE MODIMM("0x80020000", "{{addiu $2,$0,1}}", "1", "[1]") MODIMM("0x00020000", "{{addiu $2,$0,1}}", "2", "[1]"),
         "{path}: duplicate mod_immediate site 0x00020000", ""},
        {"mod immediates sharing an address", BASE MODIMM("0x807FFFFC", "{{addiu $2,$0,1}}", "1", "[1]") MODIMM("0x807FFFFC", "{{addiu $3,$0,1}}", "2", "[1]"),
         "", ""},

        // Order of sections
        {"[game] before [netplay]", GAME "players = 2\ndisc_crc = \"q\"\n" REC "[netplay]\nlocal_viewport = \"x\"\n",
         "config field 'game.disc_crc': expected hex string, got 'q' (stoull)", ""},
        {"[widescreen] before draw-distance", BASE CULL "guard_pixels = 300\n" CLAMP("0x80020002", "{{slti $2,$4,1}}", "4", "1"),
         "{path}: [widescreen.cull] guard_pixels must be in [0, 256]", ""},
        {"keep before the runtime sections",
         BASE "[audio]\nbuffer_ms = 5\n[[widescreen.cull.keep]]\naddress = \"0x80020000\"\nexpected = \"{{slti $2,$4,16}}\"\nresult = 3\n",
         "{path}: [[widescreen.cull.keep]] result must be 0 or 1", ""},
    };

    // Caps of the record lists.
    auto masked = [](int i) {
        // fmt halves doubled braces, so four on each side leave the two that expand_all looks for.
        // Addresses step by one instruction: i = 0 gives 0x80040000, i = 255 gives 0x800403FC and
        // i = 256 gives 0x80040400, all different words of memory, so the row over the cap holds
        // no duplicate. The instruction is the same throughout, and expand_all has it assembled
        // once.
        return fmt::format("[[widescreen.cull.masked_reject]]\naddress = \"0x{:08X}\"\nexpected = \"{{{{bltz $2,.+8}}}}\"\n"
                           "reject_mask = \"0x8000\"\n", 0x80040000u + 4u * static_cast<uint32_t>(i));
    };
    auto packed = [](int i) {
        // Follows the packed_x rules in all but number: SLTU, nonzero registers and aligned
        // addresses four bytes apart.
        return fmt::format("[[widescreen.cull.packed_x]]\naddress = \"0x{:08X}\"\nexpected = \"{{{{sltu $2,$4,$5}}}}\"\n",
                           0x80040000u + 4u * static_cast<uint32_t>(i));
    };
    auto tri = [](int i) {
        // A tri takes four words: the ANDs at a, a + 4 and a + 8 and the branch at a + 12. The
        // stride of 32 bytes keeps records apart: record 0 ends at 0x8005000C and record 1 starts
        // at 0x80050020. A stride of 8 would use an address twice and raise the already-used
        // message.
        const uint32_t a = 0x80050000u + 32u * static_cast<uint32_t>(i);
        // The words are an argument of sxy and do not pass through a format string, so two braces
        // are enough here. The fold still ends in $2, so kBne fits as the consumer.
        return sxy("tri", "8, 9, 10", fmt::format("\"0x{:08X}\", \"0x{:08X}\", \"0x{:08X}\"", a, a + 4, a + 8),
                   "\"{{and $2,$8,$12}}\", \"{{and $2,$9,$2}}\", \"{{and $2,$10,$2}}\"", fmt::format("0x{:08X}", a + 12),
                   kBne);
    };
    // At the cap the file has to load. The check confirms that the text really holds 256 records,
    // so a wrong repeat count cannot pass for a working cap.
    c.push_back({"256 masked_reject sites", BASE + repeated(256, masked), "", "len(d['widescreen']['cull']['masked_reject']) == 256"});
    c.push_back({"257 masked_reject sites", BASE + repeated(257, masked), "masked_reject supports at most 256 sites",
                 "len(d['widescreen']['cull']['masked_reject']) == 257"});
    c.push_back({"257 packed_x sites", BASE + repeated(257, packed), "packed_x supports at most 256 sites", ""});
    // The sxy cap is 64, not 256: record 63, at 0x800507E0, is the last to be accepted, and in the
    // next row record 64, at 0x80050800, is the one too many.
    c.push_back({"64 sxy sites", BASE + repeated(64, tri), "", ""});
    c.push_back({"65 sxy sites", BASE + repeated(65, tri), "{path}: [[widescreen.cull.sxy]] supports at most 64 sites",
                 "len(d['widescreen']['cull']['sxy']) == 65"});
    return c;
}

// Makes a Python literal in single quotes by putting a backslash before each backslash and single
// quote: it's becomes 'it\'s'. Other characters are copied as they are, so the text must have no
// line break, which a literal of this kind cannot hold.
std::string pyquote(const std::string& s) {
    std::string q = "'";
    for (char ch : s) {
        // A backslash needs one of its own, or it would escape whatever follows it, the closing
        // quote included.
        if (ch == '\\' || ch == '\'') q += '\\';
        q += ch;
    }
    return q + "'";
}

// Shares the way the table is prepared, not the table itself: GoogleTest makes a new object for
// each test, so folder, rows and paths are built afresh, and neither test sees the other's files.
// That is why both tests write the fixtures themselves.
class GameConfigCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        // The table must keep its size from here on: the loop below takes pointers to its strings,
        // and growing the vector would leave them dangling before expand_all uses them.
        table = cases();
        // Collected first so that expand_all needs one assembler run for all the texts instead of
        // one for each row.
        std::vector<std::string*> texts;
        for (auto& c : table) {
            // size() is read before the push, so row 0 gets 0.toml, row 1 gets 1.toml, and path[i]
            // belongs to table[i].
            path.push_back((dir.path() / (std::to_string(path.size()) + ".toml")).string());
            // Messages cannot join the batch, since each needs its own path filled in. An
            // instruction quoted in a message becomes 0x and eight uppercase digits, as the reader
            // prints it. For a message without one, assemble gets an empty list and returns at
            // once, so the tools run here just for the rows that quote a word.
            c.message = cfgtest::expand(c.message, path.back());
            texts.push_back(&c.text);
        }
        // Called without a path, so a path placeholder in a text would turn into nothing; the
        // texts hold none. From here on the texts contain plain hex words and can be written out
        // as they are.
        cfgtest::expand_all(texts);
    }
    kxtest::TempDir dir;
    std::vector<Case> table;
    std::vector<std::string> path;
};

// Loads the rows one by one and compares what was thrown with the row's message. EXPECT, unlike
// ASSERT, lets the loop go on, so one run lists all the rows that disagree, by label. Each file is
// written right before its load, so a row depends on no other.
TEST_F(GameConfigCorpus, EachFileFailsWithItsFirstMessageOrLoads) {
    for (size_t i = 0; i < table.size(); i++) {
        const Case& c = table[i];
        kxtest::write_text(path[i], c.text);
        // Stays empty when nothing is thrown, which is what an empty message stands for: one
        // comparison serves both the files that must load and those that must fail.
        std::string got;
        try {
            load_game_config(path[i]);
        } catch (const std::exception& e) {
            // Whatever standard exception arrives is compared by its text alone; the type is left
            // to the GameConfigErrors tests.
            got = e.what();
        }
        // A trailing star fixes only the text before it, as in the syntax error row, where the
        // words after the path are left open: of a message of n characters the first n - 1 are
        // compared. If got is shorter, substr returns what there is and the comparison fails. The
        // empty message is ruled out first because back() needs at least one character.
        if (!c.message.empty() && c.message.back() == '*')
            EXPECT_EQ(got.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1)) << c.label;
        else
            EXPECT_EQ(got, c.message) << c.label;
    }
}

// Tests the fixtures and not the reader: a second TOML parser confirms that a file is valid and,
// where a check is given, that it holds what the label says. Otherwise a row could be refused for
// a slip in its text, such as a key in the wrong table, and still look right. All rows go into one
// generated script, so Python starts once.
TEST_F(GameConfigCorpus, TomllibReadsEachFixtureAsLabelled) {
    std::string script = "import tomllib, sys\nbad = 0\n";
    for (size_t i = 0; i < table.size(); i++) {
        const Case& c = table[i];
        kxtest::write_text(path[i], c.text);
        // rfind from position 0 can match only at the start, so this asks whether the message
        // begins with these words. Such a fixture is meant to be invalid, and the outcomes below
        // are turned round: parsing it is the failure and TOMLDecodeError the success.
        const bool syntax_case = c.message.rfind("TOML syntax error", 0) == 0;
        // The check goes in as an argument, and fmt does not interpret braces in arguments, so
        // d['quality'] == {} arrives unchanged. It is pasted as code and sees the parsed file as
        // d. An empty check becomes True, which leaves the parse as the whole test.
        script += fmt::format("try:\n    d = tomllib.load(open({}, 'rb'))\n    ok = {}\n", pyquote(path[i]),
                              syntax_case ? "False" : (c.check.empty() ? "True" : c.check));
        // TOMLDecodeError must be listed before Exception, its base class, or the syntax row would
        // count as bad. The second handler takes whatever else the check raises, for example a
        // KeyError from d['netplay'] when that table is not there, and makes it a disagreement
        // instead of ending the script.
        script += fmt::format("except tomllib.TOMLDecodeError:\n    ok = {}\nexcept Exception:\n    ok = False\n",
                              syntax_case ? "True" : "False");
        // Prints the label and goes on, so one run names all the rows that disagree.
        script += fmt::format("if not ok:\n    bad += 1\n    print('fixture disagrees:', {})\n", pyquote(c.label));
    }
    // The count is reduced to 1, since an exit status keeps only eight bits and 256 bad rows would
    // read as success.
    script += "sys.exit(1 if bad else 0)\n";
    kxtest::write_text(dir / "check.py", script);
    // Standard error is merged in so that the failure text also shows a Python traceback, for
    // example when a check is not valid Python and the script does not start at all.
    const auto r = kxtest::run_command({"python3", (dir / "check.py").string()}, true);
    EXPECT_EQ(r.status, 0) << r.out;
}

// Compares whole messages, so the wording, the line number and the quoted source line are all
// fixed. A change to how the reader words these errors has to be made here too.
TEST(GameConfigErrors, LibraryErrorsAreSaidWithTheFileLineAndKey) {
    // A missing key or a value of the wrong type anywhere in the file: the
    // file, the line with its text or the table, and what the key takes;
    // never the TOML library's own words.
    kxtest::TempDir dir;
    const auto p = (dir / "game.toml").string();
    const struct {
        std::string text, message;
    } cases[] = {
        {BASE "[widescreen]\nnative_wide = \"yes\"\n", "{path}: line 11 (native_wide = \"yes\"): the value must be a boolean"},
        {BASE "[widescreen.bg2d]\npacket_cap = \"1000\"\n",
         "{path}: line 11 (packet_cap = \"1000\"): the value must be an integer"},
        {BASE "[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\n",
         "{path}: [[widescreen.signed_x_bound]] missing 'expected' field"},
        {"[game]\nname = \"T\"\nexe = \"x\"\nload_address = 65536\n" REC,
         "{path}: line 4 (load_address = 65536): the value must be a string"},
        {BASE "[[recompiler.patch]]\naddress = \"0x80010000\"\n", "{path}: [[recompiler.patch]] missing 'id' field"},
    };
    for (const auto& c : cases) {
        kxtest::write_text(p, c.text);
        // Declared inside the loop, so a row that throws nothing is compared as empty and cannot
        // inherit the text of the row before.
        std::string got;
        try {
            load_game_config(p);
        } catch (const std::runtime_error& e) {
            // Only std::runtime_error is caught. An exception of another type would leave the test
            // body and be reported by GoogleTest as a failure, so the type is fixed as well as the
            // text.
            got = e.what();
        }
        // The reader names the file by its absolute path, so the path filled in is made absolute
        // too. These messages quote no instructions, so expand starts no assembler. The rows have
        // no label, and the text itself is printed on failure.
        EXPECT_EQ(got, cfgtest::expand(c.message, std::filesystem::absolute(p).string())) << c.text;
    }
    // A key given twice stays a syntax error.
    kxtest::write_text(p, GAME "load_address = 5\n" REC);
    // GAME already sets load_address, so the added line repeats a key within [game], which TOML
    // forbids. Only the exception's type is checked here, not its words.
    EXPECT_THROW(load_game_config(p), std::runtime_error);
}

// Loads by relative names from inside the temporary folder and expects absolute paths in the
// messages. The working directory belongs to the whole process, so it is changed just around the
// two loads.
TEST(GameConfigErrors, MissingFileAndRelativePathAreReportedAbsolute) {
    kxtest::TempDir dir;
    // Kept so that it can be put back: the folder is removed when the test ends, and later tests
    // must not be left in a directory that is gone.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Either one stays empty if its load does not throw, and then its comparison at the end fails.
    std::string missing, bad;
    try { load_game_config("nope.toml"); } catch (const std::exception& e) { missing = e.what(); }
    // REC alone is valid TOML without a [game] table, so g.toml is found and parsed and then
    // refused by a rule. The two loads thus cover both kinds of message, with the path at the end
    // and at the start.
    kxtest::write_text(dir / "g.toml", REC);
    try { load_game_config("g.toml"); } catch (const std::exception& e) { bad = e.what(); }
    // Both loads have had their exceptions caught by now, so this line is reached whether they
    // throw a standard exception or not.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(missing, "game config not found: " + (dir / "nope.toml").string());
    EXPECT_EQ(bad, (dir / "g.toml").string() + ": missing [game] (or [program]) block");
}

}  // namespace

// The path exists but cannot be read as a file, so the message for a missing file would not fit:
// the load must end in a std::runtime_error that says the path cannot be read.
TEST(GameConfigErrors, AFolderInPlaceOfTheFileIsACleanError) {
    kxtest::TempDir dir;
    std::filesystem::create_directory(dir / "game.toml");
    const std::string path = (dir / "game.toml").string();
    try {
        load_game_config(path);
        // FAIL records the failure and returns from the test, so it is reached only when the load
        // went through.
        FAIL() << "a folder loaded as game.toml";
    } catch (const std::runtime_error& e) {
        // Only the beginning is compared: rfind from position 0 gives 0 when the message starts
        // with this text and npos otherwise. The reason after the colon is left open and is
        // printed if the check fails.
        EXPECT_EQ(std::string(e.what()).rfind("cannot read " + path + ": ", 0), 0u) << e.what();
    }
}

// The macros stay in this file: a suite's files are compiled as one unit.
#undef GAME
#undef REC
#undef BASE
#undef CULL
#undef CONE_HEAD
#undef CONE_QUEUES
#undef CONE_SITE
#undef MASKED
#undef CLAMP
#undef MODIMM
#undef PATCH

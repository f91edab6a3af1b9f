// The configuration fingerprint against a short Python FNV-1a reference, and
// its independence of list order.
#include <gtest/gtest.h>

#include <string>

#include "common/test_util.h"
#include "config/config_test_helpers.h"
#include "config/game/fingerprint.h"
#include "config/game/game_config.h"

namespace {

// A complete small configuration whose last table is [recompiler]: keys written straight after
// BASE, such as load_charge_batch, belong to that table, while others need their own header first.
// Being a macro, it can be joined to other literals by adjacency.
#define BASE                                                                                           \
    "[game]\nname = \"T\"\nexe = \"G.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n" \
    "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n[recompiler]\nseeds = \"s\"\n"

// Builds the hashed stream from the parsed file for configurations without
// the optional record kinds (packed_x, masked_reject, mod immediates, sxy,
// scale, clip-edge loads, local viewport, aspect-cone sites).
const char* kReference = R"PY(
import sys, tomllib
d = tomllib.load(open(sys.argv[1], 'rb'))
h = int(sys.argv[2])
def b(bs):
    global h
    for c in bs: h = ((h ^ c) * 16777619) & 0xFFFFFFFF
def u32(v): b((int(v) & 0xFFFFFFFF).to_bytes(4, 'little'))
def name(s): b(s.encode() + b'\0')
def sites(label, vals):
    name(label); v = sorted(set(vals)); u32(len(v)); [u32(x) for x in v]
H = lambda s: int(s, 16)
L = lambda t, k, dflt=[]: [H(x) for x in t[k]] if k in t else dflt
rec = d['recompiler']; ws = d.get('widescreen', {}); cull = ws.get('cull', {})
sites('sprite_tag_funcs', L(ws, 'sprite_tag_funcs'))
sites('mod_function_entry_funcs', L(rec, 'mod_function_entry_funcs'))
sites('mod_instruction_sites', L(rec, 'mod_instruction_sites'))
sites('cull_bias', L(cull, 'bias_sites'))
if L(cull, 'bias_lower_sites'): sites('cull_bias_lower', L(cull, 'bias_lower_sites'))
for k in ['range', 'a1', 'screen_x', 'slti', 'slti_lower', 'bltz', 'negsub', 'vxrange', 'depth', 'plane_nx',
          'xclip_load', 'nclip_keep', 'nclip_exact', 'branch_keep']:
    sites('cull_' + k, L(cull, k + '_sites'))
sites('cull_w_imms', L(cull, 'screen_w_imms', [0x140, 0x141])); sites('cull_h_imms', L(cull, 'screen_h_imms', [0xE0, 0xF1]))
sites('backdrop_x', L(ws.get('backdrop', {}), 'x_sites')); sites('backdrop_unsquash', L(ws.get('backdrop', {}), 'unsquash_funcs'))
if L(cull, 'bgez_sites'): sites('cull_bgez', L(cull, 'bgez_sites'))
name('flags'); u32(cull.get('auto_screen_x', False)); u32(cull.get('auto_backdrop', False))
u32(H(ws.get('bg2d', {}).get('init_func', '0'))); u32(cull.get('guard_pixels', 0)); u32(cull.get('activation_guard_pixels', 0))
for label, key, fields in [('signed_x_bounds', 'signed_x_bound', None), ('cull_keep', 'keep', 'result')]:
    src = (ws if key == 'signed_x_bound' else cull).get(key, [])
    rows = sorted((H(e['address']), H(e['expected'])) + ((e[fields],) if fields else ()) for e in src)
    name(label); u32(len(rows)); [u32(x) for r in rows for x in r]
rows = sorted((H(e['address']), H(e['expected'])) for e in cull.get('angle', []))
name('cull_angle'); u32(len(rows)); [u32(x) for r in rows for x in r]
name('aspect_cone'); u32(0); [u32(0) for _ in range(17)]
rows = sorted((H(p['address']) & 0x1FFFFFFF, H(p['expected']), H(p['replacement'])) for p in rec.get('patch', []))
name('instruction_patches'); u32(len(rows)); [u32(x) for r in rows for x in r]
batch = rec.get('load_charge_batch', False)
funcs = sorted(L(rec, 'load_charge_batch_funcs') or (L(rec, 'hot_funcs') if batch else []))
name('load_charge_batch'); u32(batch); u32(len(funcs)); [u32(x) for x in funcs]
print(h)
)PY";

// Gives the tests two ways to hash a text: of goes through the program's own reader and hash,
// reference through Python. Both expand the instruction placeholders first, so they see the same
// words.
class Fingerprint : public ::testing::Test {
protected:
    // n numbers the files, g0.toml, g1.toml and so on, so two calls in one comparison, in whatever
    // order they run, do not share a file.
    uint32_t of(const std::string& text) {
        const auto p = dir / ("g" + std::to_string(n++) + ".toml");
        kxtest::write_text(p, cfgtest::expand(text));
        return compute_config_fingerprint(load_game_config(p.string()));
    }
    // Works the hash out a second time, outside the program. The names ref.toml and ref.py can be
    // reused, as Python has finished with them when a call returns.
    uint32_t reference(const std::string& text) {
        const auto p = dir / "ref.toml";
        kxtest::write_text(p, cfgtest::expand(text));
        kxtest::write_text(dir / "ref.py", kReference);
        // The start value is passed in, so the script needs no copy of the constant; it prints the
        // hash in decimal.
        const auto r = kxtest::run_command(
            {"python3", (dir / "ref.py").string(), p.string(), std::to_string(kConfigFingerprintStart)}, true);
        // ASSERT cannot be used in a function that returns a value. Should Python fail, this shows
        // its output, and stoul then throws unless that text starts with a number.
        EXPECT_EQ(r.status, 0) << r.out;
        return static_cast<uint32_t>(std::stoul(r.out));
    }
    kxtest::TempDir dir;
    int n = 0;
};

// Lists stand out of order and one entry is repeated, so the hashes match only if sorting and
// merging agree: mod_function_entry_funcs counts as two addresses, 0x80010000 then 0x80010010.
// With load_charge_batch on and no load_charge_batch_funcs, the sorted hot_funcs 0x1, 0x3 take
// their place. sprite_anchor_addr is there because sprite_tag_funcs is refused without it; the
// script does not hash it.
const char* kRich =
    BASE "mod_function_entry_funcs = [\"0x80010010\", \"0x80010000\", \"0x80010010\"]\nhot_funcs = [\"0x3\", \"0x1\"]\n"
         "load_charge_batch = true\n"
         "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x80010004\"\nexpected = \"0x1\"\nreplacement = \"0x2\"\n"
         "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x00010000\"\nexpected = \"0x3\"\nreplacement = \"0x4\"\n"
         "[widescreen]\nsprite_tag_funcs = [\"0x80020000\"]\nsprite_anchor_addr = \"0x800F0000\"\n"
         "[[widescreen.signed_x_bound]]\naddress = \"0x80020010\"\nexpected = \"{{lui $3,0xA0}}\"\n"
         "[[widescreen.signed_x_bound]]\naddress = \"0x80020000\"\nexpected = \"{{addiu $3,$0,-160}}\"\n"
         "[widescreen.cull]\nbias_sites = [\"0x80030008\", \"0x80030000\"]\nrange_sites = []\nbgez_sites = [\"0x5\"]\n"
         "screen_w_imms = [\"0x180\"]\nauto_backdrop = true\nguard_pixels = 12\n"
         "[[widescreen.cull.keep]]\naddress = \"0x80040004\"\nexpected = \"{{slti $2,$4,16}}\"\nresult = 1\n"
         "[[widescreen.cull.keep]]\naddress = \"0x80040000\"\nexpected = \"{{sltu $2,$4,$5}}\"\nresult = 0\n"
         "[[widescreen.cull.angle]]\naddress = \"0x80050000\"\nexpected = \"{{addiu $2,$zero,100}}\"\n"
         "[widescreen.bg2d]\ninit_func = \"0x80060000\"\n";

// BASE covers the defaults, where an empty list still writes its label and a count of 0 unless it
// is an optional one; kRich covers filled lists.
TEST_F(Fingerprint, MatchesThePythonReference) {
    EXPECT_EQ(of(BASE), reference(BASE));
    EXPECT_EQ(of(kRich), reference(kRich));
}

TEST_F(Fingerprint, ListOrderAndRepeatsOfSiteListsDoNotCount) {
    const uint32_t base = of(kRich);
    std::string reordered = kRich;
    // Replaces the first match. If a is no longer in the text, find gives npos and replace throws
    // std::out_of_range, so a stale pattern cannot pass unnoticed.
    auto swap_text = [&](const std::string& a, const std::string& b) {
        reordered.replace(reordered.find(a), a.size(), b);
    };
    // Reversed and with 0x80030000 twice; site lists are hashed as sorted sets, so this is still
    // two addresses.
    swap_text("[\"0x80030008\", \"0x80030000\"]", "[\"0x80030000\", \"0x80030008\", \"0x80030000\"]");
    // Order only, no repeat: this list feeds load_charge_batch, where repeats count.
    swap_text("hot_funcs = [\"0x3\", \"0x1\"]", "hot_funcs = [\"0x1\", \"0x3\"]");
    EXPECT_EQ(of(reordered), base);

    // Entries of record lists in another order (patches, keep, signed bounds).
    const std::string records =
        BASE "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x00010000\"\nexpected = \"0x3\"\nreplacement = \"0x4\"\n"
             "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x80010004\"\nexpected = \"0x1\"\nreplacement = \"0x2\"\n";
    const std::string swapped =
        BASE "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x80010004\"\nexpected = \"0x1\"\nreplacement = \"0x2\"\n"
             "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x00010000\"\nexpected = \"0x3\"\nreplacement = \"0x4\"\n";
    // Patches are sorted by physical address before hashing: 0x80010004 masked with 0x1FFFFFFF is
    // 0x00010004, so the patch at 0x00010000 comes first for both texts.
    EXPECT_EQ(of(records), of(swapped));
    // A patch at the KSEG0 form of the same word folds the same physical address.
    const std::string kseg0 =
        BASE "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0x3\"\nreplacement = \"0x4\"\n"
             "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x80010004\"\nexpected = \"0x1\"\nreplacement = \"0x2\"\n";
    EXPECT_EQ(of(records), of(kseg0));
}

TEST_F(Fingerprint, WhatChangesIt) {
    const uint32_t base = of(BASE);
    // A repeated batch function counts (that list keeps repeats).
    EXPECT_NE(of(BASE "load_charge_batch = true\nload_charge_batch_funcs = [\"0x1\"]\n"),
              of(BASE "load_charge_batch = true\nload_charge_batch_funcs = [\"0x1\", \"0x1\"]\n"));
    // Empty and absent optional lists hash alike.
    EXPECT_EQ(of(BASE "[widescreen.cull]\nbias_lower_sites = []\nrange_sites = []\n"), base);
    // With one entry the optional list adds its label, a count of 1 and the address; with none it
    // adds nothing at all.
    EXPECT_NE(of(BASE "[widescreen.cull]\nbias_lower_sites = [\"0x1\"]\n"), base);
    EXPECT_NE(of(BASE "[widescreen.cull]\nbgez_sites = [\"0x1\"]\n"), base);
    // This number is hashed as 0 when the key is absent, so a nonzero value is needed to make a
    // difference.
    EXPECT_NE(of(BASE "[widescreen.cull]\nactivation_guard_pixels = 1\n"), base);
    // Patch words count; a patch's id and note do not.
    const std::string patch = "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0x3\"\n";
    EXPECT_NE(of(BASE + patch + "replacement = \"0x4\"\n"), of(BASE + patch + "replacement = \"0x5\"\n"));
    EXPECT_EQ(of(BASE + patch + "replacement = \"0x4\"\n"),
              of(BASE "[[recompiler.patch]]\nid = \"z\"\nnote = \"n\"\naddress = \"0x80010000\"\nexpected = \"0x3\"\n"
                      "replacement = \"0x4\"\n"));
}

TEST_F(Fingerprint, ForwardOffsetsCountOnlyWhenNotTheDefault) {
    // Ends with the aspect_cone table still open, so that forward_offsets can go between head and
    // site; after site the key would belong to the site entry.
    const std::string head =
        BASE "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F0000\"\nobject_type_offset = 4\nobject_reg = 4\n"
             "x_reg = 5\nz_reg = 6\ny_reg = 7\nqueue_count_addrs = [\"0x800E0000\", \"0x800E0002\", \"0x800E0004\"]\n"
             "queue_capacities = [8, 8, 8]\nqueue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n";
    const std::string site = "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80020000\"\nexpected = \"{{slti $2,$4,768}}\"\n";
    // The script writes only zeros for the cone, so these configurations are compared with one
    // another and not with reference.
    const uint32_t implicit = of(head + site);
    // [0, 2, 4] is what applies when the key is left out.
    EXPECT_EQ(of(head + "forward_offsets = [0, 2, 4]\n" + site), implicit);
    EXPECT_NE(of(head + "forward_offsets = [4, 2, 0]\n" + site), implicit);
    // Placed after site, queue_guard is a key of that entry; leaving it out does not hash as
    // false.
    EXPECT_NE(of(head + site + "queue_guard = false\n"), implicit);
}

TEST_F(Fingerprint, RecordListsInAnyOrder) {
    auto masked = [](const char* a) {
        return std::string("[[widescreen.cull.masked_reject]]\naddress = \"") + a +
               "\"\nexpected = \"{{bltz $2,.+8}}\"\nreject_mask = \"0x8000\"\n";
    };
    auto imm = [](const char* a, const char* w) {
        return std::string("[[mod_immediate.sites]]\naddress = \"") + a + "\"\nexpected = \"" + w +
               "\"\ngroup = 1\nvalues = [1, 2]\n";
    };
    EXPECT_EQ(of(BASE + masked("0x80020000") + masked("0x80020010")), of(BASE + masked("0x80020010") + masked("0x80020000")));
    // Both entries lie at one physical address, 0x00020000, and differ in their word, so sorting
    // by address alone would leave them in file order; the word has to settle it.
    EXPECT_EQ(of(BASE + imm("0x80020000", "{{addiu $2,$0,1}}") + imm("0x80020000", "{{addiu $3,$0,1}}")),
              of(BASE + imm("0x80020000", "{{addiu $3,$0,1}}") + imm("0x00020000", "{{addiu $2,$0,1}}")));
    const std::string q1 =
        "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [8, 9, 10]\nfold_addresses = [\"0x80030000\", "
        "\"0x80030004\", \"0x80030008\"]\nfold_expected = [\"{{and $2,$8,$12}}\", \"{{and $2,$9,$2}}\", \"{{and "
        "$2,$10,$2}}\"]\nconsumer_address = \"0x8003000C\"\nconsumer_expected = \"{{bne $2,$zero,.+8}}\"\n";
    std::string q2 = q1;
    // Moves all four addresses and keeps their last digit: 0x8003000C becomes 0x8004000C. The
    // replacement does not contain the searched text, so the loop ends although it searches from
    // the start each time.
    for (size_t p; (p = q2.find("0x8003000")) != std::string::npos;) q2.replace(p, 9, "0x8004000");
    EXPECT_EQ(of(BASE + q1 + q2), of(BASE + q2 + q1));
    // The same words at other addresses: the addresses themselves must count.
    EXPECT_NE(of(BASE + q1), of(BASE + q2));
}

}  // namespace

// The macros stay in this file: a suite's files are compiled as one unit.
#undef BASE

// The manifest reader: its refusals (each with its own message, after the
// path) and what an accepted manifest holds.
#include <gtest/gtest.h>

#include "mods/package.h"
#include "mods_test_util.h"

using namespace KestrelixV4;
using kxtest::TempDir;
using modtest::kAbcSha;
using modtest::manifest;

namespace {

// Manifests are assembled from TOML fragments, written into a fresh package directory and handed
// to read_manifest. read_text does this for the tests that parse text, and returns the result with
// the path prefix cut from the error. A table pairs broken manifests with the exact message
// expected, while further tests cover messages that contain paths and the fields of accepted
// packages. The last test calls the integer constraint check directly on a package built in
// memory.
const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
// The range 0 to 255 fills an unsigned byte exactly. A u8 replacement therefore fits without an
// addend, while +1 gives up to 256 and -1 gives down to -1, and both are refused in the table.
const std::string kIntOpt =
    "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n";

// Reads text as <dir>/pkg/manifest.toml next to a payload "abc.bin", an
// empty "empty.bin" and "escape.bin", a link to a file outside the package.
struct Read {
    bool ok;
    // After a refusal this holds the message without its leading path. Paths inside the message
    // itself are kept.
    std::string error;
    // Meaningful when ok is true.
    ModPackage package;
    // The package directory of this one call. Tests need it to spell out the paths that appear in
    // messages or in resolved files.
    std::string dir;
};

// Builds a complete package around the text and reads it back. The payload files are there for
// each call, so a manifest can refer to them without further setup.
Read read_text(const std::string& text) {
    // Shared by all calls and kept until the program ends, so the paths in a returned Read still
    // exist when a test looks at them.
    static TempDir root;
    static int serial = 0;
    // The serial gives each call its own directory (case0, case1 and so on), which also keeps the
    // symlink creation below from meeting an existing link.
    const std::filesystem::path dir = root / ("case" + std::to_string(serial++));
    std::filesystem::create_directories(dir / "pkg");
    kxtest::write_text(dir / "pkg" / "abc.bin", "abc");
    kxtest::write_text(dir / "pkg" / "empty.bin", "");
    kxtest::write_text(dir / "outside.bin", "abc");
    // The target is relative to the link's own directory, so it resolves to outside.bin beside
    // pkg. The bytes behind it are "abc" and match the digest the tests use. A refusal must
    // therefore come from where the link leads, not from its contents.
    std::filesystem::create_symlink("../outside.bin", dir / "pkg" / "escape.bin");
    kxtest::write_text(dir / "pkg" / "manifest.toml", text);
    Read r;
    r.dir = (dir / "pkg").string();
    const std::string path = (dir / "pkg" / "manifest.toml").string();
    r.ok = ModPackageManager::read_manifest(path, r.package, &r.error);
    if (!r.ok) {
        // rfind with position 0 matches at the start or nowhere, so this demands that the error
        // begin with the manifest path.
        EXPECT_EQ(r.error.rfind(path + ": ", 0), 0u) << r.error;
        // Drops the path, colon and space. The directory changes with each call, and without this
        // the table could not list fixed messages.
        r.error = r.error.substr(path.size() + 2);
    }
    return r;
}

}  // namespace

// Several rows break two rules at once to pin the order of the checks. Format 0 with a bad channel
// reports the channel, and format 10 with a bad vsync value reports the format. An uppercase
// digest is reported although its file does not exist, and an empty payload is reported before its
// wrong checksum. Reordering checks in the reader changes which message wins and fails these rows.
TEST(ModManifest, RefusalsCarryTheirMessages) {
    // The digest of the "abc" payload. Rows that fail before any hashing use it simply as a
    // well-formed value.
    const std::string sha = kAbcSha;
    // Ends inside the open [[overlay]] table, so the keys a row appends, such as file and sha256,
    // belong to that overlay.
    const std::string feat_ovl = kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\n";
    // A complete ten-byte resource for the overlay rows. A slice at offset 4 of 7 bytes ends at 11
    // and is refused as one byte too long.
    const std::string verified_res =
        "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsize = 10\nsha256 = \"" + sha + "\"\n";
    // Rows about ranges sit just outside a limit. Three bytes at offset 2350 end at 2353, past a
    // 2352-byte raw sector, and three bytes at 0xFFFFFFFE run past 4 GiB. A four-byte value at
    // offset 1 ends at 5, beyond a four-byte guard. Two u16le fields at offsets 0 and 1 share byte
    // 1.
    const struct {
        // Printed with each failed check, since the loop reports the same source line for all
        // rows.
        const char* what;
        // The whole manifest. Rows about a format requirement declare the version just below it,
        // for example 8 where 9 is needed, so moving a requirement down by one makes the row fail.
        std::string text;
        // Compared in full, so rewording a message in the reader means changing its row here.
        // Steps explain two of them: 0 to 10 by 3 selects 0, 3, 6 and 9, so a default of 10 is
        // invalid; 0 to 10 by 5 never reaches 3, so an equality test on 3 could not come true.
        std::string message;
    } cases[] = {
        {"format 14", manifest(14, "", ""), "unsupported format_version"},
        {"format 0", manifest(0, "", ""), "unsupported format_version"},
        {"bad channel before format", manifest(0, "channel = \"beta\"", ""),
         "channel must be stable, experimental or developer"},
        {"id", manifest(1, "", "", "My-Mod"), "invalid package id"},
        {"version", manifest(1, "", "", "pkg", "1.2"), "invalid semantic version"},
        {"version with a path", manifest(1, "", "", "pkg", "1.0.0-x/../../../etc"), "invalid semantic version"},
        {"version with a control byte", manifest(1, "", "", "pkg", "1.0.0-\\u0001"), "invalid semantic version"},
        {"name", "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"\"\n", "package name is empty"},
        {"resolver case", manifest(1, "resolver = \"Declarative\"", ""),
         "resolver must be declarative or builtin:<id>"},
        {"save compatibility", manifest(1, "save_compatibility = \"own\"", ""),
         "save_compatibility must be shared or isolated"},
        {"prepare before format 9", manifest(8, "prepare = \"psx.prep\"", ""),
         "media preparation requires format_version 9 and a valid provider id"},
        {"source url", manifest(1, "source_url = \"ftp://x\"", ""), "source URL must use http or https"},
        {"duplicate link name before its url",
         manifest(1, "", "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"a\"\nurl = \"x\"\n"),
         "empty or duplicate author link name"},
        {"link url", manifest(1, "", "[[author_link]]\nname = \"a\"\nurl = \"mailto:x\"\n"),
         "author link URL must use http or https"},
        {"no target", "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n",
         "package has no [[target]] entries"},
        {"empty game id", "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"\"\n",
         "target game_id is empty"},
        {"dependency id", manifest(1, "", "[[dependency]]\nid = \"A\"\n"), "invalid dependency id"},
        {"conflict id", manifest(1, "conflicts = [\"Other\"]", ""), "invalid conflict id"},
        {"empty feature array", manifest(1, "feature = []", ""), "package has no [[feature]] entries"},
        {"vsync before format 11", manifest(10, "", "[[feature]]\nid = \"f\"\nname = \"F\"\nvsync = \"on\"\n"),
         "feature vsync requires format_version 11"},
        {"vsync value", manifest(11, "", "[[feature]]\nid = \"f\"\nname = \"F\"\nvsync = \"on\"\n"),
         "feature vsync must be \"off\""},
        {"feature channel before 6", manifest(5, "", kFeature + "channel = \"stable\"\n"),
         "per-feature channel requires format_version 6"},
        {"duplicate feature", manifest(1, "", kFeature + kFeature), "invalid or duplicate feature id"},
        {"divisor on a non-slider",
         manifest(13, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\n"
                                     "min = 0\nmax = 9\ndefault = 0\ndisplay_divisor = 1\n"),
         "display_divisor requires a format-13 integer slider"},
        {"divisor 20",
         manifest(13, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\n"
                                     "min = 0\nmax = 9\ndefault = 0\nslider = true\ndisplay_divisor = 20\n"),
         "display_divisor must be a power of ten from 1 to 1000000"},
        {"binding before 12",
         manifest(11, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"binding\"\ndefault = \"none\"\n"),
         "binding/slider options require format_version 12"},
        {"wheel default without allow_wheel",
         manifest(12, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"binding\"\ndefault = \"wheel:up\"\n"),
         "invalid input binding default"},
        {"integer default off step",
         manifest(1, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\n"
                                    "min = 0\nmax = 10\nstep = 3\ndefault = 10\n"),
         "invalid integer bounds/default"},
        {"choice default", manifest(1, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"x\"\n"
                                                     "[[option.choice]]\nvalue = \"y\"\nlabel = \"Y\"\n"),
         "choice default is not declared"},
        {"unknown type", manifest(1, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"text\"\n"),
         "unknown option type"},
        {"disabled_by itself",
         manifest(1, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = \"o\"\n"),
         "option disabled_by references itself"},
        {"conflicting conditions",
         manifest(10, "", kFeature + kIntOpt + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
                                               "when_option = \"n\"\nwhen_value = \"1\"\nwhen = { n = \"2\" }\n"),
         "resource has conflicting conditions for n"},
        {"half a condition", manifest(10, "", kFeature + kIntOpt + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nwhen_option = \"n\"\n"),
         "plugin condition requires both when_option and when_value"},
        {"psx-disc before format 8", manifest(7, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\n"),
         "verified media requires format_version 8"},
        {"psx-disc too large",
         manifest(8, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\n"
                                    "size = 600000000\nsha256 = \"" + sha + "\"\n"),
         "invalid verified media identity or format"},
        {"default of an input",
         manifest(9, "prepare = \"prep\"", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
                                                     "input_only = true\ndefault = \"a.bin\"\n"),
         "resource default must be a safe package-relative file or folder"},
        {"hidden before 9", manifest(8, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nhidden = true\n"),
         "source bindings require format_version 9"},
        {"input without preparer", manifest(9, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\n"),
         "source inputs require a trusted preparer"},
        {"resource format", manifest(5, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"zip\"\n"),
         "unsupported resource format"},
        {"ordered defaults",
         manifest(3, "", kFeature +
                             "[[option]]\nfeature = \"f\"\nid = \"lo\"\nlabel = \"Minimum\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 4\n"
                             "[[option]]\nfeature = \"f\"\nid = \"hi\"\nlabel = \"Maximum\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 2\n"
                             "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n"),
         "constraint defaults are invalid: Minimum must be less than or equal to Maximum"},
        {"requires_feature before 4",
         manifest(3, "", kFeature + "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\n"),
         "requires_feature constraints require format_version 4"},
        {"requirement of own package",
         manifest(7, "", kFeature + "[[requirement]]\nfeature = \"f\"\npackage = \"pkg\"\nrequires_feature = \"other\"\n"),
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"requirement unknown key",
         manifest(7, "", kFeature + "[[requirement]]\nfeature = \"f\"\npackage = \"x\"\nrequires_feature = \"y\"\nnote = 1\n"),
         "requirement has unknown field: note"},
        {"requirement without features", manifest(7, "", "[[requirement]]\nfeature = \"legacy\"\npackage = \"x\"\nrequires_feature = \"y\"\n"),
         "requirements require explicit [[feature]] ownership"},
        {"patch crossing a raw sector",
         manifest(1, "", "[[patch]]\ntarget = \"disc\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"\n"),
         "disc patch may not cross a sector boundary"},
        {"patch past 4 GiB",
         manifest(1, "", "[[patch]]\ntarget = \"main_exe\"\naddress = 0xFFFFFFFE\nexpected = \"000000\"\nreplace = \"010101\"\n"),
         "main_exe patch exceeds 32-bit guest address space"},
        {"patch target", manifest(1, "", "[[patch]]\ntarget = \"ram\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n"),
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"patch with two forms",
         manifest(4, "", "[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"zz\"\nfields = []\n"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace length", manifest(1, "", "[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nreplace = \"01\"\n"),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace_from before 2",
         manifest(1, "", "[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\" }\n"),
         "replace_from requires format_version 2"},
        {"replace_from addend",
         manifest(2, "", kFeature + kIntOpt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                              "replace_from = { option = \"n\", encoding = \"u8\", addend = 1 }\n"),
         "replace_from option range/addend does not fit encoding"},
        {"replace_from negative addend",
         manifest(2, "", kFeature + kIntOpt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                              "replace_from = { option = \"n\", encoding = \"u8\", addend = -1 }\n"),
         "replace_from option range/addend does not fit encoding"},
        {"replace_from past the guard",
         manifest(2, "", kFeature + kIntOpt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\n"
                                              "replace_from = { option = \"n\", encoding = \"u32le\", offset = 1 }\n"),
         "replace_from value exceeds expected byte range"},
        {"replace_from misspelt key",
         manifest(2, "", kFeature + kIntOpt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                              "replace_from = { option = \"n\", encodng = \"u8\" }\n"),
         "replace_from has unknown field: encodng"},
        {"mips pair not linked",
         manifest(3, "", kFeature + kIntOpt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"3412083C78560935\"\n"
                                              "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"overlapping fields",
         manifest(4, "", kFeature + kIntOpt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"000000\"\n"
                                              "fields = [{ option = \"n\", encoding = \"u16le\" }, { offset = 1, option = \"n\", encoding = \"u16le\" }]\n"),
         "sparse patch fields overlap"},
        {"addend-only field",
         manifest(4, "", kFeature + kIntOpt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                              "fields = [{ addend = 1 }]\n"),
         "sparse dynamic field requires option and encoding"},
        {"empty fields", manifest(4, "", "[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = []\n"),
         "sparse patch fields must not be empty"},
        {"when_integer eq between steps",
         manifest(4, "", kFeature + "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 5\ndefault = 0\n"
                                    "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                    "when_integer = { option = \"n\", op = \"eq\", value = 3 }\n"),
         "when_integer equality value is not selectable"},
        {"overlay without features",
         manifest(13, "", "[[overlay]]\nfeature = \"legacy\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"abc.bin\"\nsha256 = \"" + sha + "\"\n"),
         "disc overlays require explicit [[feature]] ownership"},
        {"overlay on main_exe", manifest(13, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"main_exe\"\noffset = 0\n"),
         "overlay target must be disc_raw or disc_user"},
        {"overlay file uppercase digest", manifest(13, "", feat_ovl + "file = \"missing.bin\"\nsha256 = \"" + std::string(64, 'A') + "\"\n"),
         "overlay hashes must be lowercase SHA-256"},
        {"overlay file empty", manifest(13, "", feat_ovl + "file = \"empty.bin\"\nsha256 = \"" + sha + "\"\n"),
         "overlay payload is empty"},
        {"overlay file digest", manifest(13, "", feat_ovl + "file = \"abc.bin\"\nsha256 = \"" + modtest::kZeroSha + "\"\n"),
         "overlay payload checksum failed"},
        {"overlay file through a link out of the package",
         manifest(13, "", feat_ovl + "file = \"escape.bin\"\nsha256 = \"" + sha + "\"\n"),
         "overlay file path is unsafe"},
        {"overlay path", manifest(13, "", feat_ovl + "file = \"../outside.bin\"\nsha256 = \"" + sha + "\"\n"),
         "overlay file path is unsafe"},
        {"overlay slice one byte long",
         manifest(13, "", kFeature + verified_res + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                                                    "resource_offset = 4\nsize = 7\nsha256 = \"" + sha + "\"\nexpected_sha256 = \"" + sha + "\"\n"),
         "overlay resource slice is out of bounds"},
        {"resource overlay without expected digest",
         manifest(13, "", kFeature + verified_res + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                                                    "size = 10\nsha256 = \"" + sha + "\"\n"),
         "resource overlay requires expected_sha256"},
        {"overlay with an inexact target",
         "format_version = 13\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"G\"\n" + feat_ovl +
             "file = \"abc.bin\"\nsha256 = \"" + sha + "\"\n",
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"plugin netplay", manifest(11, "", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"all\"\n"),
         "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
        {"host_only before 11", manifest(10, "", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n"),
         "plugin netplay = \"host_only\" requires format_version 11"},
        {"plugin id", manifest(5, "", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"Psx.X\"\n"), "invalid plugin id"},
        {"host_only with a folder",
         manifest(11, "", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n"
                                     "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\n"),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
        {"derived disc with features",
         manifest(1, "", kFeature + "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + sha +
                             "\"\noutput_size = 1\noutput_sha256 = \"" + sha + "\"\n"),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"derived disc through a link",
         manifest(1, "", "[[derived_disc]]\npatch = \"escape.bin\"\npatch_sha256 = \"" + sha + "\"\noutput_size = 1\noutput_sha256 = \"" +
                             sha + "\"\n"),
         "derived_disc patch path is unsafe"},
    };
    // The checks inside do not abort the test, so one run lists all rows that differ.
    for (const auto& c : cases) {
        const Read r = read_text(c.text);
        EXPECT_FALSE(r.ok) << c.what;
        // If a manifest is accepted by mistake, error stays empty and this check fails along with
        // the one above.
        EXPECT_EQ(r.error, c.message) << c.what;
    }
}

// These messages contain the directory of the call, which is known only once read_text has
// returned, so they cannot be rows of the table.
TEST(ModManifest, MissingFilesNameTheirPaths) {
    const std::string sha = kAbcSha;
    Read r = read_text(manifest(13, "", kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\n"
                                                   "file = \"missing.bin\"\nsha256 = \"" + sha + "\"\n"));
    // The digest is well formed, so the reader gets as far as opening the file. The message names
    // the full path, not the relative name in the manifest.
    EXPECT_EQ(r.error, "cannot open " + r.dir + "/missing.bin");
    r = read_text(manifest(1, "", "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + sha +
                                      "\"\noutput_size = 1\noutput_sha256 = \"" + sha + "\"\n"));
    // Here too the asset's path is joined to the package directory. The package has no features,
    // because a derived disc is refused in one that does.
    EXPECT_EQ(r.error, "derived_disc patch asset is missing: " + r.dir + "/d.vcdiff");
    // TOML-layer failures keep the library's text (naming the key).
    r = read_text("format_version = 1\nid = \"pkg\"\nname = \"P\"\n");
    EXPECT_FALSE(r.ok);
    // The version key is absent. Just the key's name is searched for, since the wording around it
    // belongs to the TOML library.
    EXPECT_NE(r.error.find("version"), std::string::npos) << r.error;
    // An unclosed array is a syntax error, so the parser fails before any manifest rule applies.
    r = read_text("format_version = [\n");
    EXPECT_FALSE(r.ok);
    // Calls the reader directly because read_text always creates the file. The result alone is
    // checked, with no demand on the message.
    EXPECT_FALSE(ModPackageManager::read_manifest("/nonexistent/manifest.toml", r.package, &r.error));
}

TEST(ModManifest, AcceptedPackagesHoldTheirFields) {
    // Defaults of a package without features.
    Read r = read_text(manifest(1, "source_url = \"https://example.org\"\nresolver = \"builtin:\"\nprepare = 5",
                                "[[dependency]]\nid = \"dep\"\n[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = true\n"));
    // Acceptance already says something here: a resolver of "builtin:" with nothing after the
    // colon passes, and so does a prepare key of the wrong type.
    ASSERT_TRUE(r.ok) << r.error;
    // The manifest gives a source URL without a name, and this is the name filled in.
    EXPECT_EQ(r.package.source_name, "Project page");
    EXPECT_EQ(r.package.package_dir, r.dir);
    ASSERT_EQ(r.package.features.size(), 1u);
    // With no [[feature]] table the reader creates one feature itself and marks it implicit, so
    // options and patches still have an owner.
    EXPECT_TRUE(r.package.features[0].implicit);
    EXPECT_EQ(r.package.features[0].id, "legacy");
    EXPECT_EQ(r.package.features[0].name, "Pkg");
    // A dependency without a version accepts any version.
    EXPECT_EQ(r.package.dependencies[0].version, "*");
    // The option names no feature and falls to the implicit one.
    EXPECT_EQ(r.package.options[0].feature, "legacy");
    EXPECT_EQ(r.package.options[0].default_value, "false");  // a TOML boolean default reads leniently
    // The number 5 is not a string and reads as empty. That is also why format 1 does not trip the
    // rule that preparation needs format 9.
    EXPECT_TRUE(r.package.prepare.empty());

    // A feature package with every later table.
    const std::string sha = kAbcSha;
    // Several values sit exactly on a limit. Two bytes at 2046 end at 2048, the end of a user-data
    // sector, and two bytes at 0xFFFFFFFE end at 4 GiB. The slider default 9 is three steps of 3.
    // The LUI/ORI field fills the immediates at bytes 0-1 and 4-5, so the u16le field at bytes 2-3
    // fits between them without overlap. Both features own an option called n, which is allowed
    // because ids are looked up within a feature.
    r = read_text(manifest(
        13, "channel = \"experimental\"",
        kFeature + "default_enabled = true\n[[feature]]\nid = \"g\"\nname = \"G\"\nchannel = \"developer\"\nvsync = \"off\"\n" +
            kIntOpt +
            "[[option]]\nfeature = \"g\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 9\n"
            "slider = true\ndisplay_divisor = 100\n"
            "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 2046\nexpected = \"0000\"\nreplace = \"0101\"\nwhen = { n = \"4\" }\n"
            "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0xFFFFFFFE\nexpected = \"0000\"\nreplace = \"0101\"\n"
            "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"3412083C78560835\"\n"
            "fields = [{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, option = \"n\", encoding = \"u16le\" }]\n"
            "when_integer = { option = \"n\", op = \"lt\", value = 7 }\n"
            "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 16\nfile = \"abc.bin\"\nsha256 = \"" + sha + "\"\n"
            "[[plugin]]\nfeature = \"f\"\nid = \"psx.one\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.one\"\nnetplay = \"input\"\n"
            "[[plugin]]\nfeature = \"g\"\nid = \"psx.host\"\nnetplay = \"host_only\"\n"
            "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n"));
    ASSERT_TRUE(r.ok) << r.error;
    const ModPackage& p = r.package;
    // Feature f names no channel of its own and takes the package's.
    EXPECT_EQ(p.features[0].channel, kChannelExperimental);
    EXPECT_TRUE(p.features[1].vsync_off);
    // Derived, not written in the manifest: the one plugin of g is host_only and its resource is a
    // plain local file. Feature f has patches, an overlay and other plugins, so it does not
    // qualify.
    EXPECT_TRUE(p.features[1].host_only);
    EXPECT_FALSE(p.features[0].host_only);
    ASSERT_EQ(p.patches.size(), 3u);
    // A when table with a single entry ends up in the same two fields as the when_option and
    // when_value keys.
    EXPECT_EQ(p.patches[0].when_option, "n");
    EXPECT_EQ(p.patches[0].when_value, "4");
    // order counts patches from 0 in manifest order, so the third one has 2.
    EXPECT_EQ(p.patches[2].order, 2);
    EXPECT_EQ(p.patches[2].fields.size(), 2u);
    EXPECT_TRUE(p.patches[2].has_when_integer);
    ASSERT_EQ(p.overlays.size(), 1u);
    // The manifest gives no size; it is taken from the three-byte payload.
    EXPECT_EQ(p.overlays[0].size, 3);
    // The relative name is stored as a full path, so later users need not know the package
    // directory.
    EXPECT_EQ(p.overlays[0].file, r.dir + "/abc.bin");
    // The same plugin id may appear twice in one feature, here once without and once with a
    // netplay setting.
    EXPECT_EQ(p.plugins.size(), 3u);
    EXPECT_TRUE(p.plugins[1].netplay_input);

    // The catalog's developer rule drops feature g and what it owns.
    ModPackage stripped = p;
    EXPECT_TRUE(ModPackageManager::strip_developer_features(stripped));
    EXPECT_EQ(stripped.features.size(), 1u);
    // Both features have an option n. The one left belongs to f, so removal has to go by the
    // owning feature and not by the option id alone.
    EXPECT_EQ(stripped.options.size(), 1u);
    // Both psx.one entries stay and psx.host goes with g.
    EXPECT_EQ(stripped.plugins.size(), 2u);
    EXPECT_TRUE(stripped.resources.empty());
    // The patches all belong to f, so none may disappear.
    EXPECT_EQ(stripped.patches.size(), 3u);
}

// Builds the package by hand to reach states that a manifest would not get past the reader, such
// as an option with an empty label.
TEST(ModManifest, IntegerConstraintChecks) {
    ModPackage p;
    p.options.resize(2);
    p.options[0].feature = p.options[1].feature = "f";
    p.options[0].id = "a";
    p.options[0].label = "Low";
    p.options[1].id = "b";
    p.options[0].kind = p.options[1].kind = kOptionInteger;
    ModConstraint c;
    c.feature = "f";
    // The package declares no option "c". The check still passes below, because values come from
    // the callback and the package is needed for labels in messages.
    c.options = {"a", "b", "c"};
    // 3, 5, 5 is in order for the default direction: equal neighbours are allowed.
    std::map<std::string, std::string> values = {{"a", "3"}, {"b", "5"}, {"c", "5"}};
    // Captures values by reference, so the edits further down reach the check without building a
    // new callback.
    auto value_of = [&](const std::string& id) { return values[id]; };
    std::string why;
    EXPECT_TRUE(check_integer_constraint(p, c, value_of, &why));
    // Now the first pair, 3 then 5, breaks the rule, and the message names the labels of a and b.
    c.direction = kOrderNonincreasing;
    EXPECT_FALSE(check_integer_constraint(p, c, value_of, &why));
    EXPECT_EQ(why, "Low must be greater than or equal to ");  // an empty label stays empty
    // A leading zero is not the plain decimal form of a number, so "05" counts as a non-integer
    // even though its value would keep the order.
    values["c"] = "05";
    // Set back to the direction that passed before, leaving the text "05" as the sole cause of the
    // refusal.
    c.direction = kOrderNondecreasing;
    EXPECT_FALSE(check_integer_constraint(p, c, value_of, &why));
    EXPECT_EQ(why, "constraint references a non-integer value");
    c.kind = kConstraintRequiresFeature;
    // A constraint of another kind is refused rather than ignored, and the caller may pass null
    // when it does not want a reason.
    EXPECT_FALSE(check_integer_constraint(p, c, value_of, nullptr));
}

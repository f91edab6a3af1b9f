// The "pfx 1" preset format: the parser's errors with their line numbers,
// defaults and the forced last pass, the built-in presets, and preset and
// shader files read only from the preset's folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/test_util.h"
#include "render_gl/post/post_preset.h"

namespace {

// These cases push preset text through the parser, the built-in and file loaders and the uniform
// override store, then inspect the result. A parse takes the text, a preset name and a shader
// lookup, fills a PostPreset and returns 1, or returns 0 with a message in the caller's buffer. A
// preset that parsed is released with post_preset_clear before the same object is loaded again.
// The overrides live outside any preset, so their test empties the store at both ends.
struct ParseCase {
    const char* text;
    const char* error;  // null: parses
};

const ParseCase kErrors[] = {
    {"", "line 0: empty preset"},
    {"# only a comment\n\n", "line 2: empty preset"},
    {"pfx 1\n# comments only\n", "line 2: no passes"},
    {"pfx 2\n", "line 1: expected 'pfx 1' first"},
    {"pass a\n", "line 1: expected 'pfx 1' first"},
    {"pfx 1\nshader builtin:blur\n", "line 2: 'shader' outside a pass"},
    {"pfx 1\npfx 1\n", "line 2: 'pfx' outside a pass"},
    {"pfx 1\npass a\nshader builtin:blur\npfx 1\n", "line 4: unknown directive 'pfx'"},
    {"pfx 1\npass a\nshader builtin:blur\npass a\n", "line 4: duplicate pass 'a'"},
    {"pfx 1\npass\n", "line 2: pass needs a name"},
    {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument"},
    {"pfx 1\npass a\nshader builtin:nope\n", "line 3: unknown built-in shader 'nope'"},
    {"pfx 1\npass a\nshader other.glsl\n", "line 3: built-in presets take built-in shaders only: 'other.glsl'"},
    {"pfx 1\npass a\ninput u_tex\n", "line 3: input <sampler> <source>"},
    {"pfx 1\npass a\ninput u_tex previous\n", "line 3: the first pass has no previous"},
    {"pfx 1\npass a\nshader builtin:blur\ninput u_tex b\npass b\n",
     "line 4: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
    {"pfx 1\npass a\ninput a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
     "line 7: more than 4 inputs"},
    {"pfx 1\npass a\nuniform\n", "line 3: uniform needs a name"},
    {"pfx 1\npass a\nuniform u_dir\n", "line 3: uniform 'u_dir' needs 1..4 values"},
    {"pfx 1\npass a\nuniform u_dir 1 two\n", "line 3: bad number 'two'"},
    {"pfx 1\npass a\nscale 0\n", "line 3: scale must be in (0, 4]"},
    {"pfx 1\npass a\nscale 4.5\n", "line 3: scale must be in (0, 4]"},
    {"pfx 1\npass a\nscale\n", "line 3: scale must be in (0, 4]"},
    {"pfx 1\npass a\nformat rgb\n", "line 3: format must be rgba8 or rgba16f"},
    {"pfx 1\npass a\nfilter cubic\n", "line 3: filter must be linear or nearest"},
    {"pfx 1\npass a\nblend add\n", "line 3: blend must be replace or screen"},
    {"pfx 1\npass a\ngenerated maybe\n", "line 3: generated must be reuse or run"},
    {"pfx 1\npass a\nwobble 1\n", "line 3: unknown directive 'wobble'"},
    {"pfx 1\npass a\n", "pass 'a' has no shader"},
    {"pfx 1\npass a\nshader builtin:blur\nblend screen\npass b\nshader builtin:blur\n",
     "pass 'a': only the last pass may blend"},
};

class PresetErrors : public ::testing::TestWithParam<ParseCase> {};

// A count of zero alone could hide a shader left behind by an earlier pass, as in the
// duplicate-pass row, where one shader was already accepted. The loop therefore walks the whole
// fixed array, whatever the count says. A failed parse leaves nothing to release, so there is no
// clear here.
TEST_P(PresetErrors, NameTheLineAndLeaveNoPasses) {
    PostPreset p;
    char err[256] = {};
    // With post_builtin_shader as the lookup, "other.glsl" is refused by name;
    // post_preset_load_file accepts a file inside its folder.
    EXPECT_EQ(post_preset_parse(GetParam().text, "t", post_builtin_shader, nullptr, &p, err, sizeof err), 0);
    EXPECT_STREQ(err, GetParam().error);
    EXPECT_EQ(p.pass_count, 0);
    for (const PostPass& pass : p.passes) EXPECT_EQ(pass.shader, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, PresetErrors, ::testing::ValuesIn(kErrors));

TEST(PresetParse, DefaultsSourcesAndTheForcedLastPass) {
    // The layout is loose on purpose of the checks below: a leading tab, comments after
    // directives, and "0.5x", which reads as 0.5. The second pass also asks for scale 4 and
    // generated reuse, which the last pass does not get.
    const char* text =
        "pfx 1   # header\n"
        "\tpass first\n"
        "shader builtin:blur\n"
        "input u_tex source_down\n"
        "input u_mask mask # why\n"
        "uniform u_dir 1 2 3 4 5\n"
        "scale 0.5x\n"
        "format rgba16f\n"
        "filter nearest\n"
        "generated reuse\n"
        "pass second\n"
        "shader builtin:bloom_composite\n"
        "input u_bloom previous\n"
        "input u_first first\n"
        "input u_depth depth\n"
        "input u_hist history\n"
        "scale 4\n"
        "generated reuse\n"
        "blend screen\n";
    PostPreset p;
    char err[256] = {};
    ASSERT_EQ(post_preset_parse(text, "mine", post_builtin_shader, nullptr, &p, err, sizeof err), 1) << err;
    EXPECT_STREQ(p.name, "mine");
    ASSERT_EQ(p.pass_count, 2);
    // The flags gather over the passes: only the first reads the mask and only the second reads
    // depth.
    EXPECT_EQ(p.uses_mask, 1);
    EXPECT_EQ(p.uses_depth, 1);
    const PostPass& a = p.passes[0];
    EXPECT_STREQ(a.name, "first");
    // Compares the text rather than the pointer, so the preset is free to hold its own copy.
    EXPECT_STREQ(a.shader, post_builtin_shader_text("blur"));
    EXPECT_FLOAT_EQ(a.scale, 0.5f);
    // The choices are stored as numbers: here 1 stands for rgba16f, and below for nearest and for
    // reuse.
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    EXPECT_EQ(a.blend, 0);
    ASSERT_EQ(a.input_count, 2);
    EXPECT_EQ(a.inputs[0].source, kPostSourceDown);
    EXPECT_EQ(a.inputs[1].source, kPostMask);
    ASSERT_EQ(a.uniform_count, 1);
    EXPECT_EQ(a.uniforms[0].count, 4);  // the fifth value is ignored
    EXPECT_FLOAT_EQ(a.uniforms[0].values[3], 4.0f);
    const PostPass& b = p.passes[1];
    EXPECT_FLOAT_EQ(b.scale, 1.0f);  // the last pass draws onto the window
    EXPECT_EQ(b.generated, 0);
    EXPECT_EQ(b.blend, 1);
    // The second pass has no format line, so this is the default, not the rgba16f of the pass
    // before it.
    EXPECT_EQ(b.format, 0);
    ASSERT_EQ(b.input_count, 4);
    // An input from another pass is stored as that pass's index. For the second pass, "previous"
    // and "first" both mean pass 0.
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0);
    EXPECT_EQ(b.inputs[2].source, kPostDepth);
    EXPECT_EQ(b.inputs[3].source, kPostHistory);
    const float v[2] = {7.0f, 8.0f};
    // Setting a uniform replaces its count too: u_dir was parsed with four values and has two
    // afterwards.
    EXPECT_EQ(post_preset_set_uniform(&p, "u_dir", 2, v), 1);
    EXPECT_EQ(p.passes[0].uniforms[0].count, 2);
    post_preset_clear(&p);
    EXPECT_EQ(p.pass_count, 0);
}

TEST(PresetParse, LongTokensAreCut) {
    const std::string name(40, 'n');
    const std::string text = "pfx 1\npass " + name + "\nshader builtin:blur\n";
    PostPreset p;
    char err[256] = {};
    ASSERT_EQ(post_preset_parse(text.c_str(), "t", post_builtin_shader, nullptr, &p, err, sizeof err), 1) << err;
    // Of 40 characters 31 remain, and the cut is silent: the parse still returns 1.
    EXPECT_EQ(std::string(p.passes[0].name), name.substr(0, 31));
    post_preset_clear(&p);
}

TEST(PresetBuiltin, BloomAndFxaa) {
    PostPreset p;
    char err[256] = {};
    ASSERT_EQ(post_preset_load_builtin("bloom", &p, err, sizeof err), 1) << err;
    ASSERT_EQ(p.pass_count, 8);
    EXPECT_EQ(p.uses_mask, 1);
    EXPECT_EQ(p.passes[0].inputs[0].source, kPostSourceDown);
    EXPECT_FLOAT_EQ(p.passes[0].scale, 0.25f);
    // The pass just before the final composite is the one checked for reuse on generated frames;
    // the composite itself screens onto the window.
    EXPECT_EQ(p.passes[6].generated, 1);
    EXPECT_EQ(p.passes[7].blend, 1);
    EXPECT_FLOAT_EQ(p.passes[7].scale, 1.0f);
    post_preset_clear(&p);
    for (const char* name : {"fxaa", "fxaa_hq"}) {
        ASSERT_EQ(post_preset_load_builtin(name, &p, err, sizeof err), 1) << err;
        EXPECT_EQ(p.pass_count, 1);
        EXPECT_EQ(p.uses_mask, 0);
        // Both presets have a single pass; the first value of its first uniform tells them apart,
        // 0 for fxaa and 1 for fxaa_hq.
        EXPECT_FLOAT_EQ(p.passes[0].uniforms[0].values[0], std::string(name) == "fxaa" ? 0.0f : 1.0f);
        post_preset_clear(&p);
    }
    EXPECT_EQ(post_preset_load_builtin("sepia", &p, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'sepia'");
}

// Binary mode keeps the byte count exact, which the size limit test relies on. The stream is a
// temporary, so the file is closed before the caller goes on, and an existing file is replaced.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The refused files secret.glsl and notes.txt do exist, so their errors come from the folder and
// extension checks, not from a failed open. "lib/../../secret.glsl" starts inside the folder and
// leaves it only once the dots are resolved, which a look at the first component would miss.
TEST(PresetFiles, ShadersComeOnlyFromThePresetsFolder) {
    kxtest::TempDir dir;
    std::filesystem::create_directories(dir / "fx" / "lib");
    write(dir / "fx" / "lib" / "tint.glsl", "void main() { o = vec4(1.0); }\n");
    write(dir / "secret.glsl", "void main() {}\n");
    write(dir / "fx" / "notes.txt", "not a shader\n");
    struct Case {
        const char* shader;
        const char* error;  // null: loads
    } cases[] = {
        {"lib/tint.glsl", nullptr},
        {"builtin:fxaa", nullptr},
        {"builtin:none", "line 3: unknown built-in shader 'none'"},
        {"../secret.glsl", "line 3: shader '../secret.glsl' is outside the preset's folder"},
        {"lib/../../secret.glsl", "line 3: shader 'lib/../../secret.glsl' is outside the preset's folder"},
        {"notes.txt", "line 3: shader 'notes.txt' is not a .glsl, .frag, .fs or .fsh file"},
        {"missing.glsl", nullptr},  // error checked below: names the joined path
    };
    const std::string preset = (dir / "fx" / "my.pfx").string();
    for (const Case& c : cases) {
        write(preset, std::string("pfx 1\npass one\nshader ") + c.shader + "\n");
        PostPreset p;
        char err[512] = {};
        const int32_t ok = post_preset_load_file(preset.c_str(), &p, err, sizeof err);
        // This case has a null error in the table, which the general check below would read as
        // "loads", so it must be handled first.
        if (std::string(c.shader) == "missing.glsl") {
            EXPECT_EQ(ok, 0);
            EXPECT_NE(std::string(err).find("line 3: cannot open '"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(ok, c.error == nullptr ? 1 : 0) << c.shader << ": " << err;
        if (c.error != nullptr) {
            EXPECT_STREQ(err, c.error) << c.shader;
        }
        post_preset_clear(&p);
    }
    // An absolute reference outside the folder is refused the same way.
    write(preset, "pfx 1\npass one\nshader " + (dir / "secret.glsl").string() + "\n");
    PostPreset p;
    char err[512] = {};
    EXPECT_EQ(post_preset_load_file(preset.c_str(), &p, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("is outside the preset's folder"), std::string::npos) << err;
    // A preset is a regular .pfx file.
    EXPECT_EQ(post_preset_load_file((dir / "fx" / "notes.txt").c_str(), &p, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("is not a .pfx preset"), std::string::npos) << err;
    // The name ends in .pfx, so the directory passes the extension check and reaches the one for
    // regular files.
    std::filesystem::create_directories(dir / "fx" / "dir.pfx");
    EXPECT_EQ(post_preset_load_file((dir / "fx" / "dir.pfx").c_str(), &p, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("is not a regular file"), std::string::npos) << err;
}

TEST(PresetFiles, AFileAboveOneMebibyteIsRefused) {
    kxtest::TempDir dir;
    const std::string path = (dir / "big.glsl").string();
    // One byte over the limit fails; the second half of the test shows that exactly the limit
    // still loads.
    write(path, std::string(kPostMaxFileBytes + 1, ' '));
    char err[512] = {};
    EXPECT_EQ(post_read_file(path.c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), "'" + path + "' too large");
    write(path, std::string(kPostMaxFileBytes, ' '));
    // The text comes back zero-terminated in a buffer the caller owns and must release with
    // std::free.
    char* text = post_read_file(path.c_str(), err, sizeof err);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).size(), kPostMaxFileBytes);
    std::free(text);
}

// Once sixteen names are held, further ones are dropped and the older ones stay: of u_0 to u_19,
// u_16 and later are lost.
TEST(PresetOverrides, NamesAreKeptUpToSixteen) {
    post_uniform_overrides_clear();
    const float v[4] = {1, 2, 3, 4};
    for (int i = 0; i < 20; ++i) post_uniform_override(("u_" + std::to_string(i)).c_str(), v);
    const float nan4[4] = {NAN, 0, 0, 0};
    // u_0 is already held, so a full store cannot be why this is ignored; its first value must
    // still be 1 below.
    post_uniform_override("u_0", nan4);  // not finite: ignored
    post_uniform_override(std::string(32, 'x').c_str(), v);
    // Room for 32 entries shows that the 16 returned is the store's own limit and not the size of
    // this array.
    PostOverride copy[32];
    EXPECT_EQ(post_uniform_overrides_copy(copy, 32), 16);
    float got[4] = {};
    EXPECT_TRUE(post_uniform_override_find("u_0", got));
    EXPECT_FLOAT_EQ(got[0], 1.0f);
    EXPECT_FALSE(post_uniform_override_find("u_17", got));
    post_uniform_overrides_clear();
}

}  // namespace

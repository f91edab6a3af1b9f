// Post-processing presets: the "pfx 1" text format of an effect's passes,
// its parser, the built-in shader bodies and presets (bloom, fxaa,
// fxaa_hq), and the reading of preset and shader files.
//
// A preset, line by line ("#" starts a comment):
//   pfx 1
//   pass <name>                     starts a pass
//   shader builtin:<name> | <file>  its GLSL body
//   input <sampler> <source>        source, source_down, mask, depth,
//                                   history, previous or an earlier pass
//   uniform <name> <1..4 numbers>
//   scale <(0, 4]>   format rgba8|rgba16f   filter linear|nearest
//   generated reuse|run              blend replace|screen
// The last pass draws onto the window at scale 1.
//
// Files are read only from the folder of the user's preset: a shader
// reference may not leave it, and only regular files with a preset (.pfx)
// or shader (.glsl, .frag, .fs, .fsh) extension are read.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kPostMaxPasses = 16;
constexpr int kPostMaxInputs = 4;
constexpr int kPostMaxUniforms = 8;
constexpr size_t kPostMaxFileBytes = 1048576;

// Input sources; n >= 0 is the output of pass n of the same effect.
constexpr int32_t kPostSource = -1;
constexpr int32_t kPostMask = -2;
constexpr int32_t kPostSourceDown = -3;
constexpr int32_t kPostDepth = -4;
constexpr int32_t kPostHistory = -5;

struct PostInput {
    char sampler[32];
    int32_t source;
};

struct PostUniform {
    char name[32];
    int32_t count;  // 1..4
    float values[4];
};

struct PostPass {
    char name[32];
    char* shader;  // owned by the preset
    float scale;   // (0, 4]
    int32_t format;     // 0 rgba8, 1 rgba16f
    int32_t filter;     // 0 linear, 1 nearest
    int32_t generated;  // 1 reuse the real frame's output, 0 run
    int32_t blend;      // 0 replace, 1 screen
    int32_t input_count;
    int32_t uniform_count;
    PostInput inputs[kPostMaxInputs];
    PostUniform uniforms[kPostMaxUniforms];
};

struct PostPreset {
    char name[32];
    int32_t pass_count;
    int32_t uses_mask;
    int32_t uses_depth;
    PostPass passes[kPostMaxPasses];
};

// Turns a shader reference into a new GLSL body (malloc'd), or null with a
// message in err. base_dir is the preset's folder (may be null).
using PostShaderResolver = char* (*)(const char* reference, const char* base_dir, char* err, size_t err_size);

// 1 on success; otherwise the message in err and no passes in out.
int32_t post_preset_parse(const char* text, const char* name, PostShaderResolver resolver, const char* base_dir,
                          PostPreset* out, char* err, size_t err_size);
// Frees the shader bodies and empties the preset.
void post_preset_clear(PostPreset* preset);

// Resolvers: built-in presets take only "builtin:<name>"; preset files take
// that or a file in the preset's folder.
char* post_builtin_shader(const char* reference, const char* base_dir, char* err, size_t err_size);
char* post_file_shader(const char* reference, const char* base_dir, char* err, size_t err_size);
// A whole file (at most 1 MiB) as a NUL-terminated malloc'd buffer.
char* post_read_file(const char* path, char* err, size_t err_size);

int32_t post_preset_load_file(const char* path, PostPreset* out, char* err, size_t err_size);
int32_t post_preset_load_builtin(const char* name, PostPreset* out, char* err, size_t err_size);
// The built-in body by name ("fxaa", "bloom_bright", "blur",
// "bloom_composite"); null when unknown.
const char* post_builtin_shader_text(const char* name);
// Every uniform of that name in every pass: count = min(count, 4) and its
// first values. How many were changed.
int32_t post_preset_set_uniform(PostPreset* preset, const char* name, int32_t count, const float* values);

// The override table (16 names) that the chain uses instead of a preset's
// uniform values; guarded by a spin lock (any thread).
void post_uniform_override(const char* name, const float values[4]);
// Copies the override for name into values; false when there is none.
bool post_uniform_override_find(const char* name, float values[4]);
struct PostOverride {
    char name[32];
    float values[4];
};
int32_t post_uniform_overrides_copy(PostOverride* out, int32_t max);
void post_uniform_overrides_clear();

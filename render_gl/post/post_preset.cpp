// The "pfx 1" preset parser, the built-in shaders and presets, and the
// confined reading of preset and shader files.
#include "render_gl/post/post_preset.h"
#include "config/shared/file_kind.h"

#include <SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// ---- built-in shader bodies (the chain declares the inputs, uniforms and
// the common prologue: v_uv, u_rcp, u_size, u_org, u_time, u_proj, o) ----

const char* const kFxaa = R"(float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 fx_at(vec2 uv) { return texture(u_tex, uv).rgb; }
void main() {
    vec2 uv = v_uv;
    vec3 rgb_m = fx_at(uv);
    float l_m = fx_luma(rgb_m);
    float l_n = fx_luma(fx_at(uv + vec2(0.0, u_rcp.y)));
    float l_s = fx_luma(fx_at(uv - vec2(0.0, u_rcp.y)));
    float l_e = fx_luma(fx_at(uv + vec2(u_rcp.x, 0.0)));
    float l_w = fx_luma(fx_at(uv - vec2(u_rcp.x, 0.0)));
    float l_max = max(l_m, max(max(l_n, l_s), max(l_e, l_w)));
    float l_min = min(l_m, min(min(l_n, l_s), min(l_e, l_w)));
    float range = l_max - l_min;
    bool hq = u_quality > 0.5;
    if (range < max(hq ? 0.0417 : 0.0625, l_max * 0.125)) {
        o = vec4(rgb_m, 1.0);
        return;
    }
    float l_ne = fx_luma(fx_at(uv + u_rcp));
    float l_sw = fx_luma(fx_at(uv - u_rcp));
    float l_nw = fx_luma(fx_at(uv + vec2(-u_rcp.x, u_rcp.y)));
    float l_se = fx_luma(fx_at(uv + vec2(u_rcp.x, -u_rcp.y)));
    // Second differences across rows and columns, the centre ones doubled.
    float edge_h = abs(l_nw + l_sw - 2.0 * l_w) + 2.0 * abs(l_n + l_s - 2.0 * l_m) + abs(l_ne + l_se - 2.0 * l_e);
    float edge_v = abs(l_nw + l_ne - 2.0 * l_n) + 2.0 * abs(l_w + l_e - 2.0 * l_m) + abs(l_sw + l_se - 2.0 * l_s);
    bool horz = edge_h >= edge_v;
    float l_1 = horz ? l_s : l_w;
    float l_2 = horz ? l_n : l_e;
    float g_1 = abs(l_1 - l_m), g_2 = abs(l_2 - l_m);
    float gradient = 0.25 * max(g_1, g_2);
    float step_len = horz ? u_rcp.y : u_rcp.x;
    float l_local;
    if (g_1 >= g_2) {
        step_len = -step_len;
        l_local = 0.5 * (l_1 + l_m);
    } else {
        l_local = 0.5 * (l_2 + l_m);
    }
    vec2 cur = uv;
    if (horz) cur.y += 0.5 * step_len; else cur.x += 0.5 * step_len;
    vec2 off = horz ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
    vec2 p_1 = cur - off, p_2 = cur + off;
    float e_1 = fx_luma(fx_at(p_1)) - l_local, e_2 = fx_luma(fx_at(p_2)) - l_local;
    bool done_1 = abs(e_1) >= gradient, done_2 = abs(e_2) >= gradient;
    int steps = hq ? 12 : 8;
    for (int i = 1; i < steps && !(done_1 && done_2); ++i) {
        float q = i < 4 ? 1.5 : (i < 7 ? 2.0 : 4.0);
        if (!done_1) {
            p_1 -= off * q;
            e_1 = fx_luma(fx_at(p_1)) - l_local;
            done_1 = abs(e_1) >= gradient;
        }
        if (!done_2) {
            p_2 += off * q;
            e_2 = fx_luma(fx_at(p_2)) - l_local;
            done_2 = abs(e_2) >= gradient;
        }
    }
    float d_1 = horz ? uv.x - p_1.x : uv.y - p_1.y;
    float d_2 = horz ? p_2.x - uv.x : p_2.y - uv.y;
    bool nearer_1 = d_1 < d_2;
    float edge_len = max(d_1 + d_2, 1e-6);
    bool centre_below = l_m - l_local < 0.0;
    bool ends_differ = ((nearer_1 ? e_1 : e_2) < 0.0) != centre_below;
    float edge_off = ends_differ ? 0.5 - min(d_1, d_2) / edge_len : 0.0;
    float avg = (2.0 * (l_n + l_s + l_e + l_w) + l_ne + l_nw + l_se + l_sw) / 12.0;
    float s = clamp(abs(avg - l_m) / range, 0.0, 1.0);
    s = (-2.0 * s + 3.0) * s * s;
    float shift = max(edge_off, s * s * 0.75);
    if (horz) uv.y += shift * step_len; else uv.x += shift * step_len;
    o = vec4(fx_at(uv), 1.0);
}
)";

// Weights the colour by the mean of four mask taps, so unmasked areas give black, then applies a
// soft threshold to the brightest channel l. With u_thr 0.55 and k 0.15 the curve starts at l
// 0.40. At l 0.55, s is 0.15, squared over 0.6 gives about 0.0375, and the colour is scaled by
// 0.0375 / 0.55. At l 0.70 the curve reaches 0.15, which equals l - u_thr, so the straight part
// takes over without a step. The 1e-4 floor keeps black pixels from dividing by zero.
const char* const kBloomBright = R"(void main() {
    vec2 q = 0.25 / u_size;
    float m = 0.25 * (texture(u_mask, v_uv + q).r + texture(u_mask, v_uv - q).r +
                      texture(u_mask, v_uv + vec2(q.x, -q.y)).r + texture(u_mask, v_uv + vec2(-q.x, q.y)).r);
    vec3 c = texture(u_tex, v_uv).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 1e-5);
    o = vec4(c * max(s, l - u_thr) / max(l, 1e-4), 1.0);
}
)";

// One direction of a separable blur. The five weights add up to 1, so brightness is kept. With
// u_dir of length 1 the offsets 1.38 and 3.23 fall between texels, and linear filtering makes each
// fetch blend two of them; with the nearest filter the weights would no longer fit. A longer u_dir
// spreads the same taps wider.
const char* const kBlur = R"(void main() {
    vec2 d = u_dir * u_rcp;
    vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
    c += (texture(u_tex, v_uv + d * 1.3846154).rgb + texture(u_tex, v_uv - d * 1.3846154).rgb) * 0.3162162;
    c += (texture(u_tex, v_uv + d * 3.2307692).rgb + texture(u_tex, v_uv - d * 3.2307692).rgb) * 0.0702703;
    o = vec4(c, 1.0);
}
)";

// Fetches the mask by exact texel: subtracting u_org turns the window pixel into one counted from
// the picture's corner. Pixels with a mask below 0.5 are discarded, so the glow lands on marked
// ones only. The output is the glow alone, without the picture, so it relies on the pass's screen
// blend to be added to what is already drawn.
const char* const kBloomComposite = R"(void main() {
    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// A name and a static text, used for both the shader table and the preset table.
struct Builtin {
    const char* name;
    const char* text;
};
const Builtin kShaders[] = {
    {"fxaa", kFxaa}, {"bloom_bright", kBloomBright}, {"blur", kBlur}, {"bloom_composite", kBloomComposite}};

// Both FXAA presets use one shader. It tests u_quality > 0.5: at 0 it searches along an edge in up
// to 8 steps and ignores contrast below 0.0625, at 1 it takes up to 12 steps and lowers that floor
// to 0.0417.
const char* const kPresetFxaa = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n";
const char* const kPresetFxaaHq = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 1\n";
// Six blur passes follow the bright pass, horizontal and vertical in turn, with u_dir growing from
// 1 to 3 so that the glow widens at quarter size. Since the passes are chained by "previous",
// their order is part of the result. The text goes through the ordinary parser, so each directive
// needs its own newline; the leading # lines count as blank and may stand before "pfx 1".
const char* const kPresetBloom =
    "# [video] bloom: glow from 3D and additive primitives only (the mask).\n"
    "# Smooth motion's generated frames reuse the real frame's glow (bright and\n"
    "# blur) and run only the masked composite over their own picture. Nothing\n"
    "# copies the full-size image: the bright pass reads it already scaled\n"
    "# down and the composite blends onto the window.\n"
    "pfx 1\n"
    "pass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\nscale 0.25\n"
    "format rgba16f\ngenerated reuse\nuniform u_thr 0.55\n"
    "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 1 0\n"
    "pass v1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 1\n"
    "pass h2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 2 0\n"
    "pass v2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 2\n"
    "pass h3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 3 0\n"
    "pass v3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 3\n"
    "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\n"
    "uniform u_strength 1.0\nblend screen\n";

const Builtin kPresets[] = {{"bloom", kPresetBloom}, {"fxaa", kPresetFxaa}, {"fxaa_hq", kPresetFxaaHq}};

// Formats into a buffer, cutting text that is too long and keeping the terminator. A null or
// zero-sized buffer is accepted and nothing is written, so callers that want no message can leave
// it out. Also used for names and paths, not just errors.
void put(char* err, size_t size, const char* fmt, ...) {
    if (err == nullptr || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
}

// Built-in text is copied to the heap because post_preset_clear releases shader bodies with free,
// whether they came from a table or from a file.
char* copy_text(const char* text, char* err, size_t err_size) {
    const size_t n = std::strlen(text);
    auto* out = static_cast<char*>(std::malloc(n + 1));
    if (out == nullptr) {
        put(err, err_size, "out of memory");
        return nullptr;
    }
    std::memcpy(out, text, n + 1);
    return out;
}

// Compares exactly, including the dot and the case of the letters: "a.glsl" matches ".glsl" but
// "a.GLSL" does not. A name without an extension gives an empty string and fails.
bool has_extension(const fs::path& p, std::initializer_list<const char*> extensions) {
    const std::string e = p.extension().string();
    for (const char* x : extensions)
        if (e == x) return true;
    return false;
}

// Reads a token of at most `keep` characters (longer ones are cut, the rest
// skipped); returns the position after it.
const char* token(const char* p, char* out, size_t keep) {
    while (*p == ' ' || *p == '\t') ++p;
    // The blank skipping above stops at a newline, so a token cannot come from the next line; an
    // empty result means the line has no more words. A # ends a word even without a blank before
    // it: "0.5#half" gives "0.5". The buffer must hold keep + 1 bytes for the terminator.
    size_t n = 0;
    while (*p != 0 && *p != '\t' && *p != '\n' && *p != '\r' && *p != ' ' && *p != '#') {
        if (n < keep) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    return p;
}

// True only if the whole word is a number: "1.5" passes, while "1.5x" and an empty word fail.
bool exactly_number(const char* s, float* v) {
    char* end = nullptr;
    *v = std::strtof(s, &end);
    return end != s && *end == 0;
}

}  // namespace

// Returns the static text itself, which must not be freed, or null for an unknown name. Use
// post_builtin_shader for a copy the caller owns.
const char* post_builtin_shader_text(const char* name) {
    for (const Builtin& b : kShaders)
        if (std::strcmp(b.name, name) == 0) return b.text;
    return nullptr;
}

// The resolver given to the parser for built-in presets. The folder argument is ignored and exists
// so that the signature matches post_file_shader. The 8 is the length of "builtin:", so
// "builtin:blur" looks up "blur". The returned copy belongs to the caller.
char* post_builtin_shader(const char* reference, const char*, char* err, size_t err_size) {
    if (std::strncmp(reference, "builtin:", 8) != 0) {
        put(err, err_size, "built-in presets take built-in shaders only: '%s'", reference);
        return nullptr;
    }
    const char* text = post_builtin_shader_text(reference + 8);
    if (text == nullptr) {
        put(err, err_size, "unknown built-in shader '%s'", reference + 8);
        return nullptr;
    }
    return copy_text(text, err, err_size);
}

// Reads a whole file into a terminated heap buffer that the caller frees, or returns null with the
// reason in err. The size is found by seeking to the end and back before anything is allocated.
char* post_read_file(const char* path, char* err, size_t err_size) {
    std::FILE* f = fopen_input_file(path);
    if (f == nullptr) {
        put(err, err_size, "cannot open '%s'", path);
        return nullptr;
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // A negative size means that ftell failed. It is refused here, before the cast below would
    // turn it into a huge allocation.
    if (size < 0 || static_cast<unsigned long>(size) > kPostMaxFileBytes) {
        std::fclose(f);
        put(err, err_size, "'%s' too large", path);
        return nullptr;
    }
    auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (text == nullptr) {
        std::fclose(f);
        put(err, err_size, "out of memory");
        return nullptr;
    }
    const size_t got = std::fread(text, 1, static_cast<size_t>(size), f);
    std::fclose(f);
    // The terminator goes after the bytes really read, so a short read gives a shorter string
    // rather than uninitialised memory at the end.
    text[got] = 0;
    return text;
}

// The resolver for presets loaded from disk. Built-in references are passed on, so a file preset
// may mix both kinds. Other references are joined to the preset's folder, resolved, checked and
// then read; the result is a heap string owned by the caller.
char* post_file_shader(const char* reference, const char* base_dir, char* err, size_t err_size) {
    if (std::strncmp(reference, "builtin:", 8) == 0) return post_builtin_shader(reference, base_dir, err, err_size);
    char joined[1024];
    // An absolute reference is used as it stands but must still pass the folder test below.
    // Without a folder the reference is relative to the working directory, and "." serves as the
    // folder to compare with.
    if (reference[0] == '/' || base_dir == nullptr || base_dir[0] == 0) {
        put(joined, sizeof joined, "%s", reference);
    } else if (std::snprintf(joined, sizeof joined, "%s/%s", base_dir, reference) >= int(sizeof joined)) {
        put(err, err_size, "shader path '%s' too long", reference);
        return nullptr;
    }
    // A shader lives in the preset's folder (or below it), is a regular file
    // and has a shader extension: a reference cannot reach other files.
    std::error_code ec;
    // Both paths are resolved before they are compared, so ".." parts and symbolic links in the
    // existing part count by where they lead, not by how they are spelled.
    const fs::path folder = fs::weakly_canonical(fs::path(base_dir != nullptr && base_dir[0] != 0 ? base_dir : "."), ec);
    const fs::path file = fs::weakly_canonical(fs::path(joined), ec);
    // For folder /p, the file /p/sub/a.glsl gives "sub/a.glsl" and is accepted, while /q/a.glsl
    // gives "../q/a.glsl" and is refused by its first part. An empty result means the two paths
    // cannot be related.
    const auto rel = file.lexically_relative(folder);
    if (ec || rel.empty() || *rel.begin() == "..") {
        put(err, err_size, "shader '%s' is outside the preset's folder", reference);
        return nullptr;
    }
    // Tests the resolved name, so a link called a.glsl that leads to a .txt file is refused.
    if (!has_extension(file, {".glsl", ".frag", ".fs", ".fsh"})) {
        put(err, err_size, "shader '%s' is not a .glsl, .frag, .fs or .fsh file", reference);
        return nullptr;
    }
    // A missing file passes this test on purpose of the message: post_read_file then reports that
    // it cannot be opened.
    if (fs::exists(file, ec) && !fs::is_regular_file(file, ec)) {
        put(err, err_size, "shader '%s' is not a regular file", reference);
        return nullptr;
    }
    return post_read_file(file.c_str(), err, err_size);
}

// Frees the shader bodies and empties the preset. It goes through all slots, not just pass_count
// of them, so the preset must have been parsed or zeroed before. The pointers are reset, which
// makes a second call harmless.
void post_preset_clear(PostPreset* preset) {
    if (preset == nullptr) return;
    for (int i = 0; i < kPostMaxPasses; ++i) {
        std::free(preset->passes[i].shader);
        preset->passes[i].shader = nullptr;
    }
    preset->pass_count = 0;
    preset->uses_mask = preset->uses_depth = 0;
}

// Parses line by line, each directive after "pass" changing the newest pass, then checks the
// preset as a whole. Returns 1 with out owning the shader bodies until post_preset_clear, or 0
// with a message in err and the bodies already freed.
int32_t post_preset_parse(const char* text, const char* name, PostShaderResolver resolver, const char* base_dir,
                          PostPreset* out, char* err, size_t err_size) {
    if (out == nullptr) return 0;
    // Overwrites out without freeing anything, so a preset that still holds shaders must be
    // cleared before it is parsed into again. The zeros are also the defaults: rgba8, linear,
    // replace and run.
    std::memset(out, 0, sizeof *out);
    put(out->name, sizeof out->name, "%s", name != nullptr ? name : "");
    char message[200] = {};
    int line = 0;
    bool seen_pfx = false;
    bool line_error = true;  // the message carries its line number
    // Returns false in every case, so a check can store its message and leave in one statement.
    auto fail = [&](const char* fmt, auto... args) {
        std::snprintf(message, sizeof message, fmt, args...);
        return false;
    };
    // Handles one line and returns false on an error. It works on its own copy of p, so the loop
    // outside still stands at the line's start when it looks for the newline. Blank and comment
    // lines give an empty key and succeed.
    auto parse_line = [&](const char* p) -> bool {
        char key[32];
        p = token(p, key, 31);
        if (key[0] == 0) return true;
        if (!seen_pfx) {
            char v[32];
            token(p, v, 31);
            if (std::strcmp(key, "pfx") != 0 || std::strcmp(v, "1") != 0) return fail("expected 'pfx 1' first");
            seen_pfx = true;
            return true;
        }
        if (std::strcmp(key, "pass") == 0) {
            char pass_name[32];
            token(p, pass_name, 31);
            if (out->pass_count >= kPostMaxPasses) return fail("more than %d passes", kPostMaxPasses);
            if (pass_name[0] == 0) return fail("pass needs a name");
            for (int i = 0; i < out->pass_count; ++i)
                if (std::strcmp(out->passes[i].name, pass_name) == 0) return fail("duplicate pass '%s'", pass_name);
            PostPass& pass = out->passes[out->pass_count++];
            std::memcpy(pass.name, pass_name, sizeof pass.name);
            // The zeroed value would not be a valid scale, so full size is set explicitly.
            pass.scale = 1.0f;
            return true;
        }
        // Everything below changes the current pass, so any other word before the first "pass"
        // line is an error.
        if (out->pass_count == 0) return fail("'%s' outside a pass", key);
        const int index = out->pass_count - 1;
        PostPass& pass = out->passes[index];
        if (std::strcmp(key, "shader") == 0) {
            char reference[512];
            token(p, reference, 511);
            if (reference[0] == 0) return fail("shader needs an argument");
            char why[256] = {};
            char* body = resolver(reference, base_dir, why, sizeof why);
            if (body == nullptr) return fail("%s", why);
            // A second shader line in the same pass replaces the first. The old body is released
            // only once the new one has been resolved.
            std::free(pass.shader);
            pass.shader = body;
            return true;
        }
        if (std::strcmp(key, "input") == 0) {
            char sampler[32], source[32];
            p = token(p, sampler, 31);
            token(p, source, 31);
            if (sampler[0] == 0 || source[0] == 0) return fail("input <sampler> <source>");
            if (pass.input_count >= kPostMaxInputs) return fail("more than %d inputs", kPostMaxInputs);
            int32_t value = 0;
            if (std::strcmp(source, "source") == 0) {
                value = kPostSource;
            } else if (std::strcmp(source, "mask") == 0) {
                value = kPostMask;
                // This flag and uses_depth belong to the whole preset, so one pass that reads the
                // input is enough to set them.
                out->uses_mask = 1;
            } else if (std::strcmp(source, "source_down") == 0) {
                value = kPostSourceDown;
            } else if (std::strcmp(source, "depth") == 0) {
                value = kPostDepth;
                out->uses_depth = 1;
            } else if (std::strcmp(source, "history") == 0) {
                value = kPostHistory;
            } else if (std::strcmp(source, "previous") == 0) {
                if (index == 0) return fail("the first pass has no previous");
                value = index - 1;
            } else {
                // -100 marks "not found", since a found pass is stored as its index, 0 or higher.
                // Only passes before this one are searched, so a pass cannot read itself or a
                // later one. The reserved words were tested first, so a pass called "mask" cannot
                // be reached by its name.
                value = -100;
                for (int i = 0; i < index; ++i)
                    if (std::strcmp(out->passes[i].name, source) == 0) value = i;
                if (value == -100)
                    return fail("unknown input '%s' (source, mask, depth, history, previous or an earlier pass)",
                                source);
            }
            PostInput& in = pass.inputs[pass.input_count++];
            std::memcpy(in.sampler, sampler, sizeof in.sampler);
            in.source = value;
            return true;
        }
        if (std::strcmp(key, "uniform") == 0) {
            char uname[32];
            p = token(p, uname, 31);
            if (pass.uniform_count >= kPostMaxUniforms) return fail("more than %d uniforms", kPostMaxUniforms);
            if (uname[0] == 0) return fail("uniform needs a name");
            // Values not given stay 0: "u_dir 1 0" stores 1, 0, 0, 0 with a count of 2. Reading
            // stops at the end of the line or after four numbers.
            float values[4] = {};
            int count = 0;
            for (; count < 4; ++count) {
                char v[32];
                p = token(p, v, 31);
                if (v[0] == 0) break;
                if (!exactly_number(v, &values[count])) return fail("bad number '%s'", v);
            }
            if (count == 0) return fail("uniform '%s' needs 1..4 values", uname);
            PostUniform& u = pass.uniforms[pass.uniform_count++];
            std::memcpy(u.name, uname, sizeof u.name);
            u.count = count;
            std::memcpy(u.values, values, sizeof values);
            return true;
        }
        if (std::strcmp(key, "scale") == 0) {
            char v[32];
            token(p, v, 31);
            const float s = v[0] != 0 ? std::strtof(v, nullptr) : 0.0f;
            // Written as a negated range so that NaN is refused too. A missing value was turned
            // into 0 above and fails here as well.
            if (!(s > 0.0f && s <= 4.0f)) return fail("scale must be in (0, 4]");
            pass.scale = s;
            return true;
        }
        struct Choice {
            const char* key;
            const char* a;
            const char* b;
            int32_t* field;
            const char* message;
        };
        // Directives with two choices: the first word stores 0, the second 1. The fields point
        // into the current pass, so the table is built anew for each line that gets this far.
        const Choice choices[] = {
            {"format", "rgba8", "rgba16f", &pass.format, "format must be rgba8 or rgba16f"},
            {"filter", "linear", "nearest", &pass.filter, "filter must be linear or nearest"},
            {"blend", "replace", "screen", &pass.blend, "blend must be replace or screen"},
            {"generated", "run", "reuse", &pass.generated, "generated must be reuse or run"},
        };
        for (const Choice& c : choices) {
            if (std::strcmp(key, c.key) != 0) continue;
            char v[16];
            token(p, v, 15);
            if (std::strcmp(v, c.a) == 0)
                *c.field = 0;
            else if (std::strcmp(v, c.b) == 0)
                *c.field = 1;
            else
                return fail("%s", c.message);
            return true;
        }
        return fail("unknown directive '%s'", key);
    };
    bool ok = text != nullptr && text[0] != 0;
    if (!ok) {
        std::snprintf(message, sizeof message, "empty preset");
    } else {
        // The text is not split or changed: token stops at a newline by itself, and strchr finds
        // the next line. A last line without a newline is parsed before the loop ends.
        for (const char* p = text; *p != 0;) {
            ++line;
            if (!parse_line(p)) {
                ok = false;
                break;
            }
            const char* nl = std::strchr(p, '\n');
            if (nl == nullptr) break;
            p = nl + 1;
        }
    }
    if (ok) {
        // Reached when the text holds only blank lines and comments.
        if (!seen_pfx) {
            ok = fail("empty preset");
        } else if (out->pass_count == 0) {
            ok = fail("no passes");
        } else {
            for (int i = 0; i < out->pass_count && ok; ++i)
                if (out->passes[i].shader == nullptr) {
                    // These checks concern a whole pass, and the line counter already stands at
                    // the end of the text, so the message names the pass instead.
                    line_error = false;
                    ok = fail("pass '%s' has no shader", out->passes[i].name);
                }
            // The last pass is forced to full size and to run on generated frames, whatever the
            // preset says: "scale 0.5" or "generated reuse" there has no effect and gives no
            // error.
            PostPass& last = out->passes[out->pass_count - 1];
            last.scale = 1.0f;
            last.generated = 0;
            for (int i = 0; i + 1 < out->pass_count && ok; ++i)
                if (out->passes[i].blend == 1) {
                    line_error = false;
                    ok = fail("pass '%s': only the last pass may blend", out->passes[i].name);
                }
        }
    }
    if (ok) return 1;
    if (line_error)
        put(err, err_size, "line %d: %s", line, message);
    else
        put(err, err_size, "%s", message);
    post_preset_clear(out);
    return 0;
}

// Loads a .pfx file, with its folder as the base for shader references. A missing file gets past
// the regular-file test and is reported by the read.
int32_t post_preset_load_file(const char* path, PostPreset* out, char* err, size_t err_size) {
    if (path == nullptr || out == nullptr) return 0;
    std::error_code ec;
    const fs::path p(path);
    if (!has_extension(p, {".pfx"})) {
        put(err, err_size, "'%s' is not a .pfx preset", path);
        return 0;
    }
    if (fs::exists(p, ec) && !fs::is_regular_file(p, ec)) {
        put(err, err_size, "'%s' is not a regular file", path);
        return 0;
    }
    char* text = post_read_file(path, err, err_size);
    if (text == nullptr) return 0;
    const char* slash = std::strrchr(path, '/');
    std::string base = slash != nullptr ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
    // For "/a.pfx" the part before the slash is empty, which would mean the working directory, so
    // the root is put back. "dir/a.pfx" gives "dir", and a bare "a.pfx" passes null.
    if (slash == path) base = "/";
    const int32_t ok =
        post_preset_parse(text, path, post_file_shader, base.empty() ? nullptr : base.c_str(), out, err, err_size);
    // The preset keeps copies of its names and shader bodies, so the text can go whether or not
    // the parse succeeded.
    std::free(text);
    return ok;
}

int32_t post_preset_load_builtin(const char* name, PostPreset* out, char* err, size_t err_size) {
    for (const Builtin& b : kPresets)
        if (std::strcmp(b.name, name) == 0)
            return post_preset_parse(b.text, name, post_builtin_shader, nullptr, out, err, err_size);
    put(err, err_size, "unknown preset '%s'", name);
    return 0;
}

// Sets every uniform of this name in all passes and returns how many were changed, 0 if there are
// none. In the bloom preset "u_strength" changes one, while "u_dir" would change all six blurs.
// More than four values are cut to four, and the count replaces the one declared in the preset.
int32_t post_preset_set_uniform(PostPreset* preset, const char* name, int32_t count, const float* values) {
    if (preset == nullptr || name == nullptr || values == nullptr || count < 1) return 0;
    const int32_t n = count < 4 ? count : 4;
    int32_t changed = 0;
    for (int i = 0; i < preset->pass_count; ++i)
        for (int j = 0; j < preset->passes[i].uniform_count; ++j) {
            PostUniform& u = preset->passes[i].uniforms[j];
            if (std::strcmp(u.name, name) != 0) continue;
            u.count = n;
            std::memcpy(u.values, values, sizeof(float) * static_cast<size_t>(n));
            ++changed;
        }
    return changed;
}

// ---- uniform overrides ----

namespace {
// Guards the table and its count; the functions below hold it only for a short search or copy.
// Entries from 0 to override_count - 1 are valid.
SDL_SpinLock override_lock = 0;
PostOverride overrides[16];
int32_t override_count = 0;
}  // namespace

// Stores four values under a name, replacing those of an existing entry. Empty names, names of 32
// characters or more and values that are not finite are ignored. These tests come before the lock,
// so an early return cannot leave it held.
void post_uniform_override(const char* name, const float values[4]) {
    if (name == nullptr || name[0] == 0 || std::strlen(name) >= 32 || values == nullptr) return;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(values[i])) return;
    SDL_AtomicLock(&override_lock);
    int found = -1;
    for (int i = 0; i < override_count; ++i)
        if (std::strcmp(overrides[i].name, name) == 0) found = i;
    // When all 16 entries are taken, a new name is dropped without notice, while known names can
    // still be updated.
    if (found < 0 && override_count < 16) {
        found = override_count++;
        std::snprintf(overrides[found].name, sizeof overrides[found].name, "%s", name);
    }
    if (found >= 0) std::memcpy(overrides[found].values, values, sizeof overrides[found].values);
    SDL_AtomicUnlock(&override_lock);
}

// Copies the values out under the lock, so a reader cannot see a half-written set. If the name is
// not found, values is left untouched.
bool post_uniform_override_find(const char* name, float values[4]) {
    bool found = false;
    SDL_AtomicLock(&override_lock);
    for (int i = 0; i < override_count && !found; ++i)
        if (std::strcmp(overrides[i].name, name) == 0) {
            std::memcpy(values, overrides[i].values, sizeof overrides[i].values);
            found = true;
        }
    SDL_AtomicUnlock(&override_lock);
    return found;
}

// Copies at most max entries and returns how many; out must have room for that number.
int32_t post_uniform_overrides_copy(PostOverride* out, int32_t max) {
    SDL_AtomicLock(&override_lock);
    const int32_t n = override_count < max ? override_count : max;
    for (int32_t i = 0; i < n; ++i) out[i] = overrides[i];
    SDL_AtomicUnlock(&override_lock);
    return n;
}

// Resetting the count is enough: the old entries are no longer searched and are overwritten as new
// names arrive.
void post_uniform_overrides_clear() {
    SDL_AtomicLock(&override_lock);
    override_count = 0;
    SDL_AtomicUnlock(&override_lock);
}

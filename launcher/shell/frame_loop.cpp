/*
 * Runs the launcher's window on Dear ImGui, SDL and OpenGL, from creating the UI context to
 * tearing it down, and turns the way it ended into a result code. backend_run loads textures, then
 * loops: it sleeps until an event or a timed wake, routes input, draws the preparation window, the
 * job modal or the launcher itself, and swaps. Work off the UI thread goes through one
 * ModOperationWorker that lives on backend_run's stack, so the loop ends only after that worker
 * has been joined. The window and its GL context must exist before the call, and textures and
 * fonts are created and freed while that context is alive. Pointer position, held input and wake
 * times carry over from one frame to the next.
 */
#include "launcher/shell/frame_loop.h"
#include "config/shared/file_kind.h"

#include <SDL.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "launcher/cards/card_manager.h"
#include "launcher/shell/automation_script.h"
#include "launcher/netplay/moderation.h"
#include "launcher/shell/emoji.h"
#include "launcher/shell/emoji_font.h"
#include "launcher/shell/entry.h"
#include "launcher/shell/input_routing.h"
#include "launcher/shell/main_screen.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/binding_model.h"
#include "launcher/model/console_bindings.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/shell/bindings.h"
#include "launcher/shell/panel_registry.h"
#include "launcher/shell/redraw_policy.h"
#include "launcher/shell/theme.h"

// Filled by load_textures and emptied by release_textures. The ids belong to the GL context, so
// they are good only between those two calls inside backend_run.
LauncherTextures launcher_textures;
// Not an owner: it points at backend_run's local worker and goes back to null before that function
// returns, so code that runs outside the loop must expect null.
ModOperationWorker* mod_operation_worker = nullptr;
// Null means no measuring. When set, the loop appends one work_ms entry for each drawn frame and
// sets first_swap_ms once, counted from the start time already held in the structure.
LauncherFrameTimes* launcher_frame_times = nullptr;

namespace {

ImU32 col(const LauncherColor& c, float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

std::string asset(const char* relative) { return launcher_asset_path(relative); }
std::string img(const char* name) { return launcher_asset_path((std::string("assets/img/") + name).c_str()); }

// Reads the 18-byte TGA header, whose byte 16 is the bits per pixel. A 32-bit image carries its
// own alpha; a wrong extension, an unreadable file or a short header gives false, which sends
// load_textures to the colour-keyed loader instead.
bool is_32bit_tga(const std::string& path) {
    if (path.size() < 4 || strcasecmp(path.c_str() + path.size() - 4, ".tga") != 0) return false;
    FILE* f = fopen_input_file(path.c_str());
    if (f == nullptr) return false;
    unsigned char header[18];
    const bool ok = std::fread(header, 1, sizeof header, f) == sizeof header && header[16] == 32;
    std::fclose(f);
    return ok;
}

// Overwrites the whole texture set without releasing what it held, so a second call needs
// release_textures first. Images a profile doesn't name keep the empty value from the reset.
void load_textures(const LauncherModel* m) {
    LauncherTextures& t = launcher_textures;
    t = LauncherTextures{};
    const ConsoleProfile* p = m->profile;
    const char* box_art = m->host != nullptr ? m->host->box_art_path : nullptr;
    // The temporary string from img() lives until the end of this full statement, so its c_str()
    // is still valid inside the call. Splitting the choice into a separate pointer variable would
    // leave that pointer dangling.
    t.box_art = load_texture_file(box_art != nullptr && box_art[0] != 0 ? box_art : img("boxart.tga").c_str());
    const std::string pad = img(p != nullptr && p->pad_image != nullptr && *p->pad_image ? p->pad_image : "pad.tga");
    t.pad = is_32bit_tga(pad) ? load_texture_file(pad.c_str()) : load_texture_keyed(pad.c_str(), 24);
    if (p != nullptr && p->pad_analog_image != nullptr && *p->pad_analog_image != 0)
        t.pad_analog = load_texture_file(img(p->pad_analog_image).c_str());
    if (p != nullptr && p->pad_digital_image != nullptr && *p->pad_digital_image != 0)
        t.pad_digital = load_texture_file(img(p->pad_digital_image).c_str());
    t.brand = load_texture_file(img("brand_game.tga").c_str());
    // The game's own brand image wins; this is the fallback when it has id 0. Without a profile
    // the name is brand_mark.tga, while a profile with a null or empty brand_image gets no second
    // attempt.
    const char* brand = p != nullptr ? p->brand_image : "brand_mark.tga";
    if (t.brand.id == 0 && brand != nullptr && *brand != 0) t.brand = load_texture_file(img(brand).c_str());
    if (p != nullptr && p->wordmark_image != nullptr && *p->wordmark_image != 0)
        t.wordmark = load_texture_file(img(p->wordmark_image).c_str());
    // Cartridge art is loaded only when there are local players; otherwise these entries stay
    // empty and their release still runs over them.
    if (launcher_local_player_count(m) > 0) {
        const char* carts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga", "cart_green.tga"};
        for (int i = 0; i < 5; i++) t.cart[i] = load_texture_file(img(carts[i]).c_str());
        t.tpak_empty = load_texture_file(img("tpak_empty.tga").c_str());
    }
    t.verdict_ok = load_texture_file(img("verdict_ok.tga").c_str());
    t.verdict_warn = load_texture_file(img("verdict_warn.tga").c_str());
    t.verdict_bad = load_texture_file(img("verdict_bad.tga").c_str());
    t.verdict_none = load_texture_file(img("verdict_none.tga").c_str());
    t.memcard = load_texture_file(img("memcard.tga").c_str());
}

void release_textures() {
    LauncherTextures& t = launcher_textures;
    // Has to name every texture load_textures can fill. A field added there but not here would
    // keep its GL texture after the launcher closed.
    LauncherTexture* all[] = {&t.box_art,    &t.pad,          &t.pad_analog,   &t.pad_digital, &t.brand,
                              &t.wordmark,   &t.cart[0],      &t.cart[1],      &t.cart[2],     &t.cart[3],
                              &t.cart[4],    &t.tpak_empty,   &t.verdict_ok,   &t.verdict_warn,
                              &t.verdict_bad, &t.verdict_none, &t.memcard};
    for (LauncherTexture* x : all) texture_release(x);
}

// Adds glyphs to the font added just before it, so a base font must already be in the atlas. The
// file is opened once beforehand because ImGui treats a missing font file as a programming error
// and asserts; here a missing file simply leaves those glyphs out.
void merge_font_file(const std::string& path, const ImWchar* ranges, float size, float density) {
    if (path.empty()) return;
    FILE* f = fopen_input_file(path.c_str());
    if (f == nullptr) return;
    std::fclose(f);
    ImFontConfig c;
    c.MergeMode = true;
    c.PixelSnapH = true;
    c.OversampleH = c.OversampleV = 2;
    c.RasterizerMultiply = 1.0f;
    ImGui::GetIO().Fonts->AddFontFromFileTTF(path.c_str(), size * (density > 0 ? density : 1.0f), &c, ranges);
}

// Rebuilds the whole atlas for one display scale. Glyphs are rasterised at font_size times the
// scale and then shrunk by FontGlobalScale, so layout stays in logical units while the text stays
// sharp: size 16 at scale 1.5 is rasterised at 24 pixels and drawn as 24 / 1.5 = 16. Must run
// outside a frame, since ImGui locks the atlas between NewFrame and Render.
void build_fonts(const LauncherTheme* theme, float scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    const float density = scale > 0 ? scale : 1.0f;
    const float px = theme->font_size * density;
    // Inclusive first/last pairs ended by a zero. ImGui keeps the pointer and reads the ranges
    // only when the atlas is built, so these arrays are static rather than local.
    static const ImWchar base_ranges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
    static const ImWchar symbol_ranges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF,
                                            0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
    ImFontConfig c;
    c.OversampleH = c.OversampleV = 2;
    ImFont* base = nullptr;
    const std::string base_path = asset("assets/fonts/LatoLatin-Regular.ttf");
    if (FILE* f = fopen_input_file(base_path.c_str())) {
        std::fclose(f);
        base = io.Fonts->AddFontFromFileTTF(base_path.c_str(), px, &c, base_ranges);
    }
    // The built-in font stands in when the Lato file is missing, because the merges and the custom
    // glyphs below need a font to attach to.
    if (base == nullptr) {
        ImFontConfig d;
        d.SizePixels = px;
        base = io.Fonts->AddFontDefault(&d);
    }
    merge_font_file(asset("assets/fonts/NotoSansJP-Subset.ttf"), io.Fonts->GetGlyphRangesJapanese(),
                    theme->font_size, density);
    merge_font_file(asset("assets/fonts/NotoSansSymbols2-Regular.ttf"), symbol_ranges, theme->font_size, density);
    // The outline emoji of the higher planes do not fit this UI library's
    // 16-bit glyph type and are left out.
    io.FontGlobalScale = 1.0f / density;
    // Colour glyphs (flags and emoji) as custom glyphs of the base font, their pixels
    // copied into the atlas once it is packed.
    emoji_registry_raster(static_cast<int>(std::floor(theme->font_size + 0.5f)));
    std::vector<std::pair<int, int>> rects;  // registry index, atlas rectangle
    for (int i = 0; i < emoji_registry_count(); i++) {
        const EmojiGlyph g = emoji_registry_glyph(i);
        if (g.pixels == nullptr) continue;
        // Only reserves atlas space and registers the glyph; no pixels exist yet. The advance is
        // one more than the width, so neighbouring glyphs do not touch.
        const int id = io.Fonts->AddCustomRectFontGlyph(base, static_cast<ImWchar>(g.code_point), g.width, g.height,
                                                        static_cast<float>(g.width + 1),
                                                        ImVec2(0, (theme->font_size - static_cast<float>(g.height)) / 2));
        rects.emplace_back(i, id);
    }
    // Rectangles get their place in the atlas here, so they have to be registered before this call
    // and their pixels copied after it.
    io.Fonts->Build();
    unsigned char* atlas = nullptr;
    int aw = 0, ah = 0;
    io.Fonts->GetTexDataAsRGBA32(&atlas, &aw, &ah);
    for (const auto& [index, id] : rects) {
        const ImFontAtlasCustomRect* r = io.Fonts->GetCustomRectByIndex(id);
        const EmojiGlyph g = emoji_registry_glyph(index);
        if (r == nullptr || !r->IsPacked()) continue;
        // Copies row by row, clipped to the rectangle and to the atlas edges. Offsets are in
        // pixels times 4 bytes of RGBA: with an atlas 512 wide, a rectangle at (10, 100) and y =
        // 2, the row starts at (102 * 512 + 10) * 4 = 208936.
        for (int y = 0; y < g.height && y < r->Height && r->Y + y < ah; y++) {
            const int cols = std::min<int>({g.width, r->Width, aw - r->X});
            std::memcpy(atlas + (static_cast<size_t>(r->Y + y) * aw + r->X) * 4,
                        g.pixels + static_cast<size_t>(y) * g.width * 4, static_cast<size_t>(cols) * 4);
        }
    }
    // The GL texture still holds the previous atlas. Creating it anew uploads the RGBA pixels
    // ImGui keeps, now including the glyphs copied above.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

ImVec4 color(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// The longest start of text that, followed by an ellipsis, wraps into
// height at width; cut on a UTF-8 character boundary.
std::string fit_lines(const char* text, float width, float height) {
    const auto fits = [&](const std::string& t) { return ImGui::CalcTextSize(t.c_str(), nullptr, false, width).y <= height; };
    const std::string whole = text;
    if (fits(whole)) return whole;
    size_t lo = 0, hi = whole.size();
    // Binary search on the byte count. mid is rounded up so that lo = mid always moves forward:
    // with lo 4 and hi 5 it tries 5, where rounding down would try 4 for ever. If not even one
    // byte fits, lo ends at 0 and the result is the ellipsis alone.
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (fits(whole.substr(0, mid) + "\xe2\x80\xa6")) lo = mid;
        else hi = mid - 1;
    }
    // The search counts bytes and may stop inside a multi-byte character, so the cut then moves
    // back past continuation bytes (10xxxxxx) to the start of that character.
    lo = std::min<size_t>(lo, 256);  // at most 259 bytes with the ellipsis
    while (lo > 0 && (static_cast<unsigned char>(whole[lo]) & 0xC0) == 0x80) lo--;
    return whole.substr(0, lo) + "\xe2\x80\xa6";
}

// Drawn in place of the launcher while the worker runs. It only reads progress and sets
// cancel_requested; joining the thread and acting on the outcome happen at the top of
// backend_run's loop.
void draw_preparation_window(ModOperationWorker& s, bool close_requested) {
    const LauncherTheme* t = current_launcher_theme;
    // Closing counts as a cancel when the operation allows one. When it doesn't, the window stays
    // until the worker is done.
    if ((s.close_when_done || close_requested) && s.can_cancel) s.cancel_requested = true;
    ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_launcher_backdrop(vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(t->bg.r, t->bg.g, t->bg.b, t->bg.a));
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Preparing your game...");
    float fraction;
    std::string text;
    {
        // Progress is copied out under the lock and drawn after it is released, so the worker
        // isn't held up by the drawing.
        std::lock_guard<std::mutex> lock(s.mutex);
        fraction = s.progress_fraction;
        text = s.progress_text;
    }
    // A negative fraction means the amount is unknown: the bar then fills once every two seconds.
    // At 3 s, 3 * 0.5 = 1.5 leaves 0.5, a half-full bar.
    if (fraction < 0) fraction = std::fmod(static_cast<float>(ImGui::GetTime()) * 0.5f, 1.0f);
    ImGui::ProgressBar(fraction, ImVec2(-1, 12), "");
    if (!text.empty()) ImGui::TextWrapped("%s", text.c_str());
    ImGui::TextWrapped("%s", s.close_when_done ? "Closing when preparation finishes."
                                               : "Checking and preparing your selected content. Please wait.");
    if (s.can_cancel && !s.cancel_requested) {
        if (ImGui::Button("Cancel")) s.cancel_requested = true;
    } else if (s.cancel_requested) {
        ImGui::TextUnformatted("Canceling preparation...");
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

// The last pointer position routed to the UI: a window without input focus
// (hidden, or under a display without a window manager) gets no position
// from the backend's global mouse query, yet its synthetic clicks must land.
bool routed_mouse_valid = false;
ImVec2 routed_mouse;

void note_routed_mouse(const SDL_Event& e) {
    if (e.type == SDL_MOUSEMOTION) {
        routed_mouse = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
        routed_mouse_valid = true;
    }
}

// Steps in only when the backend left no valid position. It has to run after the SDL backend's
// NewFrame, which sets MousePos, and before ImGui::NewFrame, which reads it.
void apply_routed_mouse(ImGuiIO& io) {
    if (routed_mouse_valid && !ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = routed_mouse;
}

// Number of frames to run before closing by itself. Unset or non-numeric text gives 0, and the
// loop treats anything not above 0 as no limit.
int smoke_frame_limit() {
    const char* v = std::getenv("JQZ_SMOKE_FRAMES");
    return v != nullptr ? std::atoi(v) : 0;
}

using FrameClock = std::chrono::steady_clock;

double ms_between(FrameClock::time_point from, FrameClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Views that keep the redraw policy busy, so they update without input. The idle preparation check
// in backend_run spells out the same four views by hand; a view added here probably belongs there
// too.
bool is_netplay_view(int view) {
    return view == kViewNetplay || view == kViewLobby || view == kViewNetplayMode || view == kViewSignIn;
}

// Whether the player holds something the UI acts on over time: a mouse
// button, a key, a pad direction (navigation repeats while held), or an
// item kept active (a drag). A text field stays active while it has the
// keyboard; its cursor asks for timed wakes instead.
bool ui_input_held(const ImGuiIO& io) {
    if (ImGui::IsAnyItemActive() && !io.WantTextInput) return true;
    for (bool down : io.MouseDown)
        if (down) return true;
    for (bool down : io.KeysDown)
        if (down) return true;
    for (float v : io.NavInputs)
        if (v > 0.0f) return true;
    return false;
}

}  // namespace

const char* launcher_ui_backend_name() { return "Dear ImGui"; }

const char* launcher_ui_library_version() { return ImGui::GetVersion(); }

// Rooted paths and drive paths such as C:/x come back unchanged; everything else is placed under
// the program's folder. An empty path gives that folder itself, which is how the moderation list's
// location is found. If SDL can't tell the folder, the path stays relative to the working
// directory.
std::string launcher_asset_path(const char* relative) {
    const std::string rel = normalize_path_text(relative);
    if (!rel.empty() && rel[0] == '/') return rel;
    if (rel.size() >= 3 && std::isalpha(static_cast<unsigned char>(rel[0])) && rel[1] == ':' &&
        (rel[2] == '/' || rel[2] == '\\'))
        return rel;
    std::string dir;
    // SDL hands over ownership of this string, so it is copied and then freed with SDL_free.
    if (char* base = SDL_GetBasePath()) {
        dir = base;
        SDL_free(base);
    }
    if (!dir.empty() && !rel.empty() && dir.back() != '/') dir += '/';
    return dir + rel;
}

void draw_launcher_backdrop(float x, float y, float w, float h) {
    const LauncherTheme* t = current_launcher_theme;
    // The theme is set only while backend_run is running; outside it there is nothing to draw
    // with.
    if (t == nullptr) return;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    // Two gradients meet at 42% of the height, running from bg to bg_alt and back to bg: a height
    // of 720 splits at 302.4. Both use bg_alt along the shared edge, so no seam shows.
    const float split = y + h * 0.42f;
    dl->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + w, split), col(t->bg), col(t->bg), col(t->bg_alt),
                                col(t->bg_alt));
    dl->AddRectFilledMultiColor(ImVec2(x, split), ImVec2(x + w, y + h), col(t->bg_alt), col(t->bg_alt), col(t->bg),
                                col(t->bg));
    // A 90-unit accent glow at the top. The lower edge keeps the accent colour at zero alpha, so
    // the glow fades out without shifting towards another colour.
    dl->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + w, y + 90), col(t->accent, 0.1f), col(t->accent, 0.1f),
                                col(t->accent, 0.0f), col(t->accent, 0.0f));
    // The scanlines lie over everything, windows included, as on a CRT.
    if (t->scanlines) {
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        for (float ly = y; ly < y + h; ly += 3) fg->AddLine(ImVec2(x, ly), ImVec2(x + w, ly), col(t->scanline));
    }
}

// Has to be called on each frame the job runs. OpenPopup is repeated every time, which leaves an
// already open popup open, and EndPopup is called only when BeginPopupModal returned true, as
// ImGui requires.
void draw_setup_progress(const LauncherModel* m, const LauncherTheme* t) {
    ImGui::OpenPopup("Setup progress");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_AlwaysAutoResize))
        return;
    const char* tool = m->host != nullptr ? m->host->tool_label : nullptr;
    // The job's own title comes first, then the host's tool label, then the plain word.
    const char* heading = m->job_title[0] != 0 ? m->job_title : tool != nullptr && *tool != 0 ? tool : "Setup";
    ImGui::TextColored(color(t->accent), "%s", heading);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(color(t->text_dim), "Please wait \xe2\x80\x94 %s is working. Do not close this window.",
                       m->title[0] != 0 ? m->title : "this game");
    ImGui::Dummy(ImVec2(1, 14));
    const char* status = m->job_progress_text[0] != 0 ? m->job_progress_text : "Working\xe2\x80\xa6";
    // The job passes only text, so its severity is read from the wording. The matches are
    // case-sensitive; changing these phrases where the job writes them loses the warning colour.
    const bool warning = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") != nullptr ||
                         std::strstr(status, "DO NOT") != nullptr;
    // Two lines, whatever the text: the modal keeps its height.
    const float lines = ImGui::GetFontSize() * 2 + 1;
    // The start of the text is remembered so that the cursor can be set to a fixed distance below
    // it. With a font size of 16 the block takes 33 units, whether the status fills one line or
    // two.
    const float top = ImGui::GetCursorPosY();
    const std::string shown = fit_lines(status, ImGui::GetContentRegionAvail().x, lines);
    ImGui::TextColored(color(warning ? t->warn : t->accent), "%s", shown.c_str());
    ImGui::SetCursorPosY(top + lines);
    ImGui::Dummy(ImVec2(1, 8));
    // A negative job_progress means no measured fraction, and job_elapsed drives the bar instead.
    ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_elapsed, ImVec2(-1, 14), "");
    if (m->status_message[0] != 0) {
        ImGui::Dummy(ImVec2(1, 8));
        ImGui::TextColored(color(t->warn), "%s", m->status_message);
    }
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}

// Blocks until the launcher is done and returns how it ended: the model's exit_request when one
// was made, 2 for a plain close, 0 when a job was still marked running. exit_request is updated to
// match, except that it becomes 0 in the job case.
int backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    launcher_boot_mark("kvq:backend_run:begin");
    // The headers this was compiled with must match the library linked in.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Both of these outlive a run, so they are reset here for a launcher opened a second time in
    // the same process.
    option_capture = OptionCaptureState{};
    gamepad_used = false;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Stops ImGui from writing its own imgui.ini for window positions.
    io.IniFilename = nullptr;
    const char* nav_env = std::getenv("JQZ_NAV_ALWAYS");
    const bool nav_always = nav_env != nullptr && nav_env[0] == '1';
    current_launcher_theme = theme;
    ImGui_ImplSDL2_InitForOpenGL(platform->window, platform->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_mark("kvq:imgui_gl_ready");
    load_textures(model);
    if (!load_flag_sheet(img("flags.png").c_str()))
        std::fprintf(stderr, "[kvq] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
    launcher_boot_mark("kvq:textures_loaded");
    // The ignore / block list lies beside the program; read once a run.
    if (!moderation_list_loaded()) load_moderation_list(launcher_asset_path("").c_str());
    script_load();

    // The worker thread uses this object, so it must outlive the thread. Every way out of the loop
    // below requires commit.running to be false, and it is cleared only after the join.
    ModOperationWorker commit;
    mod_operation_worker = &commit;
    const int smoke = smoke_frame_limit();
    int frame = 0;
    // Zero never equals a real scale, which is always above 0 here, so the first drawn frame
    // builds the fonts.
    float fonts_scale = 0.0f;
    bool first_swap = false;
    bool fonts_built_once = false;
    // What the redraw decision needs from the frames before.
    FrameClock::time_point last_input = FrameClock::now(), last_draw = last_input - std::chrono::seconds(1);
    // Has a meaning only while wake_asked is true.
    FrameClock::time_point wake_at{};
    int frames_since_input = 0;
    bool held = false, wake_asked = false;

    for (;;) {
        // Taken once per pass, so that the drawing, the idle preparation and the script below
        // agree on which screen this frame shows, even when the job ends halfway through.
        const bool job_running = model->job_running != 0;
        // A close over unsaved card drafts waits for the card manager's answer.
        if (card_manager.close_launcher) platform->close_requested = true;
        else if (platform->close_requested && model->exit_request == 0 && card_manager_hold_launcher_close())
            platform->close_requested = false;
        if ((model->exit_request != 0 || platform->close_requested) && !commit.running && !job_running) break;
        // After the join the worker's results can be read without its lock. The order of the cases
        // matters: a pending close comes before cancel, success and failure, so a preparation that
        // succeeds during a close does not set exit_request through play_after.
        if (commit.running && commit.done.load(std::memory_order_acquire)) {
            if (commit.thread.joinable()) commit.thread.join();
            commit.running = false;
            if (commit.close_when_done || platform->close_requested) {
                platform->close_requested = true;
            } else if (commit.cancel_requested) {
                std::snprintf(model->status_text, sizeof model->status_text, "Preparation canceled.");
                launcher_set_view(model, kViewMods);
            } else if (commit.succeeded) {
                model->status_text[0] = 0;
                if (commit.play_after) model->exit_request = 1;
            } else {
                // error_text is preferred and the fallback is used when it is empty. snprintf cuts
                // long text to the size of status_text.
                std::snprintf(model->status_text, sizeof model->status_text, "%s",
                              !commit.error_text.empty() ? commit.error_text.c_str()
                                                         : commit.fallback_error_text.c_str());
                launcher_set_view(model, kViewMods);
            }
            if (platform->close_requested || model->exit_request != 0) break;
        }
        // Counts passes that reach the drawing, not waits that timed out: a limit of 3 draws three
        // frames and closes at the top of the fourth pass. A running preparation or job is allowed
        // to finish first.
        if (smoke > 0 && frame >= smoke) {
            if (commit.running) {
                commit.close_when_done = true;
            } else {
                platform->close_requested = true;
                if (!job_running) break;
            }
        }

        // Nothing is drawn until there is something to draw: the wait
        // sleeps until an event or the time the decision names, and an
        // untouched launcher costs next to nothing.
        const bool capturing_input = model->capture.capture_active || model->capture.keymap_capture_active ||
                                     model->capture.hotkey_capture_active || option_capture.owner != 0;
        RedrawInputs redraw;
        // Whatever moves on without an input event has to be listed here. Left out, it would stall
        // while the loop sleeps waiting for the player.
        redraw.busy = commit.running || commit.start_requested || job_running || smoke > 0 || script_running() ||
                      capturing_input || is_netplay_view(model->view) || card_manager.close_launcher;
        redraw.input_held = held || script_mouse_held();
        redraw.frames_since_input = frames_since_input;
        const auto before_wait = FrameClock::now();
        redraw.ms_since_input = ms_between(last_input, before_wait);
        redraw.has_wake = wake_asked;
        redraw.ms_until_wake = wake_asked ? ms_between(before_wait, wake_at) : 0;
        redraw.ms_since_draw = ms_between(last_draw, before_wait);
        const RedrawDecision decision = launcher_redraw_decide(redraw);
        SDL_Event event;
        bool have = decision.draw ? SDL_PollEvent(&event) != 0 : SDL_WaitEventTimeout(&event, decision.wait_ms) != 0;
        // A wait that ended without an event decides again (after the
        // checks above) rather than drawing.
        if (!decision.draw && !have) continue;
        frame++;

        // Taken after the wait, so sleeping isn't counted as work. It is also the base for
        // last_input, last_draw and the next wake time.
        const auto work_start = std::chrono::steady_clock::now();
        if (have) {
            last_input = work_start;
            frames_since_input = 0;
        }
        const RoutePreparation prep{commit.running, &commit.close_when_done};
        // Empties the whole queue before drawing, so a burst of mouse moves costs one frame. An
        // event for which routing returns false is kept from ImGui, but its pointer position is
        // still noted.
        while (have) {
            if (route_launcher_event(&event, platform, model, prep)) ImGui_ImplSDL2_ProcessEvent(&event);
            note_routed_mouse(event);
            have = SDL_PollEvent(&event) != 0;
        }

        platform_refresh_scale(platform);
        const float scale = platform->display_scale > 0 ? platform->display_scale : 1.0f;
        // A changed scale or a changed emoji set calls for a new atlas. When the scale differs,
        // the emoji check is skipped for that pass.
        if (scale != fonts_scale || emoji_registry_take_changed()) {
            build_fonts(theme, scale);
            static bool printed = false;
            if (!printed) {
                std::fprintf(stderr, "[kvq] color emoji backend: %s; flags: %s\n", emoji_provider_name(),
                             flag_sheet_loaded() ? "bundled sheet" : "provider");
                printed = true;
            }
            apply_launcher_style(theme);
            fonts_scale = scale;
            if (!fonts_built_once) launcher_boot_mark("kvq:fonts_built");
            fonts_built_once = true;
        }
        // During a preparation the pads are neither rescanned nor synced into the model, and no
        // binding capture reads them.
        if (!commit.running) {
            launcher_gamepad_count = refresh_gamepads(launcher_gamepads, 8, model->gyro_available != 0);
            psx_sync_pads(model, launcher_gamepads, launcher_gamepad_count);
            snes_sync_pads(model, launcher_gamepads, launcher_gamepad_count);
            capture_pad_state_checks(model);
        }

        ImGui_ImplOpenGL3_NewFrame();
        const bool capturing = model->capture.capture_active || model->capture.keymap_capture_active || model->capture.hotkey_capture_active;
        // Set before the SDL backend's NewFrame, which reads this flag when it fills the
        // navigation inputs. It is off during a capture, so the button being bound does not also
        // move the selection, and it stays off until a gamepad has been used.
        if (!commit.running && !capturing && gamepad_used) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL2_NewFrame();
        // Replaces the size the backend just set from the window: a window of 1920x1080 pixels
        // with a ui_scale of 1.5 lays out as 1280x720. It must stay between the backend's NewFrame
        // and ImGui::NewFrame.
        if (platform->ui_scale != 1.0f && platform->logical_width > 0) {
            io.DisplaySize = ImVec2(static_cast<float>(platform->logical_width),
                                    static_cast<float>(platform->logical_height));
            io.DisplayFramebufferScale = ImVec2(platform->display_scale, platform->display_scale);
        }
        if (platform->ui_scale != 1.0f && platform->logical_width > 0) {
            // The window is in pixels here while the UI lays out in logical
            // units: the pointer is read again and scaled.
            const char* driver = SDL_GetCurrentVideoDriver();
            // Global pointer coordinates can be set against the window position only on these
            // drivers; elsewhere the backend's position or the last routed one is used.
            const bool global = driver != nullptr && (std::strcmp(driver, "windows") == 0 ||
                                                      std::strcmp(driver, "cocoa") == 0 || std::strcmp(driver, "x11") == 0);
            if (global && SDL_GetMouseFocus() == platform->window) {
                int gx = 0, gy = 0, wx = 0, wy = 0;
                SDL_GetGlobalMouseState(&gx, &gy);
                SDL_GetWindowPosition(platform->window, &wx, &wy);
                // Screen position minus window origin, then divided into logical units: a pointer
                // at 900 over a window at 300 with a ui_scale of 1.5 gives 400.
                io.MousePos = ImVec2(static_cast<float>(gx - wx) / platform->ui_scale,
                                     static_cast<float>(gy - wy) / platform->ui_scale);
            }
        }
        apply_routed_mouse(io);
        // The backend rewrites the button state on every frame, so a button held by the script has
        // to be pressed again after it.
        if (script_mouse_held()) io.MouseDown[0] = true;
        ImGui::NewFrame();
        // This UI library hides the navigation cursor after mouse use; the
        // switch keeps it shown.
        if (nav_always) GImGui->NavDisableHighlight = false;

        if (commit.running) {
            draw_preparation_window(commit, platform->close_requested);
        } else if (job_running) {
            // A launcher job covers the launcher until it ends.
            start_queued_job(model);
            poll_launcher_job(model);
            // Read from the model again because polling may just have ended the job; the modal
            // then isn't drawn for one more frame.
            if (model->job_running) draw_setup_progress(model, theme);
        } else {
            draw_launcher(model, theme, static_cast<float>(platform->logical_width));
            card_manager_ui::draw(model);
        }
        ImGui::Render();

        // Background preparation starts only when the player is idle: content loaded, no close or
        // exit pending, no job, no netplay view, no active item and no open popup. Result 1 clears
        // the status text and 3 shows the error on the mods view; other results need nothing here.
        if (!commit.running && model->exit_request == 0 && !platform->close_requested && model->content_loaded &&
            !job_running && model->view != kViewNetplay && model->view != kViewLobby &&
            model->view != kViewNetplayMode && model->view != kViewSignIn && !ImGui::IsAnyItemActive() &&
            !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
            const int r =
                mod_worker_prepare_idle(&commit, model->mod_provider, model->resume_mode, launcher_play_path(model));
            if (r == 1) model->status_text[0] = 0;
            if (r == 3) {
                std::snprintf(model->status_text, sizeof model->status_text, "%s", commit.error_text.c_str());
                launcher_set_view(model, kViewMods);
            }
        }
        // Launched after the frame has been built. A close already asked for becomes
        // close_when_done, so the loop waits for the worker and then leaves.
        if (commit.start_requested) {
            if (platform->close_requested) commit.close_when_done = true;
            mod_worker_launch(&commit);
        }

        // The viewport is in framebuffer pixels, not in the logical units of the layout.
        glViewport(0, 0, platform->pixel_width, platform->pixel_height);
        glClearColor(theme->bg.r, theme->bg.g, theme->bg.b, theme->bg.a);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        // The script advances only on frames that drew the launcher itself. During a preparation
        // or a job, a finished script only asks for a close, which takes effect once that work
        // ends.
        if (commit.running) {
            if (script_finished(platform)) commit.close_when_done = true;
        } else if (job_running) {
            if (script_finished(platform)) platform->close_requested = true;
        } else {
            script_step(platform, model);
        }
        card_manager_take_file_selection();
        // What the next decision reads: held input, the text cursor's blink
        // and the timed wakes this frame's widgets asked for.
        held = ui_input_held(io);
        // A blinking cursor needs a redraw without input, so it asks for a wake at its next
        // change. The wait comes in milliseconds and is passed on in seconds: 400 becomes 0.4.
        if (io.WantTextInput && io.ConfigInputTextCursorBlink && GImGui->InputTextState.ID != 0)
            launcher_wake_within(caret_blink_wait_ms(GImGui->InputTextState.CursorAnim) / 1000.0);
        double wake_seconds = 0;
        wake_asked = launcher_take_wake(&wake_seconds);
        // Counted from the start of this frame's work, so the time spent drawing and swapping does
        // not push the wake back.
        if (wake_asked)
            wake_at = work_start + std::chrono::duration_cast<FrameClock::duration>(
                                       std::chrono::duration<double>(wake_seconds));
        last_draw = work_start;
        frames_since_input++;
        platform_swap(platform);
        // Measured after the swap, so the time the swap blocks is part of work_ms.
        if (launcher_frame_times != nullptr) {
            const auto now = std::chrono::steady_clock::now();
            launcher_frame_times->work_ms.push_back(std::chrono::duration<double, std::milli>(now - work_start).count());
            if (!first_swap)
                launcher_frame_times->first_swap_ms =
                    std::chrono::duration<double, std::milli>(now - launcher_frame_times->start).count();
        }
        if (!first_swap) {
            first_swap = true;
            launcher_boot_mark("kvq:first_swap");
        }
    }

    card_manager_reset();
    launcher_boot_mark("kvq:action_requested");
    // Playing or relaunching keeps the pads' names and deadzones.
    if (model->exit_request == 1 || model->exit_request == 3)
        psx_store_pad_profiles(model, launcher_gamepads, launcher_gamepad_count);
    // Comes after the pad profiles are stored, since storing them reads this same gamepad list.
    close_launcher_gamepads();
    launcher_gamepad_count = 0;
    launcher_boot_mark("kvq:input_closed");
    // Teardown order matters: textures go while the GL context is still there, then the renderer
    // and SDL backends, and the ImGui context they both rely on goes last.
    release_textures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    emoji_registry_clear();
    emoji_font_close();
    unload_flag_sheet();
    current_launcher_theme = nullptr;
    launcher_boot_mark("kvq:backend_closed");

    int result;
    // In resume mode, closing the window without another choice counts as request 1, the same
    // value a finished play preparation sets.
    if (platform->close_requested && model->exit_request == 0 && model->resume_mode) model->exit_request = 1;
    if (model->job_running) {
        model->exit_request = 0;
        result = 0;
    } else if (model->exit_request == 0) {
        model->exit_request = 2;
        result = 2;
    } else {
        result = model->exit_request;
    }
    // The worker it points to goes out of scope when this function returns.
    mod_operation_worker = nullptr;
    return result;
}

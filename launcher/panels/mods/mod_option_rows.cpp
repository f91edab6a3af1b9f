/*
 * Draws the options of mod features as ImGui rows and hands edited values to the catalog as text.
 * draw_mod_option_row chooses a widget by the option's kind; the widget writes its new value into
 * a 128-byte buffer and says whether it changed, and apply_option sends it on. Since rows are
 * redrawn each frame from the catalog's values, unfinished edits live in static state: a map for
 * integers, one buffer for text, and the option_capture shared with input routing for bindings.
 * The audio buffer slider serves both its own settings block and the matching option row.
 */
#include "launcher/panels/mods/mod_option_rows.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/panels/mods/mod_access.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/shell/input_routing.h"

namespace {

// An integer being edited, with the catalog text it was started from. When the option's text no
// longer equals source, the edit is thrown away and begun again.
struct IntegerEdit {
    int64_t value;
    std::string source;
};

// Keyed by ImGui id, which includes the ids pushed around the row. Entries are kept until the
// program ends.
std::map<ImGuiID, IntegerEdit>& integer_edits() {
    static std::map<ImGuiID, IntegerEdit> edits;
    return edits;
}

char text_buffer[128];
// Id of the text field being edited, 0 for none. A field with another id reloads the shared buffer
// from its option before it is drawn.
ImGuiID text_editing = 0;

void companion_recheck(LauncherModel* m) {
    if (m->bios_required && m->host != nullptr && m->host->check_companion != nullptr) companion_check(m);
}

// The companion check follows a refused change too. The model must not be null.
void apply_option(LauncherModel* m, const char* package_id, const char* feature_id, const char* key,
                  const char* value) {
    if (!mod_provider_set_option(m->mod_provider, package_id, feature_id, key, value)) report_mod_failure(m);
    companion_recheck(m);
}

// Fills three slots whatever the input: "a,b" gives "a", "b" and "none", and pieces after the
// third are dropped. An empty value leaves the first slot empty, which mod_binding_caption shows
// like "none".
void split_slots(const char* value, std::string slots[3]) {
    for (int i = 0; i < 3; i++) slots[i] = "none";
    const std::string v = value;
    size_t from = 0;
    for (int i = 0; i < 3 && from <= v.size(); i++) {
        size_t comma = v.find(',', from);
        if (comma == std::string::npos) comma = v.size();
        slots[i] = v.substr(from, comma - from);
        from = comma + 1;
    }
}

}  // namespace

// 20 has its own text, other values below 70 are experimental, and 70 is the default: 65 gives
// "Experimental", 75 "More reserve".
const char* audio_buffer_quality(int v) {
    if (v == 20) return "Experimental / Unstable";
    if (v < 70) return "Experimental";
    return v == 70 ? "Recommended" : "More reserve";
}

bool draw_audio_buffer_slider(const char* id, int* value) {
    ImGui::PushID(id);
    // The slider moves over positions 0 to 32, so that it can stop only at multiples of 5:
    // position 10 is 10 * 5 + 20 = 70, and 32 is 180. A stored 73 sits at position 10 while the
    // caption still reads 73, and it is kept until the slider is moved.
    int index = *value < 20 ? 0 : *value > 180 ? 32 : (*value - 20) / 5;
    char caption[64];
    std::snprintf(caption, sizeof caption, "%d ms - %s", *value, audio_buffer_quality(*value));
    // NoInput blocks typing into the slider, where a typed number would be taken as a position and
    // not as milliseconds.
    bool changed = ImGui::SliderInt(id, &index, 0, 32, caption, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    if (changed) *value = index * 5 + 20;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below 70 "
                          "ms: Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not measured "
                          "speaker latency.");
    if (ImGui::SmallButton("Reset to Defaults")) {
        *value = 70;
        changed = true;
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged.");
    ImGui::PopID();
    return changed;
}

// Draws the block for the first ready feature with the expected package and feature id, then
// returns. Nothing appears if one of the four table entries it tests is null.
void draw_audio_mod_block(LauncherModel* m) {
    const VesperLauncherCModProvider* p = m != nullptr ? m->mod_provider : nullptr;
    if (p == nullptr || p->feature_count == nullptr || p->feature_detail == nullptr ||
        p->feature_option_info == nullptr || p->set_feature_option == nullptr)
        return;
    const int n = p->feature_count(p->user);
    for (int i = 0; i < n; i++) {
        VesperLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (p->feature_detail(p->user, i, &f) == 0 || std::strcmp(f.package_id, "psx.audio.low-latency") != 0 ||
            std::strcmp(f.id, "low-latency-audio") != 0 || !mod_provider_ready(p, &f))
            continue;
        ImGui::PushID("audio_buffer_settings");
        // The controls stay visible but greyed out until the feature is enabled and the launcher's
        // content is ready.
        ImGui::BeginDisabled(!f.enabled || !launcher_content_ready(m));
        for (int j = 0; j < f.option_count; j++) {
            VesperLauncherCModOption o;
            std::memset(&o, 0, sizeof o);
            if (p->feature_option_info(p->user, f.package_id, f.id, j, &o) == 0) continue;
            // The slider's positions are fixed to 20-180 in steps of 5, so it is used only for an
            // option that declares just that range. A target_ms option with other limits is not
            // drawn in this block.
            if (std::strcmp(o.id, "target_ms") == 0 && o.min == 20 && o.max == 180 && o.step == 5) {
                ImGui::BeginDisabled(o.disabled != 0);
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted("Audio Buffer");
                ImGui::SameLine(150);
                ImGui::SetNextItemWidth(150);
                int ms = std::atoi(o.value);
                if (draw_audio_buffer_slider("##buffer", &ms) && !o.disabled) {
                    char text[16];
                    std::snprintf(text, sizeof text, "%d", ms);
                    if (p->set_feature_option(p->user, f.package_id, f.id, o.id, text) == 0) report_mod_failure(m);
                }
                ImGui::EndDisabled();
            } else if (std::strcmp(o.id, "diagnostics") == 0) {
                draw_mod_option_row(m, &f, &o);
            }
        }
        ImGui::EndDisabled();
        ImGui::TextDisabled("Applies at next game start.");
        ImGui::PopID();
        return;
    }
}

float mod_option_label(const char* label) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const float width = std::max(1.0f, std::min(avail, 230.0f));
    const float start = ImGui::GetCursorPosX();
    ImGui::TextWrapped("%s", label);
    if (avail >= 490 && ImGui::CalcTextSize(label).x <= 240) {
        ImGui::SameLine();
        ImGui::SetCursorPosX(start + 260);
    }
    return width;
}

// Gives at least one decimal and one more for each further factor of ten: scale 10 gives 1, 100
// gives 2, 1000 gives 3. A scale of 20 already gives 2.
int mod_slider_decimals(int64_t scale) {
    int n = 1;
    for (int64_t s = scale; s >= 20; s /= 10) n++;
    return n;
}

// Clamps the value, then rounds down to a step counted from the minimum, not from zero. For 47 in
// 20..180 with step 5 the offset is 27, the remainder 2 and the result 45. A step below 1 counts
// as 1.
int64_t mod_integer_commit(int64_t value, int64_t minimum, int64_t maximum, int64_t step) {
    if (step < 1) step = 1;
    int64_t x = std::max(std::min(value, maximum), minimum);
    // The distance from the minimum fits unsigned arithmetic for any range.
    const uint64_t offset = static_cast<uint64_t>(x) - static_cast<uint64_t>(minimum);
    return static_cast<int64_t>(static_cast<uint64_t>(x) - offset % static_cast<uint64_t>(step));
}

// Text with trailing characters or a number too large for 64 bits becomes the minimum, so "12x" in
// 20..180 gives 20. Empty text parses as 0 and is then clamped. errno is cleared first because
// strtoll sets it only on failure.
int64_t mod_integer_value(const char* text, int64_t minimum, int64_t maximum) {
    errno = 0;
    char* end = nullptr;
    int64_t v = std::strtoll(text, &end, 10);
    if (errno != 0 || (end != nullptr && *end != 0)) v = minimum;
    return std::max(std::min(v, maximum), minimum);
}

// Returns either a fixed text or the caller's buffer, so the buffer must live as long as the
// caption is used. A code that does not parse or is out of range, such as "mouse:9", is shown as
// it stands.
const char* mod_binding_caption(const char* code, char* buffer, size_t size) {
    static const char* const mouse[] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
    if (code[0] == 0 || std::strcmp(code, "none") == 0) return "Add...";
    if (std::strcmp(code, "wheel:up") == 0) return "Wheel up";
    if (std::strcmp(code, "wheel:down") == 0) return "Wheel down";
    char* end = nullptr;
    if (std::strncmp(code, "mouse:", 6) == 0) {
        const long n = std::strtol(code + 6, &end, 10);
        // The first test rejects a bare "mouse:" without digits, the second rejects characters
        // after the number.
        if (end != code + 6 && *end == 0 && n >= 1 && n <= 5) return mouse[n - 1];
    }
    if (std::strncmp(code, "key:", 4) == 0) {
        const long n = std::strtol(code + 4, &end, 10);
        if (end != code + 4 && *end == 0 && n >= 1 && n <= 511) {
            std::snprintf(buffer, size, "%s", SDL_GetScancodeName(static_cast<SDL_Scancode>(n)));
            return buffer;
        }
    }
    std::snprintf(buffer, size, "%s", code);
    return buffer;
}

void draw_mod_option_row(LauncherModel* m, const VesperLauncherCModFeature* f, const VesperLauncherCModOption* o) {
    if (m == nullptr || f == nullptr || o == nullptr) return;
    // The widgets use fixed ids such as "##choice" and "##integer"; the option's id on the stack
    // keeps the rows apart.
    ImGui::PushID(o->id);
    char b[128];
    std::snprintf(b, sizeof b, "%s", o->value);
    const bool locked = o->disabled != 0;
    if (locked) ImGui::BeginDisabled();
    bool changed = false;
    switch (o->kind) {
    case 0: {
        // Any text other than exactly "true" shows as unchecked.
        bool on = std::strcmp(o->value, "true") == 0;
        if (ImGui::Checkbox(o->label, &on)) {
            std::snprintf(b, sizeof b, "%s", on ? "true" : "false");
            changed = true;
        }
        break;
    }
    case 1: {
        const float width = mod_option_label(o->label);
        const VesperLauncherCModProvider* p = m->mod_provider;
        // A package option (no feature) reads its choices from the package.
        const bool package_option = f->id[0] == 0;
        auto choice_at = [&](int i, VesperLauncherCModChoice* c) {
            std::memset(c, 0, sizeof *c);
            if (p == nullptr) return false;
            if (package_option)
                return p->package_option_choice != nullptr &&
                       p->package_option_choice(p->user, f->package_id, o->id, i, c) != 0;
            return p->option_choice != nullptr && p->option_choice(p->user, f->package_id, f->id, o->id, i, c) != 0;
        };
        VesperLauncherCModChoice c;
        // A value that matches none of the choices is shown as raw text, so the combo does not
        // look empty.
        std::string preview = o->value;
        for (int i = 0; i < o->choice_count; i++) {
            if (choice_at(i, &c) && std::strcmp(c.value, o->value) == 0) {
                preview = c.label[0] != 0 ? c.label : c.value;
                break;
            }
        }
        ImGui::SetNextItemWidth(width);
        if (ImGui::BeginCombo("##choice", preview.c_str())) {
            for (int i = 0; i < o->choice_count; i++) {
                if (!choice_at(i, &c)) continue;
                const bool selected = std::strcmp(c.value, o->value) == 0;
                // Keeps two choices with the same label apart for ImGui.
                ImGui::PushID(i);
                if (ImGui::Selectable(c.label, selected)) {
                    std::snprintf(b, sizeof b, "%s", c.value);
                    changed = true;
                }
                if (selected) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        break;
    }
    case 3:
        changed = draw_mod_text_option(m, f->package_id, f->id, o, b, sizeof b);
        break;
    case 4:
        changed = draw_binding_button(o, b);
        break;
    default:
        // Any kind without a case above is edited as an integer. The flag lets the low-latency
        // target use the audio buffer slider.
        changed = draw_mod_integer_option(o, b,
                                          std::strcmp(f->package_id, "psx.audio.low-latency") == 0 &&
                                              std::strcmp(f->id, "low-latency-audio") == 0 &&
                                              std::strcmp(o->id, "target_ms") == 0);
        break;
    }
    // Refers to the last item the widget drew, so in a binding row the description appears over
    // Reset.
    if (!locked && o->description[0] != 0 && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(420);
        ImGui::TextUnformatted(o->description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    if (locked) ImGui::EndDisabled();
    // The locked test is needed besides BeginDisabled: a binding captured earlier can still report
    // a change while its row is locked. An empty feature id makes the change go to the package.
    if (!locked && changed) apply_option(m, f->package_id, f->id, o->id, b);
    ImGui::PopID();
}

// Rebinding takes several frames. A click on a slot stores this row's id and the slot in
// option_capture; in a later frame the row finds a result there, puts it into the slot and clears
// the capture. The new value is written to out, which must hold 128 bytes.
bool draw_binding_button(const VesperLauncherCModOption* o, char* out) {
    const int frame = ImGui::GetFrameCount();
    // The owning row renews started_frame each time it is drawn, so a gap means the row is no
    // longer on screen. Last drawn in frame 100, the capture survives a check in frame 101 and is
    // dropped in 102. It also ends when no window of the program has keyboard focus.
    if (option_capture.owner != 0 &&
        (frame > option_capture.started_frame + 1 || SDL_GetKeyboardFocus() == nullptr))
        option_capture = OptionCaptureState{};
    const ImGuiID id = ImGui::GetID("##binding");
    std::string slots[3];
    split_slots(o->value, slots);
    bool changed = false;
    if (option_capture.owner == static_cast<int32_t>(id)) {
        option_capture.started_frame = frame;
        if (!option_capture.result.empty()) {
            slots[option_capture.slot] = option_capture.result;
            option_capture = OptionCaptureState{};
            changed = true;
        }
    }
    const float start = ImGui::GetCursorPosX();
    ImGui::TextUnformatted(o->label);
    ImGui::SameLine();
    ImGui::SetCursorPosX(start + 260);
    for (int i = 0; i < 3; i++) {
        if (i > 0) ImGui::SameLine();
        ImGui::PushID(i);
        const bool capturing = option_capture.owner == static_cast<int32_t>(id) && option_capture.slot == i;
        char buffer[64];
        const char* caption = capturing ? "Press..." : mod_binding_caption(slots[i].c_str(), buffer, sizeof buffer);
        if (ImGui::Button(caption, ImVec2(120, 0))) {
            // Starting from a fresh state replaces a capture in progress, even one that belongs to
            // another row.
            option_capture = OptionCaptureState{};
            option_capture.owner = static_cast<int32_t>(id);
            option_capture.slot = i;
            option_capture.allow_wheel = o->allow_wheel != 0;
            option_capture.started_frame = frame;
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s\nClick to rebind; right-click to clear. Escape cancels.%s", caption,
                              o->allow_wheel ? " Wheel input is allowed." : "");
            if (!capturing && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                slots[i] = "none";
                changed = true;
            }
        }
        ImGui::PopID();
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Reset")) {
        option_capture = OptionCaptureState{};
        std::snprintf(out, 128, "%s", o->default_value);
        // Returns before the slots are joined, so the default replaces any slot change made in the
        // same frame.
        return true;
    }
    if (!changed) return false;
    // Trailing "none" slots are left out, but a middle one is written to hold its place: a, none,
    // b gives "a,none,b", while a, none, none gives "a".
    std::string v = slots[0];
    if (!(slots[1] == "none" && slots[2] == "none")) v += "," + slots[1];
    if (slots[2] != "none") v += "," + slots[2];
    std::snprintf(out, 128, "%s", v.c_str());
    return true;
}

// Returns bit 1 when out holds a new text and 256 when Browse was pressed. Both can be set in one
// frame, since a click on Browse also ends an edit in progress.
int mod_text_option_edit(const char* current, char* out, size_t out_size, bool with_browse) {
    const ImGuiID id = ImGui::GetID("##text");
    if (text_editing != id) std::snprintf(text_buffer, sizeof text_buffer, "%s", current);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float browse_w = ImGui::CalcTextSize("Browse").x + style.FramePadding.x * 2;
    const float clear_w = ImGui::CalcTextSize("Clear").x + style.FramePadding.x * 2;
    const float avail = ImGui::GetContentRegionAvail().x;
    float width = avail;
    const float buttons = browse_w + clear_w + style.ItemSpacing.x * 2;
    // Makes room for the buttons only if at least 96 remain for the field; otherwise the field is
    // sized without them. CalcItemWidth below brings in the width pushed by the caller.
    if (with_browse && avail - buttons >= 96) width = avail - buttons;
    width = std::max(1.0f, std::min(width, ImGui::CalcItemWidth()));
    ImGui::SetNextItemWidth(width);
    int result = 0;
    ImGui::InputText("##text", text_buffer, sizeof text_buffer);
    if (ImGui::IsItemActivated()) text_editing = id;
    // The text is reported when the field is left, not at each key press, and only if it differs
    // from the option's value.
    if (ImGui::IsItemDeactivated()) {
        if (text_editing == id) text_editing = 0;
        if (std::strcmp(text_buffer, current) != 0) {
            std::snprintf(out, out_size, "%s", text_buffer);
            result |= 1;
        }
    }
    if (with_browse) {
        if (ImGui::GetContentRegionAvail().x - width >= browse_w) ImGui::SameLine();
        if (ImGui::Button("Browse")) result |= 256;
        if (ImGui::GetContentRegionAvail().x - width >= browse_w + clear_w) ImGui::SameLine();
        if (ImGui::Button("Clear")) {
            // Replaces any text the field may have put into out in the same frame.
            if (out_size > 0) out[0] = 0;
            result |= 1;
        }
    }
    return result;
}

// Shows Browse and Clear only for an option with a stored browse description. A typed or cleared
// text is returned for the caller to apply; a picked path is applied later from the picker's
// callback.
bool draw_mod_text_option(LauncherModel* m, const char* package_id, const char* feature_id,
                          const VesperLauncherCModOption* o, char* out, size_t size) {
    const float width = mod_option_label(o->label);
    ImGui::PushItemWidth(width);
    const bool has_browse = mod_provider_option_cached(m->mod_provider, package_id, feature_id, o->id, nullptr);
    const int r = mod_text_option_edit(o->value, out, size, has_browse);
    ImGui::PopItemWidth();
    if ((r & 256) == 0) return (r & 1) != 0;
    ModOptionBrowse browse;
    if (!mod_provider_option_cached(m->mod_provider, package_id, feature_id, o->id, &browse)) return false;
    // The function returns false on this path, so an edit that ended with the click on Browse has
    // to be applied here or it would be lost.
    if ((r & 1) != 0) apply_option(m, package_id, feature_id, o->id, out);
    std::vector<std::string> patterns;
    for (int i = 0; i < browse.pattern_count; i++) patterns.push_back(browse.patterns[i]);
    // The picker may answer in a later frame, when the option and id texts passed in are gone, so
    // the callback owns copies.
    const std::string package = package_id, feature = feature_id, key = o->id;
    request_file_picker(m, o->label, patterns, browse.filter_label[0] != 0 ? browse.filter_label : nullptr,
                        [m, package, feature, key](const char* path) {
                            // A cancelled picker leaves the option as it was.
                            if (path != nullptr && path[0] != 0)
                                apply_option(m, package.c_str(), feature.c_str(), key.c_str(), path);
                        });
    return false;
}

bool mod_integer_option_edit(int64_t* value, int64_t minimum, int64_t maximum, int64_t step, bool slider,
                             int64_t scale) {
    // Doubles hold whole numbers exactly up to 2^53, which bounds the scaled slider. ImGui's
    // 64-bit sliders accept only half the type's range, hence the 2^62 limits. Options beyond
    // these limits get the plain input box.
    constexpr int64_t k53 = (int64_t(1) << 53) - 1, k62 = int64_t(1) << 62;
    if (slider && scale > 1 && minimum >= -k53 && maximum < k53 + 1) {
        char format[16];
        std::snprintf(format, sizeof format, "%%.%df", mod_slider_decimals(scale));
        // With scale 100 a stored 250 is shown as 2.50; moved to 2.57, it is multiplied back and
        // rounded to 257. Rounding matters because the product may fall just below the whole
        // number.
        double shown = static_cast<double>(*value) / static_cast<double>(scale);
        const double lo = static_cast<double>(minimum) / static_cast<double>(scale);
        const double hi = static_cast<double>(maximum) / static_cast<double>(scale);
        if (!ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &lo, &hi, format,
                                 ImGuiSliderFlags_AlwaysClamp))
            return false;
        *value = static_cast<int64_t>(std::llround(shown * static_cast<double>(scale)));
        return true;
    }
    if (slider && minimum >= -k62 && maximum <= k62 - 1) {
        return ImGui::SliderScalar("##integer", ImGuiDataType_S64, value, &minimum, &maximum, "%lld",
                                   ImGuiSliderFlags_AlwaysClamp);
    }
    // The input box does not clamp; the caller does so in mod_integer_commit.
    return ImGui::InputScalar("##integer", ImGuiDataType_S64, value, &step, nullptr, "%lld");
}

bool draw_mod_integer_option(const VesperLauncherCModOption* o, char* out, bool low_latency) {
    const float width = mod_option_label(o->label);
    int64_t v = mod_integer_value(o->value, o->min, o->max);
    ImGui::SetNextItemWidth(width);
    // This slider yields valid steps by itself, so each change is returned at once without the
    // edit map.
    if (low_latency && o->min == 20 && o->max == 180 && o->step == 5) {
        int ms = static_cast<int>(v);
        if (!draw_audio_buffer_slider("##audio_buffer", &ms)) return false;
        std::snprintf(out, 128, "%d", ms);
        return true;
    }
    // The same label on the same id stack as the widget, so this is the widget's own id.
    const ImGuiID id = ImGui::GetID("##integer");
    auto it = integer_edits().find(id);
    if (it == integer_edits().end()) it = integer_edits().emplace(id, IntegerEdit{v, o->value}).first;
    // The catalog's text has changed since the edit began, so the edit starts again from the
    // current value.
    if (it->second.source != o->value) it->second = IntegerEdit{v, o->value};
    const bool edited = mod_integer_option_edit(&it->second.value, o->min, o->max, std::max<int64_t>(o->step, 1),
                                                o->slider != 0, o->display_divisor);
    // Holds the value back until the edit ends, so dragging a slider does not send every position
    // on the way. A change that arrives while the item is not active is taken at once.
    if (!ImGui::IsItemDeactivatedAfterEdit() && !(edited && !ImGui::IsItemActive())) return false;
    const int64_t x = mod_integer_commit(it->second.value, o->min, o->max, o->step);
    it->second.value = x;
    std::snprintf(out, 128, "%" PRId64, x);
    // Remembers the text being sent. If the catalog refuses it or stores another spelling, the
    // option's text differs in the next frame and the edit falls back to the catalog's value.
    it->second.source = out;
    return true;
}

// The panels' file requests go to the launcher's pickers: the desktop dialog
// when one can run, else the built-in browser, which draws either inside the
// setup wizard's page (embedded requests) or in the main screen's own popup.
#include "launcher/pickers/builtin_browser.h"
#include "launcher/panels/panel_draw.h"

#include "launcher/model/launcher_model.h"

void dispatch_panel_pick(LauncherModel* model, PanelPick&& request) {
    dispatch_picker_request(model, std::move(request));
}

bool panel_pick_embedded_open() { return builtin_browser.open && builtin_browser.embedded; }

bool draw_panel_pick_embedded() {
    if (!panel_pick_embedded_open()) return false;
    draw_builtin_file_browser(panel_theme(), false);
    return true;
}

std::vector<std::string> content_picker_patterns(const LauncherModel* m, std::string* label) {
    std::vector<std::string> patterns;
    label->clear();
    if (m == nullptr) return patterns;
    const LauncherHostConfig* h = m->host;
    if (h != nullptr && h->content_patterns != nullptr && h->content_pattern_count > 0) {
        for (int i = 0; i < h->content_pattern_count; ++i)
            if (h->content_patterns[i] != nullptr) patterns.emplace_back(h->content_patterns[i]);
        if (h->content_filter_label != nullptr) *label = h->content_filter_label;
        return patterns;
    }
    if (m->profile == nullptr) return patterns;
    for (int i = 0; i < m->profile->file_pattern_count; ++i)
        if (m->profile->file_patterns[i] != nullptr) patterns.emplace_back(m->profile->file_patterns[i]);
    if (m->profile->filter_label != nullptr) *label = m->profile->filter_label;
    return patterns;
}

// The panels' file requests go to the launcher's pickers: the desktop dialog
// when one can run, else the built-in browser, which draws either inside the
// setup wizard's page (embedded requests) or in the main screen's own popup.
#include "launcher/pickers/builtin_browser.h"
#include "launcher/panels/panel_draw.h"

void dispatch_panel_pick(LauncherModel* model, PanelPick&& request) {
    dispatch_picker_request(model, std::move(request));
}

bool panel_pick_embedded_open() { return builtin_browser.open && builtin_browser.embedded; }

bool draw_panel_pick_embedded() {
    if (!panel_pick_embedded_open()) return false;
    draw_builtin_file_browser(panel_theme(), false);
    return true;
}

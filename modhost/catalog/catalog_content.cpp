// The catalog's hand-over to play: the content check that resolves the
// selection against the chosen disc and commits the plan, and the content
// preparation of a netplay session. Each call leaves one launch timing
// record of its own.
#include <string>

#include "mods/content/content.h"
#include "modhost/catalog/catalog_api.h"
#include "modhost/catalog/catalog_internal.h"
#include "mods/startup/launch_timing.h"
#include "state/plan/session_plan.h"
#include "state/plugins/title_profile.h"

bool check_disc_layout(const std::string& disc_path, std::string& error);  // launcher: the disc layout lists

using namespace KestrelixV4;
using namespace catalog_detail;

int mod_catalog_check_content(void*, const char* content_path) {
    LaunchTimingScope scope(kStageProviderCommit);
    const std::string path = content_path != nullptr ? content_path : "";
    std::string error;
    if (!check_selected_content(path, error, true)) return refuse(error);
    session().last_error.clear();
    scope.set_ok();
    return 1;
}

int mod_catalog_prepare_netplay(void*, const char* content_path) {
    LaunchTimingScope scope(kStageProviderNetplayCommit);
    const std::string path = content_path != nullptr ? content_path : "";
    std::string error;
    bool ok = check_disc_layout(path, error);
    if (ok) {
        if (title_profile() != nullptr) {
            ok = check_title_netplay_plan(path, &error);
        } else if (netplay_mods_switch_value() != 1) {
            std::string ignored;
            clear_mods_for_vanilla_netplay(&ignored);
        } else {
            ok = check_netplay_mod_plan(path, &error);
        }
    }
    if (!ok) return refuse(error);
    session().last_error.clear();
    scope.set_ok();
    return 1;
}

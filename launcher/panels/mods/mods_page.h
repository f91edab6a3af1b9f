// The launcher's "Mods" view: install packages from archives, switch
// features, pick versions, edit options, choose the files a feature needs
// and see why a feature is blocked. Every read and change goes through the
// model's mod catalog; nothing reaches a running game before PLAY.
#pragma once

#include "modhost/catalog/catalog_api.h"

struct LauncherModel;
struct LauncherTheme;

void draw_mods_page(LauncherModel* model, const LauncherTheme* theme);
void disable_all_mod_features(LauncherModel* model);
// The search text is empty or found, in any ASCII case, in the package's
// name, id, authors and description joined by single spaces.
bool mod_package_matches(const char* search, const VesperLauncherCModPackage& package);
// The same rule over the feature view's texts (channel words included).
bool mod_feature_matches(const char* search, const VesperLauncherCModFeature& feature);
// Opens the install picker; its completion installs through the catalog.
void request_mod_install(LauncherModel* model);
// The install picker's completion (a null path: cancelled, nothing changes).
void complete_mod_install(LauncherModel* model, const char* path);

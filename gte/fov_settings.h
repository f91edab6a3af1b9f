// Reading the field-of-view scale from settings.toml.
#pragma once

#include "config/shared/toml_fwd.h"

// [video] fov_scale of the settings document: a number in (0, 8]. A missing
// table or key gives 1.0; anything else invalid is reported and gives 1.0.
double video_fov_scale_load(const toml::value& settings);

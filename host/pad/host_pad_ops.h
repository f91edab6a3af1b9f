// The host's own pad pipeline table: the input code's pad callbacks for
// player 1 (release guard, host poll, mode-only report, source merge, mouse
// release and mouse policy, triggers, raw sample) around the mod controller
// source and the mod pad transform.
#pragma once

#include "host/pad/mod_pad.h"

const PadPipelineOps& host_pad_pipeline_ops();

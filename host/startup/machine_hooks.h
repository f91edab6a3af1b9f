// The layers above the machine register what the machine lets them do
// (core/hooks/): one call, made first thing by every run of the program.
#pragma once

void register_machine_hooks();

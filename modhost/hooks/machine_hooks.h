// What the mod runtime hands the machine at start-up: the named event
// counting (core/hooks/event_count.h), its guest hooks, plan and text
// translation (core/hooks/mod_hooks.h) and guest memory as a mod sees it
// (core/hooks/mod_memory.h).
#pragma once

void modhost_register_machine_hooks();

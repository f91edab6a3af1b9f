// Functions of other subsystems the sound subsystem calls.
#pragma once

// ---- Host session (host/) ----
int host_master_volume();        // host: the player's master volume, 0..100

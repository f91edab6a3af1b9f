// Functions of other subsystems the sound subsystem calls.
#pragma once

// ---- Save states, rewind and netplay (state/) ----
bool netplay_resimulating();     // state: the netplay library re-simulates a frame
bool selfcheck_resimulating();   // state: the rollback self-check re-simulates a frame

// Handlers of the PGXP inspection commands (debug/commands/devices/pgxp.cpp).
#pragma once

// Each handler echoes id in its reply; request supplies the optional arguments, and
// cmd_geom_correction ignores it.
void cmd_geom_correction(int id, const char* request);
void cmd_pgxp(int id, const char* request);
void cmd_pgxp_tri_ring(int id, const char* request);
void cmd_pgxp_store_ring(int id, const char* request);
void cmd_pgxp_shadow(int id, const char* request);
void cmd_pgxp_miss_ring(int id, const char* request);

// Least behaviour of the GPU services the GTE calls, until the GPU provides them.

// No precise-vertex data is usable: PGXP is off.
bool gpu_pgxp_active() { return false; }

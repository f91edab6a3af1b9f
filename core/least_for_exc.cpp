// Words of the interpreter's dispatch miss that the interrupt entry saves and
// clears around a nested handler, until the interpreter lands: no
// interpreted stint is ever active.
#include <cstdint>

uint32_t dirty_safe_resume_pc = 0;
uint32_t poll_reason = 0;
uint32_t exec_phase = 4;
uint32_t interp_active = 0;

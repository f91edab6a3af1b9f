// Least behaviour of the module layer for the host's teardown, until the
// overlay pipeline lands: no compile child and no capture writers run.
#include "host/neighbours.h"

void autocompile_stop() {}
void capture_writer_stop() {}
void capture_snapshot_writer_stop() {}
void capture_flush_shutdown() {}


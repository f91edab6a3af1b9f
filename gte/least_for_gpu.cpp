// Least behaviour of the GTE/widescreen subsystem for the GPU, until the
// native-wide surfaces and the wide packet buffer land: no wide surface is
// configured and no wide packet buffer is set.
#include <cstdint>

#include "gpu/gpu.h"

WsWidePacketBuffer ws_wide_packet_buffer{0, 0};

void ws_configure_backend() {}

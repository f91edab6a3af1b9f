// Least behaviour of the GTE/widescreen subsystem for the GPU, until the
// wide packet buffer lands: no wide packet buffer is set.
#include <cstdint>

#include "gpu/gpu.h"

WsWidePacketBuffer ws_wide_packet_buffer{0, 0};

/*
 * Bundles four mod entry points into one constant table and passes the GPU its address, which
 * stays valid because the table has static storage.
 */
#include "modhost/gpu/gpu_link.h"

#include "gpu/gpu_hooks.h"
#include "modhost/gpu/texture_banks.h"
#include "modhost/xlate/xlate.h"

namespace {

bool read_tagged_packet(uint32_t address, float factors[3], float coordinates[6])
{
    return read_tagged_gpu_packet(address, factors, coordinates);
}

const GpuModHooks kMods{mod_vblank_dispatch, xlate_on_vram_upload, mod_packet_bank_tag, read_tagged_packet};

}  // namespace

void modhost_register_gpu_hooks() { gpu_register_mod_hooks(&kMods); }

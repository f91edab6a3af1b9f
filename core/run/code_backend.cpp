/*
 * Keeps the active BIOS backend with copies of its descriptor and kernel table pointers.
 * Activation and deactivation change the three together, so the model that readers see belongs to
 * the backend that dispatch uses.
 */
#include "core/run/code_backend.h"

#include "core/exc/hle/bios_hook.h"

namespace {

const BiosBackend* g_active = nullptr;
BiosModuleDescriptor g_model{};
ActiveKernelTables g_kernel{};

}  // namespace

int activate_bios_backend(const BiosBackend* backend) {
    // A refused record leaves the previous backend active.
    if (backend == nullptr || backend->descriptor == nullptr) return 0;
    g_active = backend;
    g_model = *backend->descriptor;
    // The tables are copied as pointers and counts, so the arrays behind them must outlive the
    // activation.
    g_kernel = {backend->kernel_entries, backend->kernel_entry_count, backend->patch_ranges,
                backend->patch_range_count};
    hle_bios_hooks_configure(0, 0);
    return 1;
}

void bios_backend_deactivate() {
    g_active = nullptr;
    g_model = BiosModuleDescriptor{};
    g_kernel = ActiveKernelTables{};
}

void bios_backend_dispatch(CpuState* cpu, uint32_t pc) {
    if (g_active != nullptr && g_active->dispatch != nullptr) g_active->dispatch(cpu, pc);
}

void bios_backend_dispatch_until(CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    if (g_active != nullptr && g_active->dispatch_until != nullptr) g_active->dispatch_until(cpu, pc, stop_pc);
}

const BiosBackend* active_bios_backend() { return g_active; }
const BiosModuleDescriptor& active_bios_model() { return g_model; }
const ActiveKernelTables& active_bios_kernel_tables() { return g_kernel; }

// Least behaviour of mod packages for the host session: this build reads no
// package manifests (each folder given to the audit is reported as such) and
// has no mod selection to apply at start-up.
#include "host/neighbours.h"

void scan_mod_packages(ModScanResult& result, const std::vector<std::string>& folders) {
    result = ModScanResult{};
    for (const std::string& folder : folders)
        result.manifest_errors.push_back(folder + ": mod packages cannot be read by this build");
}

bool apply_startup_mod_selection(const std::string&, const std::string&, uint32_t, const std::string&, std::string&) {
    return true;
}

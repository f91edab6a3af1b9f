// Least behaviour of disc mounting for the configuration subsystem (regional
// launch profiles) and the disc check, until the mounting rules land: a
// path mounts as itself (no cue sheet handling).
#include <filesystem>

#include "cdrom/boot/disc_probe.h"

DiscMountPlan disc_mount(const std::string& path) {
    DiscMountPlan plan;
    std::error_code ec;
    const std::filesystem::path p(path);
    plan.requested_path = p.has_root_directory() ? path : std::filesystem::absolute(p, ec).string();
    plan.mount_path = plan.data_path = plan.requested_path;
    return plan;
}

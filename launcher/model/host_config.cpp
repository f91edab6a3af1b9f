/*
 * Holds the process's one launcher record, zero-initialised and shared by reference.
 */
#include "launcher/model/host_config.h"

LauncherHostConfig& launcher_host_config() {
    static LauncherHostConfig record{};
    return record;
}

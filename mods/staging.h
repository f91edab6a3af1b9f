// The staging folders of package installation ("<mods root>/.staging/
// install-<crc>"): an installation holds a lock on its folder while it runs,
// so a folder whose lock is free was left by one that was killed part-way.
#pragma once

#include <filesystem>
#include <string>

namespace KestrelixV4 {

// Takes the lock on a staging folder for as long as it lives.
struct StagingLock {
    explicit StagingLock(const std::filesystem::path& folder);
    ~StagingLock();
    StagingLock(const StagingLock&) = delete;
    StagingLock& operator=(const StagingLock&) = delete;
    int fd;
};

// Removes a staging folder no running installation holds; true when the
// folder is gone (or was never there), false when it is in use, is not a
// folder, or could not be removed.
bool remove_abandoned_staging(const std::filesystem::path& folder);

// At start-up: removes every abandoned "install-*" folder under
// <mods_root>/.staging that has not changed for a minute (a folder that
// young may belong to an installation that has not taken its lock yet).
void remove_abandoned_stagings(const std::string& mods_root);

}  // namespace KestrelixV4

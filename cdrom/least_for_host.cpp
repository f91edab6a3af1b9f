// Least behaviour of the CD-ROM drive for the host session, until the drive
// lands: a disc counts as mounted when its image file exists, and with no mod
// selection every disc can be launched.
#include <sys/stat.h>

#include <string>

#include "host/neighbours.h"

namespace {
std::string mounted;
}

void cdrom_reset(const char* disc_path) {
    mounted.clear();
    struct stat st;
    if (disc_path != nullptr && ::stat(disc_path, &st) == 0 && S_ISREG(st.st_mode)) mounted = disc_path;
}

bool cdrom_disc_present() { return !mounted.empty(); }

bool check_selected_content(const std::string&, std::string&, int) { return true; }

// No drive roster yet: no disc list, so every switch answers "no roster" and
// a reinsert has no reading to stop.
int cdrom_disc_list_count() { return 0; }
int cdrom_disc_list_current() { return 0; }
const char* cdrom_disc_list_path(int) { return nullptr; }
bool cdrom_swap_disc(int) { return false; }
void cdrom_stop_reading() {}

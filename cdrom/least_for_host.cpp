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

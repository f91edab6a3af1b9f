// Least behaviour of the mod package manager's host providers for the disc
// code: the host registered none.
#include "cdrom/neighbours.h"

DiscPathProvider mod_disc_path_provider() { return nullptr; }
DiscNumberProvider mod_disc_number_provider() { return nullptr; }
DiscKeepaliveCallback mod_keepalive_callback() { return nullptr; }

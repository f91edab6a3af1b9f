// Least behaviour of mod start-up for the host session: no mod selection
// is applied at start-up yet.
#include "host/neighbours.h"

bool apply_startup_mod_selection(const std::string&, const std::string&, uint32_t, const std::string&, std::string&) {
    return true;
}

// Least behaviour of the selected-content check for the host session, until
// the mod work lands: with no mod selection every disc can be launched.
#include <string>

#include "host/neighbours.h"

bool check_selected_content(const std::string&, std::string&, int) { return true; }

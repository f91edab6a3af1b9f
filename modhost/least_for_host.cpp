// Least behaviour of the mod services for the host: no feature is registered.
#include "host/neighbours.h"

void builtin_feature_ids(std::vector<std::string>& ids) { ids.clear(); }

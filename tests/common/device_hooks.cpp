// Suites that link the layers above the machine run with their hooks in the
// GPU and the CD drive registered, as the program does at start-up.
#include "host/glue/device_hooks.h"

namespace {

const bool registered = (host_register_device_hooks(), true);

}  // namespace

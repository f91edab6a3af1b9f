// Suites that link the layers above the machine run with their hooks in the
// machine registered, as the program does first thing at start-up.
#include "host/startup/machine_hooks.h"

namespace {

const bool registered = (register_machine_hooks(), true);

}  // namespace

// The translated open BIOS with the demo joins the backend registry at
// start-up, so the image shipped as bios/openbios.bin is accepted.
#include "host/session/session.h"

#ifdef KX_HAVE_DEMO_BIOS
#include "modules/bios_backend.h"

extern const BiosBackend kxdemo_backend;

void register_demo_bios() { register_bios_backend(&kxdemo_backend); }
#else
void register_demo_bios() {}
#endif

// kestrelix-game: the runtime into which translated guest code is linked.
// Start-up grows step by step into the full session; for now it announces
// itself and leaves cleanly.
#include <cstdio>

#include "host/build_identity.h"

int main(int, char**)
{
    static char out_buf[8192], err_buf[8192];
    std::setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    std::setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
    std::fprintf(stderr, "kestrelix: main() entered\n");
    std::fprintf(stderr, "kestrelix: execution=%s identity=%s\n", "ENHANCED", kx_build_identity());
    std::fflush(stderr);
    return 0;
}

/*
 * Passes the command line to tool_main, whose result becomes the exit status.
 */
#include "tools/quernal/cli/cli.h"

int main(int argc, char** argv)
{
    return quernal::tool_main(argc, argv);
}

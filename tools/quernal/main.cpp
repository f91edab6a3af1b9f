#include "tools/quernal/cli.h"

int main(int argc, char** argv)
{
    return quernal::tool_main(argc, argv);
}

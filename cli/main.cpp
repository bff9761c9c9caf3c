// kelmora: the launcher's work from the command line, over the same core, settings and
// installation directory as the window. The commands are in commands.cpp.

#include "commands.h"

int main(int argc, char* argv[])
{
    return kelmora::cli::run_program(argc, argv);
}

// Starts the game client of an installation as the launcher does, then ends at once. The test of
// a client that outlives the process that started it runs this as that process:
//   launch_starter <installation directory>

#include "launcher_core.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: launch_starter <installation directory>\n");
        return 2;
    }
    try {
        kelmora::CoreOptions options;
        options.executable_dir = std::string(argv[1]) + "/exe";
        kelmora::LauncherCore core(std::string(argv[1]), options);
        core.launch_kelmora();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launch_starter: %s\n", error.what());
        return 1;
    }
    return 0;
}

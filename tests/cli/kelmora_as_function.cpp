// The kelmora program with its entry renamed, so that a test program can run it after preparing
// the process (pausing_kelmora.cpp).
#define main kelmora_cli_main
#include "../../cli/main.cpp"

/*
 * Writes velorin-cli and its version to out, ignoring arguments, and returns ExitDone.
 */
#include "cli/Main.h"

int RunCli(int, char**, std::FILE* out, std::FILE*) {
    std::fprintf(out, "velorin-cli %s\n", VELORIN_VERSION);
    return ExitDone;
}

// velorin-cli's entry point.
#include "cli/Main.h"

int main(int argc, char** argv) {
    return RunCli(argc, argv, stdout, stderr);
}

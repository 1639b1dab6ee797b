// velorin-cli's entry point.
#include "cli/Run.h"

int main(int argc, char** argv) {
    KeepStandardStreamsOpen();
    return RunCli(argc, argv, stdout, stderr);
}

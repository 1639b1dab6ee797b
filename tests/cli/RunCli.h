// velorin-cli's RunCli run in the test process, its two streams caught in memory.
#pragma once

#include "cli/Run.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct CliRan {
    int code;
    std::string out;
    std::string err;
};

// args without the program's name; the results written to out, which the caller closes, and
// the error stream caught (CliRan::out stays empty).
inline CliRan RunCliInto(std::vector<std::string> args, std::FILE* out) {
    args.insert(args.begin(), "velorin-cli");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    char* errText = nullptr;
    size_t errSize = 0;
    std::FILE* err = open_memstream(&errText, &errSize);
    const int code = RunCli(int(argv.size()), argv.data(), out, err);
    std::fclose(err);
    CliRan ran{code, "", std::string(errText, errSize)};
    std::free(errText);
    return ran;
}

// args without the program's name.
inline CliRan RunCliCaught(std::vector<std::string> args) {
    args.insert(args.begin(), "velorin-cli");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    const int code = RunCli(int(argv.size()), argv.data(), out, err);
    std::fclose(out);
    std::fclose(err);
    CliRan ran{code, std::string(outText, outSize), std::string(errText, errSize)};
    std::free(outText);
    std::free(errText);
    return ran;
}

// Where velorin-cli writes: results on one stream, errors on the other, a line at a time.
#pragma once

#include <cstdio>
#include <string>

struct TCliIo {
    std::FILE* Out;
    std::FILE* Err;

    // A line of results, flushed at once so that a reader sees each as it happens.
    void Line(const std::string& text) const {
        std::fwrite(text.data(), 1, text.size(), Out);
        std::fputc('\n', Out);
        std::fflush(Out);
    }
    // "velorin-cli: <text>" on the error stream.
    void Error(const std::string& text) const {
        std::fprintf(Err, "velorin-cli: %s\n", text.c_str());
        std::fflush(Err);
    }
};

// Where velorin-cli writes: results on one stream, errors on the other, a line at a time, and
// whether the results could be written.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

// The results could not be written (a full disk, a closed output): it ends a command that
// would go on printing. The loss is told once, at the command's end (see RunCli).
class TOutputLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TCliIo {
    std::FILE* Out;
    std::FILE* Err;
    // The errno of the first write to Out that failed; 0 while none has (or it gave none).
    mutable int LostErrno = 0;

    // A line of results, flushed at once so that a reader sees each as it happens. Once a
    // write has failed, nothing more is written.
    void Line(const std::string& text) const { Text(text + "\n"); }
    // Text as it is, its line ends its own; flushed as Line is.
    void Text(const std::string& text) const {
        if (OutputLost()) return;
        errno = 0;
        std::fwrite(text.data(), 1, text.size(), Out);
        if (std::fflush(Out) != 0 || std::ferror(Out)) LostErrno = errno;
    }
    // Whether a write to Out has failed, by Line or by anything else written there.
    bool OutputLost() const { return std::ferror(Out) != 0; }
    // Raises TOutputLost when a write to Out has failed: for a command that goes on printing.
    void CheckOutput() const {
        if (OutputLost()) throw TOutputLost(OutputLostText());
    }
    // "cannot write the results to the standard output: No space left on device".
    std::string OutputLostText() const {
        return std::string("cannot write the results to the standard output") +
               (LostErrno != 0 ? std::string(": ") + std::strerror(LostErrno) : std::string());
    }
    // "velorin-cli: <text>" on the error stream.
    void Error(const std::string& text) const {
        std::fprintf(Err, "velorin-cli: %s\n", text.c_str());
        std::fflush(Err);
    }
};

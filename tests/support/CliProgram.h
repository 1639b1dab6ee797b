// Test fixture: velorin-cli run as a user runs it, its output and error streams read as they
// come, its exit code kept.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace velorin::test {

struct CliResult {
    int exitCode; // or -signal when a signal ended it, -1000 when it did not end in time
    std::string out;
    std::string err;
};

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

class CliProgram {
public:
    // Starts the program args[0] with the rest as its arguments (see SpawnProcess).
    explicit CliProgram(std::vector<std::string> args);
    // Ends it if it still runs.
    ~CliProgram();
    CliProgram(const CliProgram&) = delete;
    CliProgram& operator=(const CliProgram&) = delete;

    std::string out() const;
    std::string err() const;
    // Waits until what it wrote to its output or error stream satisfies done (bounded).
    bool waitFor(const std::function<bool(const std::string& out, const std::string& err)>& done,
                 std::chrono::milliseconds bound) const;
    void signal(int number) const;
    // Waits for its end, at most bound, and answers how it ended and all it wrote.
    CliResult wait(std::chrono::milliseconds bound = std::chrono::seconds(30));

private:
    void read(int fd, std::string& into); // a reader thread

    pid_t pid_ = -1;
    int status_ = 0;
    mutable std::mutex mutex_;
    std::string out_, err_;
    std::thread outReader_, errReader_;
};

// Runs it to its end (see CliProgram::wait).
CliResult RunProgram(std::vector<std::string> args,
                     std::chrono::milliseconds bound = std::chrono::seconds(30));

} // namespace velorin::test

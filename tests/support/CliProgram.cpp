/*
 * Runs a program as a child process with its output and error streams piped back, while a reader
 * thread for each stream appends to a string under one mutex. The test may poll those strings,
 * signal the child, or wait for its end. wait reaps the child, or kills and reaps it once the
 * bound passes, then joins both readers so the text it returns is complete. The destructor kills a
 * child that is still running.
 */
#include "CliProgram.h"

#include "JackServer.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace velorin::test {

// Splits at each '\n'. A final line end adds no empty line, and empty text gives no lines. For
// example, "a\n\nb" gives "a", "", "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

CliProgram::CliProgram(std::vector<std::string> args) {
    int out[2], err[2];
    // O_CLOEXEC closes these descriptors in any program started by exec.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("CliProgram: no pipe");
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("CliProgram: no pipe");
    }
    try {
        pid_ = SpawnProcess(args, out[1], err[1]);
    } catch (...) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        throw;
    }
    // The parent must drop its write ends, or the readers would never see end-of-file.
    close(out[1]);
    close(err[1]);
    // Each reader takes its descriptor by value and closes it when done.
    outReader_ = std::thread([this, fd = out[0]] { read(fd, out_); });
    errReader_ = std::thread([this, fd = err[0]] { read(fd, err_); });
}

// The child is reaped before the joins, so the readers can reach end-of-file.
CliProgram::~CliProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

void CliProgram::read(int fd, std::string& into) {
    char buffer[4096];
    // The loop stops at end-of-file (0) or any error (-1).
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard held(mutex_);
        into.append(buffer, size_t(n));
    }
    close(fd);
}

std::string CliProgram::out() const {
    std::lock_guard held(mutex_);
    return out_;
}

std::string CliProgram::err() const {
    std::lock_guard held(mutex_);
    return err_;
}

bool CliProgram::waitFor(const std::function<bool(const std::string&, const std::string&)>& done,
                         std::chrono::milliseconds bound) const {
    return PollUntil([&] { return done(out(), err()); }, bound);
}

void CliProgram::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

CliResult CliProgram::wait(std::chrono::milliseconds bound) {
    int code = -1000;
    // WNOHANG polling reaps the child if it ends within the bound. Setting pid_ to -1 keeps the
    // destructor from killing it.
    if (pid_ > 0 && PollUntil([&] { return waitpid(pid_, &status_, WNOHANG) == pid_; }, bound)) {
        pid_ = -1;
        // A child ended by SIGKILL gives -9. A child that ran past the bound is killed, and the
        // code stays -1000.
        code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    } else if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    return {code, out(), err()};
}

CliResult RunProgram(std::vector<std::string> args, std::chrono::milliseconds bound) {
    CliProgram program(std::move(args));
    return program.wait(bound);
}

} // namespace velorin::test

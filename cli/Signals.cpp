#include "cli/Signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace {
std::atomic<int> noted{0};
int wakeRead = -1;
int wakeWrite = -1;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGPIPE};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction previous[kSignalCount];
sigset_t previousMask;

// Whether the standard output is a pipe or socket whose reader has gone.
bool outputBroken() {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

// Any thread the signal reaches.
void onSignal(int signal) {
    // A write to a pipe of a library's own (a server's that went) gets EPIPE and is that
    // library's to handle; only the standard output's reader gone ends the command.
    const int saved = errno;
    if (signal == SIGPIPE && !outputBroken()) {
        errno = saved;
        return;
    }
    int none = 0;
    noted.compare_exchange_strong(none, signal);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wakeWrite, &byte, 1);
    errno = saved;
}
} // namespace

TSignalWatch::TSignalWatch() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for signals");
    wakeRead = fds[0];
    wakeWrite = fds[1];
    noted = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &action, &previous[i]);
    // A parent may have left SIGPIPE blocked: a write to a closed output would then only fail,
    // and the sweep run on. This thread, and the threads it starts, take it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeSignal, &previousMask);
}

TSignalWatch::~TSignalWatch() {
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &previous[i], nullptr);
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
}

int TSignalWatch::Signal() const {
    return noted.load();
}

bool TSignalWatch::WaitUntil(std::chrono::steady_clock::time_point until) const {
    for (;;) {
        if (noted.load() != 0) return false;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        pollfd wake{wakeRead, POLLIN, 0};
        ppoll(&wake, 1, &timeout, nullptr);
    }
}

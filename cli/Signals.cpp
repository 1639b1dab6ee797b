#include "cli/Signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace {
std::atomic<int> noted{0};
int wakeRead = -1;
int wakeWrite = -1;
struct sigaction previous[2];
constexpr int kSignals[2] = {SIGINT, SIGTERM};

// Any thread the signal reaches.
void onSignal(int signal) {
    int none = 0;
    noted.compare_exchange_strong(none, signal);
    const int saved = errno;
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
    for (int i = 0; i < 2; ++i)
        sigaction(kSignals[i], &action, &previous[i]);
}

TSignalWatch::~TSignalWatch() {
    for (int i = 0; i < 2; ++i)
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

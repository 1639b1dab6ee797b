// Test fixture: the host misbehaving on demand under a real JACK server: the server frozen
// for a given time (SIGSTOP, then SIGCONT), or every CPU taken by a real-time busy loop.
#pragma once

#include "JackServer.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace velorin::test {

// Freezes the server at once and thaws it after `length`, on a thread of its own; thawed()
// tells whether the thaw has come. The destructor thaws it (at once, when the time has not
// run out) and waits for the thread.
class ServerFreeze {
public:
    ServerFreeze(JackServer& server, std::chrono::milliseconds length);
    ~ServerFreeze();
    ServerFreeze(const ServerFreeze&) = delete;
    ServerFreeze& operator=(const ServerFreeze&) = delete;

    // Whether the server runs again. Set just before SIGCONT: a test that reads false knows
    // that the server had not run since the freeze.
    bool thawed() const { return thawed_.load(); }
    // Waits for the thaw.
    void join();

private:
    JackServer& server_;
    std::atomic<bool> thawed_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

// A SCHED_FIFO busy loop at `priority` pinned to each CPU, for `length`; returns when they
// have all ended. Throws std::runtime_error when the system refuses real-time scheduling (a
// test that needs it fails then rather than skipping).
void HogEveryCpu(std::chrono::milliseconds length, int priority);

} // namespace velorin::test

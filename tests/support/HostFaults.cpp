/*
 * Makes the host misbehave: ServerFreeze pauses the JACK server when built and resumes it from its
 * own thread after the given length, or at once on destruction. HogEveryCpu starts a SCHED_FIFO
 * busy loop pinned to each online CPU, releases them together and waits for all to end.
 */
#include "HostFaults.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace velorin::test {

ServerFreeze::ServerFreeze(JackServer& server, std::chrono::milliseconds length) : server_(server) {
    // Paused before the thread starts, so the freeze holds by the time the constructor returns.
    server_.pause();
    thread_ = std::thread([this, length] {
        const auto until = std::chrono::steady_clock::now() + length;
        // Sleeps in 1 ms steps, so cut_ from the destructor ends the freeze within about a
        // millisecond.
        while (!cut_.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        thawed_ = true;
        server_.resume();
    });
}

ServerFreeze::~ServerFreeze() {
    cut_ = true;
    join();
}

void ServerFreeze::join() {
    if (thread_.joinable()) thread_.join();
}

void HogEveryCpu(std::chrono::milliseconds length, int priority) {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<std::thread> hogs;
    std::atomic<int> refused{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (long cpu = 0; cpu < cpus; ++cpu) {
        // Capturing by reference holds because every thread is joined before these locals go.
        hogs.emplace_back([&, cpu] {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(int(cpu), &set);
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            sched_param param{};
            param.sched_priority = priority;
            // A refusal is counted, but the loop still runs; the throw comes only after all have
            // ended.
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) ++refused;
            ++ready;
            // Each loop waits here, already pinned and prioritised, so all start spinning
            // together.
            while (!go.load())
                std::this_thread::yield();
            const auto until = std::chrono::steady_clock::now() + length;
            while (std::chrono::steady_clock::now() < until) {
            }
        });
    }
    while (ready.load() < int(hogs.size()))
        std::this_thread::yield();
    go = true;
    for (std::thread& hog : hogs)
        hog.join();
    if (refused.load() != 0)
        throw std::runtime_error("SCHED_FIFO refused for " + std::to_string(refused.load()) +
                                 " of the busy loops");
}

} // namespace velorin::test

// The one thread of the process that makes the JACK driver's calls into libjack that wait for
// the server, with a bound on how long a caller waits for each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mm::jack {

using Clock = std::chrono::steady_clock;

// The one thread of the process that calls into libjack where libjack waits for the server
// (opening and closing clients, activating, registering and unregistering ports, connecting,
// listing). Being one thread, it also serialises those calls: libjack keeps process-wide
// state about its clients (see Client). The process thread and send() call only what reads
// shared memory (frame time, port buffers).
//
// A caller waits for its call until a deadline. A call still running then is left to finish
// on its own, and everything it uses stays alive, since its function owns it; until it
// finishes, further calls fail at once instead of queueing behind it. Releases (posted) do
// queue: they run once the worker is free again, or never, if the program ends first.
// The thread runs while there is work and ends when the queue is empty, so an idle program
// has no thread of ours left at exit. Never destroyed: releases may be posted at exit.
class JackWorker {
public:
    static JackWorker& Get();

    // Any thread. True on the worker thread.
    static bool OnWorker();

    // Caller's thread. Runs work on the worker and waits until it has run or the deadline
    // has passed. False when it has not run by then, or was not even queued because an
    // earlier call is stuck; in that case work is destroyed on this thread.
    bool Call(std::function<void()> work, Clock::time_point deadline);

    // Any thread. Runs work on the worker later, without waiting; at once on the worker.
    void Post(std::function<void()> work);

private:
    struct Task {
        std::function<void()> work;
        bool finished = false;
    };

    // FLock held. False if no thread could be started for the work.
    bool enqueue(const std::shared_ptr<Task>& task);

    // The worker thread.
    void run();

    std::mutex FLock;
    std::condition_variable FDone;
    std::deque<std::shared_ptr<Task>> FQueue;
    bool FRunning = false;
    bool FStuck = false;
};

// Caller's thread. Runs f on the worker and answers its result; nothing if it did not run
// before the deadline.
template <class R> std::optional<R> AskWorker(std::function<R()> f, Clock::time_point deadline) {
    auto result = std::make_shared<std::optional<R>>();
    if (!JackWorker::Get().Call([result, f = std::move(f)] { *result = f(); }, deadline))
        return std::nullopt;
    return std::move(*result);
}

} // namespace mm::jack

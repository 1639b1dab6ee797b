/*
 * Runs queued functions one at a time on a detached thread that is started on demand. Call and
 * Post share the queue under FLock, and run() lets go of the lock around each function. Call waits
 * on FDone until its task is marked finished or the deadline passes. A timeout sets FStuck, which
 * refuses later Calls until some task finishes.
 */
#include "mm/JackWorker.h"

#include <system_error>
#include <thread>

namespace mm::jack {

namespace {
// True on the worker thread.
thread_local bool OnJackWorkerThread = false;
} // namespace

JackWorker& JackWorker::Get() {
    static auto* worker = new JackWorker;
    return *worker;
}

bool JackWorker::OnWorker() {
    return OnJackWorkerThread;
}

bool JackWorker::Call(std::function<void()> work, Clock::time_point deadline) {
    // Queueing from the worker itself would wait for the very thread that is waiting, so the work
    // runs inline.
    if (OnWorker()) {
        work();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    std::unique_lock held(FLock);
    if (FStuck) return false;
    if (!enqueue(task)) return false;
    if (FDone.wait_until(held, deadline, [&] { return task->finished; })) return true;
    FStuck = true; // it, or a call before it, outlived its caller
    return false;
}

void JackWorker::Post(std::function<void()> work) {
    if (OnWorker()) {
        work();
        return;
    }
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    std::lock_guard held(FLock);
    enqueue(task);
}

bool JackWorker::enqueue(const std::shared_ptr<Task>& task) {
    FQueue.push_back(task);
    if (FRunning) return true;
    try {
        // A thread starts only when none runs; FRunning is set and cleared under FLock.
        std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
        FQueue.pop_back();
        return false;
    }
    FRunning = true;
    return true;
}

void JackWorker::run() {
    OnJackWorkerThread = true;
    std::unique_lock held(FLock);
    while (!FQueue.empty()) {
        std::shared_ptr<Task> task = std::move(FQueue.front());
        FQueue.pop_front();
        held.unlock();
        task->work();
        task->work = nullptr; // what it owned goes here, on the worker
        held.lock();
        task->finished = true;
        FStuck = false;
        FDone.notify_all();
    }
    // Still under FLock, so a task queued after the empty check starts a new thread rather than
    // being missed.
    FRunning = false;
}

} // namespace mm::jack

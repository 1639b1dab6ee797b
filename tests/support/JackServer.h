// Test fixture: a private JACK server (dummy backend, no realtime unless asked) that the tests'
// clients use.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace velorin::test {

// Child processes of the fixtures. Starts args[0] (searched in PATH) with stdin from
// /dev/null and the given descriptors as stdout and stderr; throws if it cannot fork. The
// child gets SIGTERM when the calling thread ends, so a crashed test leaves no process behind.
pid_t SpawnProcess(const std::vector<std::string>& args, int stdoutFd, int stderrFd);
// True once the child has ended (and reaps it).
bool ProcessEnded(pid_t pid);
// Reaps the child and sets pid to -1 (nothing for pid <= 0). SIGTERM, then SIGKILL once the grace
// has run out. A JACK server killed that way keeps its slot in JACK's server registry (eight per
// user), so servers get a long grace: one waits up to 5 s for a client that died mid-cycle before
// it ends.
void StopProcess(pid_t& pid, std::chrono::seconds grace = std::chrono::seconds(5));

// A jackd of its own name. start() points this process's JACK clients at it
// (JACK_DEFAULT_SERVER for jackd, PIPEWIRE_REMOTE for pipewire-jack, JACK_NO_START_SERVER=1)
// and returns once a client can connect;
// stop() ends it. Failing to start throws std::runtime_error carrying the server's log. The
// log file is removed with the object.
// The end-to-end tests' period. Without realtime scheduling, on a loaded machine, a client
// that is late for a cycle misses that cycle's events: at 32 frames (0.7 ms) the test
// clients were late hundreds of times a second and lost input. 21 ms leaves room for the
// scheduler.
constexpr unsigned kTestPeriodFrames = 1024;
// The rate of every test server's dummy backend, in frames a second.
constexpr unsigned kTestSampleRate = 48000;
// The bound of every wait for something to arrive.
constexpr std::chrono::seconds kArrivalWait{10};

// Asks done() again every few milliseconds until it answers true or the bound has passed;
// answers its last answer. On PipeWire a port or a connection reaches the other clients a
// moment after the call that made it has returned, so a test asks until it is there.
template <class Done> bool PollUntil(Done done, std::chrono::milliseconds bound = kArrivalWait) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How the server's threads run: the tests' servers without realtime (--no-realtime); the
// benchmark asks for it (-R: SCHED_FIFO) and looks at the threads for what it got.
enum class JackScheduling { Normal, Realtime };

class JackServer {
public:
    // A name no other run on the machine uses.
    static std::string UniqueName();

    explicit JackServer(std::string name = UniqueName(), unsigned periodFrames = 32,
                        JackScheduling scheduling = JackScheduling::Normal);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Starts the server (again, under the same name, after stop()).
    void start();
    // SIGTERM, then SIGKILL if it has not ended within a few seconds; waits for its end.
    void stop();

    // Freezes and thaws the server process (SIGSTOP / SIGCONT): no process cycle runs between.
    void pause();
    void resume();

    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }
    unsigned periodFrames() const { return periodFrames_; }
    JackScheduling scheduling() const { return scheduling_; }
    // The jackd process while it runs, else -1.
    pid_t pid() const { return pid_; }
    const std::string& logPath() const { return logPath_; }
    std::string log() const;

private:
    bool clientCanConnect() const;

    std::string name_;
    unsigned periodFrames_;
    JackScheduling scheduling_;
    std::string logPath_;
    pid_t pid_ = -1;
};

} // namespace velorin::test

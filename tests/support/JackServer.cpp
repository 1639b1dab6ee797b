/*
 * Starts and supervises a private jackd for the tests. SpawnProcess forks and execs a child whose
 * output goes to given descriptors, and ProcessEnded and StopProcess reap that child. JackServer
 * builds on these three. start() points this process's JACK clients at the server through
 * environment variables and refuses when a server of that name already answers. It then spawns
 * jackd on the dummy backend with its output appended to a log file, and polls with a probe client
 * until one connects or it gives up with the log attached. stop(), pause() and resume() act by
 * signals on pid_, which is -1 whenever no server was started or it has been reaped.
 */
#include "JackServer.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velorin::test {

namespace {

// Installed as JACK's error and info handler so that the probe's refused connections during
// polling print nothing.
void Quiet(const char*) {}

std::string TempDir() {
    // TMPDIR when it is set and not empty, else /tmp; the server log goes there.
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

} // namespace

pid_t SpawnProcess(const std::vector<std::string>& args, int stdoutFd, int stderrFd) {
    // argv is built before fork so the child needs no allocation; its pointers point into args,
    // which lives until the call returns.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Taken before fork so the child can compare it with its parent after asking for the death
    // signal.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(errno));
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec. It ends with the test process
        // (also when that crashes) instead of outliving it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, no signal would ever come; the child then has
        // another parent and quits at once.
        if (getppid() != parent) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        // When /dev/null cannot be opened the child keeps the inherited stdin.
        if (in >= 0) dup2(in, STDIN_FILENO);
        dup2(stdoutFd, STDOUT_FILENO);
        dup2(stderrFd, STDERR_FILENO);
        // execvp returns only when it failed, so the lines after it run only on failure.
        execvp(argv[0], argv.data());
        static const char failed[] = "exec failed\n";
        // write, not stdio, keeps to async-signal-safe calls; a failed write is ignored.
        [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, failed, sizeof failed - 1);
        _exit(127);
    }
    return pid;
}

bool ProcessEnded(pid_t pid) {
    int status = 0;
    // WNOHANG returns 0 while the child runs and -1 on error; only a return equal to pid, which
    // also reaps it, answers true.
    return waitpid(pid, &status, WNOHANG) == pid;
}

void StopProcess(pid_t& pid, std::chrono::seconds grace) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Polls every 10 ms, so a 20 s grace allows about 2000 checks before SIGKILL.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!ProcessEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // After SIGKILL a blocking wait reaps the child so no zombie stays.
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached on both paths, so running() is false afterwards.
    pid = -1;
}

std::string JackServer::UniqueName() {
    // Atomic so that concurrent calls get distinct numbers; the pid keeps names apart across
    // processes, e.g. velorin-test-4242-1, then velorin-test-4242-2.
    static std::atomic<unsigned> counter{0};
    return "velorin-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

JackServer::JackServer(std::string name, unsigned periodFrames, JackScheduling scheduling)
    : name_(std::move(name)), periodFrames_(periodFrames), scheduling_(scheduling),
      logPath_(TempDir() + "/" + name_ + ".jackd.log") {
    // A temporary stream truncates any log left under this name and closes at once, so each object
    // starts with an empty log.
    std::ofstream(logPath_, std::ios::trunc);
}

JackServer::~JackServer() {
    stop();
    // stop() comes first so that jackd no longer writes the file being removed.
    unlink(logPath_.c_str());
}

std::string JackServer::log() const {
    // An unreadable or missing file gives an empty string.
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void JackServer::start() {
    // A second start() while the server runs does nothing.
    if (running()) return;
    // Every client this process creates from now on uses this server and never starts one.
    // pipewire-jack ignores JACK_DEFAULT_SERVER and takes the server from PIPEWIRE_REMOTE
    // (the socket of scripts/pipewire/jackd, named after the server); jackd ignores that one.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("PIPEWIRE_REMOTE", name_.c_str(), 1);
    // JACK_NO_START_SERVER=1 keeps clients from launching a server of their own when this one is
    // not answering.
    setenv("JACK_NO_START_SERVER", "1", 1);

    // Otherwise the readiness check below would be answered by that other server.
    if (clientCanConnect())
        throw std::runtime_error("a JACK server named " + name_ + " already runs");

    // O_APPEND makes a restart after stop() add to the log rather than overwrite it. O_CLOEXEC
    // only closes this descriptor at exec; the copies that dup2 makes as stdout and stderr stay
    // open in jackd.
    const int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) throw std::runtime_error("cannot write " + logPath_);
    try {
        const char* realtime = scheduling_ == JackScheduling::Realtime ? "-R" : "--no-realtime";
        // With the test period this becomes e.g. jackd -n <name> --no-realtime -d dummy -r 48000
        // -p 1024.
        pid_ = SpawnProcess({"jackd", "-n", name_, realtime, "-d", "dummy", "-r",
                             std::to_string(kTestSampleRate), "-p", std::to_string(periodFrames_)},
                            logFd, logFd);
    } catch (...) {
        // On a failed fork the descriptor is closed before the exception goes on.
        close(logFd);
        throw;
    }
    // The parent's copy is no longer needed; the child has its own.
    close(logFd);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!clientCanConnect()) {
        std::string failure;
        // ProcessEnded has already reaped jackd, so pid_ is cleared directly instead of calling
        // stop().
        if (ProcessEnded(pid_)) {
            pid_ = -1;
            failure = "jackd ended while starting";
        } else if (std::chrono::steady_clock::now() > deadline) {
            // The hung server is ended and reaped before throwing; log() then also holds its last
            // output.
            stop();
            failure = "jackd accepted no client within 10 s";
        }
        if (!failure.empty())
            throw std::runtime_error(failure + " (server " + name_ + "); its log:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void JackServer::stop() {
    // Only running servers are woken, since pid_ of -1 passed to kill would signal every process
    // the user may reach.
    if (running()) kill(pid_, SIGCONT); // a paused server cannot act on SIGTERM
    StopProcess(pid_, std::chrono::seconds(20));
}

void JackServer::pause() {
    if (running()) kill(pid_, SIGSTOP);
}

void JackServer::resume() {
    if (running()) kill(pid_, SIGCONT);
}

bool JackServer::clientCanConnect() const {
    // The handlers are process-wide and set again on each probe.
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    jack_client_t* probe =
        jack_client_open("velorin-probe", jack_options_t(JackNoStartServer | JackServerName),
                         &status, name_.c_str());
    if (probe == nullptr) return false;
    // The probe is closed at once; only whether it connected matters.
    jack_client_close(probe);
    return true;
}

} // namespace velorin::test

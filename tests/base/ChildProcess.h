// Part of a settings file test run in a child process: under a watchdog, so that a hang is a
// failure instead of a hung test, and as an unprivileged user where the test needs one.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The user and group "nobody"/"nogroup" of Debian, which own nothing.
inline constexpr uid_t kUnprivilegedId = 65534;

enum class TChildUser { Same, Unprivileged };

// Runs body in a forked child and gives back the text it returned. When the child does not
// finish within the watchdog's time it is killed and the text says so; so it does when the
// child cannot become the unprivileged user. Unprivileged: a test running as root drops to
// uid and gid 65534 first; one running as another user already is one and runs as it is.
// The child must not use GoogleTest's assertions: they would be lost with it.
inline std::string RunInChild(const std::function<std::string()>& body,
                              TChildUser user = TChildUser::Same,
                              std::chrono::seconds watchdog = std::chrono::seconds(10)) {
    int fds[2];
    if (::pipe(fds) != 0) return "(no pipe: " + std::string(std::strerror(errno)) + ")";
    const pid_t child = ::fork();
    if (child < 0) return "(no fork: " + std::string(std::strerror(errno)) + ")";
    if (child == 0) {
        ::close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A child that reads without end (/dev/zero) fails here, not by exhausting the
        // machine's memory. Sanitizers reserve far more address space than this, so they run
        // without it.
        const rlimit memory{rlim_t(4) << 30, rlim_t(4) << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        std::string text;
        if (user == TChildUser::Unprivileged && ::geteuid() == 0) {
            const gid_t gid = kUnprivilegedId;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
                ::geteuid() != kUnprivilegedId || ::getegid() != gid)
                text = "(running as root, the child could not drop to uid/gid 65534: " +
                       std::string(std::strerror(errno)) + ")";
        }
        if (text.empty()) {
            try {
                text = body();
            } catch (const std::exception& e) {
                text = std::string("(the child raised: ") + e.what() + ")";
            } catch (...) {
                text = "(the child raised something that is not a std::exception)";
            }
        }
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    bool hung = false;
    const auto until = std::chrono::steady_clock::now() + watchdog;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            hung = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            hung = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (hung) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (hung) return "(the child hung: killed after " + std::to_string(watchdog.count()) + " s)";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(the child ended with status " + std::to_string(status) + ")";
    return text;
}

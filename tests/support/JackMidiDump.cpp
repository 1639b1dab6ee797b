/*
 * Runs jack_midi_dump as a child process writing to a pipe and turns its printed lines into
 * messages; the two free functions poll the server through a short-lived probe client. A reader
 * thread splits the pipe's output into lines, parses each and appends it under mutex_, waking
 * waiters on changed_. The constructor returns once the dump's port exists; the destructor stops
 * the child, which closes the pipe and ends the reader.
 */
#include "JackMidiDump.h"

#include "JackServer.h"

#include <jack/jack.h>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace velorin::test {

namespace {

void Quiet(const char*) {}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Returns false at once when no server runs; otherwise polls every 20 ms until the deadline.
bool WaitForJackPort(const std::string& portName, std::chrono::milliseconds timeout) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("velorin-probe", JackNoStartServer, &status);
    if (probe == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    // The port is looked up at least once, even with a zero timeout.
    while (!(found = jack_port_by_name(probe, portName.c_str()) != nullptr) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    jack_client_close(probe);
    return found;
}

// Returns the last list seen, which may be shorter than count once time runs out; it is empty when
// there is no server or no such port.
std::vector<std::string> WaitForJackConnections(const std::string& portName, size_t count,
                                                std::chrono::milliseconds timeout) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    std::vector<std::string> names;
    jack_client_t* probe = jack_client_open("velorin-probe", JackNoStartServer, &status);
    if (probe == nullptr) return names;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        names.clear();
        if (jack_port_t* port = jack_port_by_name(probe, portName.c_str())) {
            if (const char** connected = jack_port_get_all_connections(probe, port)) {
                for (const char** name = connected; *name != nullptr; ++name)
                    names.emplace_back(*name);
                // The array from jack_port_get_all_connections is freed with jack_free.
                jack_free(connected);
            }
        }
        if (names.size() >= count || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jack_client_close(probe);
    return names;
}

// For "   5: 90 3c 64 Note on" it skips the spaces, reads "5" and the colon, then takes 90, 3c and
// 64; "N" is no hex digit, so it stops with three bytes. A line without a leading number and colon
// gives no bytes.
std::vector<uint8_t> JackMidiDump::ParseLine(const std::string& line) {
    // "%4d:" frame offset, then " %02x" per byte, then a description in words.
    std::vector<uint8_t> bytes;
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[at])))
        return bytes;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
        ++at;
    if (at >= line.size() || line[at] != ':') return bytes;
    ++at;
    while (at + 3 <= line.size() && line[at] == ' ') {
        const int high = HexDigit(line[at + 1]);
        const int low = HexDigit(line[at + 2]);
        // A two-digit token must end the line or be followed by a space, so a longer word is not
        // read as a byte.
        const bool ends = at + 3 == line.size() || line[at + 3] == ' ';
        if (high < 0 || low < 0 || !ends) break;
        bytes.push_back(uint8_t(high * 16 + low));
        at += 3;
    }
    return bytes;
}

JackMidiDump::JackMidiDump(std::string clientName) : portName_(clientName + ":input") {
    int fds[2];
    // O_CLOEXEC keeps other spawned children from inheriting the pipe and holding it open.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    try {
        pid_ = SpawnProcess({"jack_midi_dump", clientName}, fds[1], fds[1]);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // With the parent's write end closed, the reader sees end of file once the child exits.
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { readOutput(fd); });
    // When no port appears, output_ carries what the child printed, read after the reader has been
    // joined.
    if (!WaitForJackPort(portName_, std::chrono::seconds(10))) {
        StopProcess(pid_);
        reader_.join();
        throw std::runtime_error("jack_midi_dump made no port " + portName_ + "; it printed:\n" +
                                 output_);
    }
}

JackMidiDump::~JackMidiDump() {
    StopProcess(pid_);
    if (reader_.joinable()) reader_.join(); // the pipe ends with the process
}

void JackMidiDump::readOutput(int fd) {
    std::string pending;
    char chunk[4096];
    ssize_t got;
    // read returns 0 at end of file; EINTR is retried and any other error ends the loop.
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        pending.append(chunk, size_t(got));
        size_t end;
        // A partial line stays in pending until its newline arrives.
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::vector<uint8_t> bytes = ParseLine(line);
            std::lock_guard lock(mutex_);
            output_ += line + "\n";
            if (!bytes.empty()) messages_.push_back(std::move(bytes));
            changed_.notify_all();
        }
    }
    close(fd);
}

std::vector<std::vector<uint8_t>> JackMidiDump::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::vector<uint8_t>>
JackMidiDump::waitForMessages(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Returns what has arrived once the timeout passes, which may be fewer than count.
    changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
    return messages_;
}

std::string JackMidiDump::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

} // namespace velorin::test

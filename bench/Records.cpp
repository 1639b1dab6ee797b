/*
 * Builds the sweep's messages and reads back what a run leaves behind: the sender's "<key>
 * <value>" record, one receiver dump, and the server's log text. ReadSender and ReadReceived parse
 * a file into the structs of Records.h, while ReadServerLog counts substrings of the whole log.
 * The functions share no state and can be called in any order.
 */
#include "Records.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velorin::bench {

std::vector<std::vector<uint8_t>> SweepMessages() {
    std::vector<std::vector<uint8_t>> messages;
    // Note-major order: message k has note k / 100 and velocity k % 100, so k = 250 gives note 2,
    // velocity 50; 10 × 100 gives kTicks messages.
    for (int note = 0; note < 10; ++note)
        for (int velocity = 0; velocity < 100; ++velocity)
            messages.push_back({0x90, uint8_t(note), uint8_t(velocity)});
    return messages;
}

SenderRecord ReadSender(const std::string& path) {
    SenderRecord r;
    std::ifstream in(path);
    std::string key;
    while (in >> key) {
        if (key == "t" || key == "due") {
            int64_t t;
            in >> t;
            (key == "t" ? r.handOverNs : r.dueNs).push_back(t);
        } else if (key == "counts") {
            r.counts.push_back(ParseCounts(in));
        } else if (key == "thread") {
            SenderRecord::Thread t;
            std::string kind;
            in >> t.tid >> kind >> t.ns;
            // The name is the rest of the line after the separating blanks, so a thread name with
            // spaces is kept whole.
            std::getline(in >> std::ws, t.name);
            t.main = kind == "main";
            r.threads.push_back(t);
        } else {
            // Every other key takes one integer; an unknown key's value is read and dropped, which
            // keeps the next token a key.
            int64_t value;
            in >> value;
            if (key == "start_ns") r.startNs = value;
            if (key == "wall_ns") r.wallNs = value;
            if (key == "user_us") r.userUs = value;
            if (key == "sys_us") r.sysUs = value;
            if (key == "steady_wall_ns") r.steadyWallNs = value;
            if (key == "steady_cpu_us") r.steadyCpuUs = value;
            if (key == "ended") r.ended = value != 0;
            if (key == "dialogs") r.dialogs = int(value);
        }
    }
    // A missing file reads nothing, so it ends up here too.
    if (r.wallNs == 0) throw std::runtime_error("no record in " + path);
    return r;
}

Received ReadReceived(const std::string& path) {
    Received r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string first;
        s >> first;
        if (first == "xruns") {
            s >> r.xruns;
        } else if (first == "skipped") {
            s >> r.skipped;
        } else if (first == "lost") {
            s >> r.lost;
        } else if (first == "stalls") {
            s >> r.stalls;
        } else if (first == "longest_stall_us") {
            s >> r.longestStallUs;
        } else if (!first.empty()) {
            // Any other non-empty line is an event starting with its server time; std::stoll
            // throws if that token is not a number.
            ReceivedEvent e{std::stoll(first), 0, 0, {}};
            unsigned size = 0;
            // The size is read only to move past it; bytes gets just the hex tokens that follow.
            s >> e.arrivalUs >> e.frame >> size;
            std::string hex;
            while (s >> hex)
                e.bytes.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
            r.events.push_back(std::move(e));
        }
    }
    return r;
}

namespace {
int Occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}
} // namespace

// Occurrences, not lines: the server's threads sometimes write into each other's lines.
ServerLog ReadServerLog(const std::string& log) {
    ServerLog s;
    s.lateDriver = Occurrences(log, "Process XRun =");
    s.processErrors = Occurrences(log, "Process error");
    const std::string marker = "XRun: client = ";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const size_t from = at + marker.size();
        const size_t to = log.find(" was not finished", from);
        // A match without its ending, or whose client name would exceed 64 characters, is skipped
        // rather than counted.
        if (to == std::string::npos || to - from > 64) continue;
        ++s.lateClients;
        ++s.lateByClient[log.substr(from, to - from)];
    }
    return s;
}

} // namespace velorin::bench

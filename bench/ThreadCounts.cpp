/*
 * Reads each thread's kernel counters from the /proc task folders of a process, subtracts one
 * snapshot from a later one to get what a span added, and turns counts into one text line of a
 * record and back. A caller takes ReadThreadCounts before and after the span and passes both to
 * CountsBetween. FormatCounts writes the line with its "counts" key, and ParseCounts reads it back
 * once the caller has taken that key.
 */
#include "ThreadCounts.h"

#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>

namespace velorin::bench {

namespace {

// The value of "key<sep> value" lines of a /proc file (status, io), or 0 when it has none.
uint64_t Value(const std::string& path, const std::string& key) {
    // A missing or unreadable file gives no lines and so 0. The key must start the line and be
    // followed at once by ':', so "voluntary_ctxt_switches" never matches the
    // "nonvoluntary_ctxt_switches" line. stoull skips the whitespace after the colon: "syscr:\t42"
    // gives 42.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
            line[key.size()] == ':')
            return std::stoull(line.substr(key.size() + 1));
    return 0;
}

} // namespace

std::vector<ThreadCounts> ReadThreadCounts(pid_t pid) {
    std::vector<ThreadCounts> threads;
    const std::string base =
        (pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid)) + "/task/";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return threads;
    while (dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') continue;
        const std::string task = base + entry->d_name;
        ThreadCounts t;
        t.tid = std::atoi(entry->d_name);
        if (!std::getline(std::ifstream(task + "/comm"), t.name)) continue; // it ended
        t.wakeUps = Value(task + "/status", "voluntary_ctxt_switches");
        t.preempted = Value(task + "/status", "nonvoluntary_ctxt_switches");
        t.reads = Value(task + "/io", "syscr");
        t.writes = Value(task + "/io", "syscw");
        threads.push_back(t);
    }
    closedir(dir);
    return threads;
}

std::vector<ThreadCounts> CountsBetween(const std::vector<ThreadCounts>& from,
                                        const std::vector<ThreadCounts>& to) {
    // Keyed by thread id, pointing into `from`, so `from` must stay alive until the loop below
    // ends.
    std::map<int, const ThreadCounts*> before;
    for (const ThreadCounts& t : from)
        before[t.tid] = &t;
    std::vector<ThreadCounts> spent;
    // Taken by value, so the subtraction changes a copy and `to` stays as it was.
    for (ThreadCounts t : to) {
        if (const auto found = before.find(t.tid); found != before.end()) {
            t.wakeUps -= found->second->wakeUps;
            t.preempted -= found->second->preempted;
            t.reads -= found->second->reads;
            t.writes -= found->second->writes;
        }
        spent.push_back(t);
    }
    return spent;
}

std::string FormatCounts(const ThreadCounts& t) {
    return "counts " + std::to_string(t.tid) + " " + std::to_string(t.wakeUps) + " " +
           std::to_string(t.preempted) + " " + std::to_string(t.reads) + " " +
           std::to_string(t.writes) + " " + t.name;
}

ThreadCounts ParseCounts(std::istream& in) {
    ThreadCounts t;
    in >> t.tid >> t.wakeUps >> t.preempted >> t.reads >> t.writes;
    // std::ws drops the single space before the name, and getline takes the rest of the line, so a
    // name with spaces comes back whole.
    std::getline(in >> std::ws, t.name);
    return t;
}

} // namespace velorin::bench

// The benchmark's per-thread counts from /proc: what a thread of this process does shows up on
// that thread, what a span adds, and the record line they travel in.
#include "ThreadCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace velorin::bench;

namespace {

std::optional<ThreadCounts> Find(const std::vector<ThreadCounts>& threads, int tid) {
    const auto found = std::find_if(threads.begin(), threads.end(),
                                    [tid](const ThreadCounts& t) { return t.tid == tid; });
    if (found == threads.end()) return std::nullopt;
    return *found;
}

} // namespace

// A thread that reads 10 times, writes 20 times and sleeps 20 times between two samples: its
// own line says so exactly for the calls (nothing else it does is a read or a write), and at
// least the sleeps as wake-ups; this process's other threads are listed too, under pid 0 and
// under its own pid alike.
TEST(BenchThreadCounts, AThreadsReadsWritesAndSleepsAreCountedOnThatThread) {
    std::promise<int> tid;
    std::promise<void> go, done, end;
    std::thread worker([&] {
        pthread_setname_np(pthread_self(), "vb counted");
        tid.set_value(int(gettid()));
        go.get_future().wait();
        const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        char byte = 0;
        for (int i = 0; i < 20; ++i) {
            if (i < 10) {
                EXPECT_EQ(read(zero, &byte, 1), 1);
            }
            EXPECT_EQ(write(null, &byte, 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(zero);
        close(null);
        done.set_value();
        end.get_future().wait();
    });
    const int workerTid = tid.get_future().get();
    const std::vector<ThreadCounts> before = ReadThreadCounts(0);
    go.set_value();
    done.get_future().wait();
    const std::vector<ThreadCounts> after = ReadThreadCounts(getpid());
    end.set_value();
    worker.join();

    const std::optional<ThreadCounts> from = Find(before, workerTid), to = Find(after, workerTid);
    ASSERT_TRUE(from && to) << "the worker is not among this process's threads";
    EXPECT_TRUE(Find(after, int(getpid()))) << "the main thread is not listed";
    EXPECT_EQ(to->name, "vb counted");
    const std::optional<ThreadCounts> spent = Find(CountsBetween(before, after), workerTid);
    ASSERT_TRUE(spent);
    EXPECT_EQ(spent->reads, 10u);
    EXPECT_EQ(spent->writes, 20u);
    EXPECT_GE(spent->wakeUps, 20u);
}

TEST(BenchThreadCounts, ASpanCountsWhatEachThreadAddedAndANewThreadFromZero) {
    const std::vector<ThreadCounts> from = {{1, "main", 10, 1, 5, 6}, {2, "ended", 7, 7, 7, 7}};
    const std::vector<ThreadCounts> to = {{1, "main", 25, 3, 9, 6}, {3, "new", 4, 0, 2, 1}};
    const struct {
        int tid;
        uint64_t wakeUps, preempted, reads, writes;
    } cases[] = {{1, 15, 2, 4, 0}, {3, 4, 0, 2, 1}};
    const std::vector<ThreadCounts> spent = CountsBetween(from, to);
    ASSERT_EQ(spent.size(), 2u) << "only the threads alive at the span's end";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tid);
        const std::optional<ThreadCounts> t = Find(spent, c.tid);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->wakeUps, c.wakeUps);
        EXPECT_EQ(t->preempted, c.preempted);
        EXPECT_EQ(t->reads, c.reads);
        EXPECT_EQ(t->writes, c.writes);
    }
}

TEST(BenchThreadCounts, ARecordLineKeepsEveryCountAndANameWithSpaces) {
    const ThreadCounts t{4242, "pw data loop", 15001, 3, 14990, 14989};
    const std::string line = FormatCounts(t);
    std::istringstream in(line);
    std::string key;
    in >> key;
    EXPECT_EQ(key, "counts");
    const ThreadCounts back = ParseCounts(in);
    EXPECT_EQ(back.tid, t.tid);
    EXPECT_EQ(back.name, t.name);
    EXPECT_EQ(back.wakeUps, t.wakeUps);
    EXPECT_EQ(back.preempted, t.preempted);
    EXPECT_EQ(back.reads, t.reads);
    EXPECT_EQ(back.writes, t.writes);
}

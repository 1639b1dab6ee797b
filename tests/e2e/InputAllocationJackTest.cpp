// The JACK process thread hands what arrives to an open input without allocating or freeing
// memory: the test's own global operator new and delete count what the process thread of the
// driver's client asks of the heap while a real server carries thousands of messages, SysEx
// among them, to the input set, in both of its ways of handing them over.
#include "JackMidiDump.h"
#include "JackSender.h"
#include "JackServer.h"

#include "midi/Midi.h"
#include "mm/JackDriver.h"
#include "mm/MidiDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {
// Set on the thread that hands the driver's events to the input (see MarkingListener): the
// heap calls made on it from then on are counted.
thread_local bool tCounted = false;
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gFrees{0};

void* Allocate(size_t size, size_t alignment = 0) {
    if (tCounted) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    void* p = alignment != 0
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void Free(void* p) {
    if (p == nullptr) return;
    if (tCounted) gFrees.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}
} // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return Allocate(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return Allocate(size, size_t(alignment));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, size_t) noexcept {
    Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    Free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    Free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    Free(p);
}

namespace {
using Bytes = std::vector<uint8_t>;
using velorin::test::JackSender;
using velorin::test::JackServer;

// Stands between the JACK driver and the input it feeds, and marks the thread that calls it:
// the process thread of the driver's client.
class MarkingListener final : public mm::InputListener {
public:
    explicit MarkingListener(mm::InputListener& inner) : FInner(inner) {}
    // JACK's process thread.
    void received(const uint8_t* bytes, size_t size, uint64_t timeNs) override {
        tCounted = true;
        FReceived.fetch_add(1, std::memory_order_relaxed);
        FInner.received(bytes, size, timeNs);
    }
    // JACK's process thread.
    void flush() override {
        tCounted = true;
        FInner.flush();
    }
    // The input's watch thread.
    void failed(MMRESULT result) override { FInner.failed(result); }
    uint64_t receivedCount() const { return FReceived.load(); }

private:
    mm::InputListener& FInner;
    std::atomic<uint64_t> FReceived{0};
};

// The JACK driver's input with the marking listener it was opened with; the input goes first.
class MarkedInput final : public mm::InputConnection {
public:
    MarkedInput(std::unique_ptr<MarkingListener> listener,
                std::unique_ptr<mm::InputConnection> inner)
        : FListener(std::move(listener)), FInner(std::move(inner)) {}
    std::vector<mm::HostEvent> hostEvents() override { return FInner->hostEvents(); }

private:
    std::unique_ptr<MarkingListener> FListener;
    std::unique_ptr<mm::InputConnection> FInner;
};

// The JACK driver, unchanged, but for a marking listener in front of each input it opens.
class MarkingDriver final : public mm::Driver {
public:
    std::string name() const override { return FInner->name(); }
    std::vector<std::string> outputDevices() override { return FInner->outputDevices(); }
    std::vector<std::string> inputDevices() override { return FInner->inputDevices(); }
    MMRESULT listingResult() const override { return FInner->listingResult(); }
    MMRESULT openOutput(size_t index, std::unique_ptr<mm::OutputConnection>& c) override {
        return FInner->openOutput(index, c);
    }
    MMRESULT openInput(size_t index, mm::InputListener& listener,
                       std::unique_ptr<mm::InputConnection>& connection) override {
        auto marking = std::make_unique<MarkingListener>(listener);
        MarkingListener* seen = marking.get();
        std::unique_ptr<mm::InputConnection> inner;
        const MMRESULT result = FInner->openInput(index, *marking, inner);
        if (result != MMSYSERR_NOERROR) return result;
        connection = std::make_unique<MarkedInput>(std::move(marking), std::move(inner));
        FLastListener = seen;
        return result;
    }
    MMRESULT systemRunning() override { return FInner->systemRunning(); }
    // The listener of the input opened last (valid while it is open).
    const MarkingListener* lastListener() const { return FLastListener; }

private:
    std::shared_ptr<mm::Driver> FInner = mm::CreateJackDriver();
    const MarkingListener* FLastListener = nullptr;
};

// Whole messages as the input set's handlers give them, SysEx buffers joined.
class Arrivals {
public:
    void add(const uint8_t* bytes, size_t size, bool sysExPiece) {
        std::lock_guard held(FLock);
        if (!sysExPiece) {
            FMessages.emplace_back(bytes, bytes + size);
        } else {
            FOpen.insert(FOpen.end(), bytes, bytes + size);
            if (!FOpen.empty() && FOpen.back() == 0xF7)
                FMessages.push_back(std::exchange(FOpen, {}));
        }
    }
    std::vector<Bytes> messages() {
        std::lock_guard held(FLock);
        return FMessages;
    }
    size_t count() {
        std::lock_guard held(FLock);
        return FMessages.size();
    }

private:
    std::mutex FLock;
    std::vector<Bytes> FMessages;
    Bytes FOpen;
};

class InputAllocationOnJack : public testing::Test {
protected:
    void SetUp() override {
        server.start();
        ReleaseDeviceSets();
        mm::InstallDrivers({driver});
    }
    void TearDown() override {
        tCounted = false;
        try {
            if (HasMidiInput()) MidiInput().CloseAll();
        } catch (...) {
        }
        ReleaseDeviceSets();
        mm::InstallDrivers({}); // the driver's client goes before its server does
    }
    JackServer server{JackServer::UniqueName(), velorin::test::kTestPeriodFrames};
    std::shared_ptr<MarkingDriver> driver = std::make_shared<MarkingDriver>();
};
} // namespace

TEST_F(InputAllocationOnJack, TheProcessThreadNeitherAllocatesNorFreesWhileAnInputReceives) {
    // The hook counts on a marked thread, and only there.
    gAllocations = 0;
    gFrees = 0;
    {
        tCounted = true;
        void* volatile p = ::operator new(16);
        ::operator delete(p);
        tCounted = false;
        void* volatile q = ::operator new(16);
        ::operator delete(q);
    }
    ASSERT_EQ(gAllocations.load(), 1u);
    ASSERT_EQ(gFrees.load(), 1u);

    JackSender sender("allocation-feed");
    // Cycles of 100 events each, every tenth a SysEx of up to 150 bytes (a cycle's
    // buffer holds them all): 3,000 events.
    constexpr size_t kCycles = 30, kPerCycle = 100;
    std::vector<std::vector<Bytes>> cycles(kCycles);
    std::vector<Bytes> sent;
    for (size_t c = 0; c < kCycles; ++c) {
        for (size_t i = 0; i < kPerCycle; ++i) {
            const size_t n = c * kPerCycle + i;
            Bytes event;
            if (i % 10 == 9) {
                event.assign(2 + n % 149, uint8_t(n % 128));
                event.front() = 0xF0;
                event.back() = 0xF7;
            } else {
                event = {uint8_t(0x90 | (n % 16)), uint8_t(n % 128), uint8_t(n / 128 % 128)};
            }
            cycles[c].push_back(event);
            sent.push_back(event);
        }
    }
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < kPerCycle; ++i)
        offsets.push_back(uint32_t(i * (velorin::test::kTestPeriodFrames / kPerCycle)));

    const struct {
        const char* name;
        bool events; // each event whole, as a verified sweep's input takes them
    } cases[] = {{"split into messages and SysEx buffers", false}, {"each event whole", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Arrivals got;
        TMidiInput& in = MidiInput();
        in.OnMidiData = nullptr;
        in.OnSysExData = nullptr;
        in.OnMidiEvent = nullptr;
        if (c.events) {
            in.OnMidiEvent = [&](int32_t, const uint8_t* bytes, size_t size,
                                 const TMidiEventTimes&) { got.add(bytes, size, false); };
        } else {
            in.OnMidiData = [&](int32_t, uint8_t status, uint8_t d1, uint8_t d2) {
                const uint8_t bytes[] = {status, d1, d2};
                got.add(bytes, 3, false);
            };
            in.OnSysExData = [&](int32_t, TMemoryStream& stream) {
                got.add(stream.Memory(), size_t(stream.Size()), true);
            };
        }
        const std::vector<std::string> devices = in.Devices();
        const auto found = std::find(devices.begin(), devices.end(), sender.portName());
        ASSERT_NE(found, devices.end()) << sender.portName();
        const auto device = int32_t(found - devices.begin());
        in.Open(device);
        ASSERT_FALSE(
            velorin::test::WaitForJackConnections(sender.portName(), 1, velorin::test::kArrivalWait)
                .empty());
        const MarkingListener* marking = driver->lastListener();
        ASSERT_NE(marking, nullptr);
        gAllocations = 0;
        gFrees = 0;

        for (const std::vector<Bytes>& cycle : cycles)
            sender.sendInOneCycle(cycle, offsets);
        ASSERT_TRUE(sender.waitUntilSent(velorin::test::kArrivalWait));
        // Everything the process thread took has reached the handlers, and no more comes. (A
        // client late for a cycle, as one under a sanitizer is, misses that cycle's events.)
        uint64_t received = 0;
        int still = 0;
        EXPECT_TRUE(velorin::test::PollUntil([&] {
            const uint64_t now = marking->receivedCount();
            still = now == received && got.count() == now ? still + 1 : 0;
            received = now;
            return still >= 20; // a tenth of a second: some five periods
        }));
        const uint64_t allocations = gAllocations.load(), frees = gFrees.load();
        in.Close(device);

        // Not vacuous: the process thread handed thousands of events over (all of them, on a
        // machine that keeps up), and each arrived whole. (Under a sanitizer the sending client
        // is late for cycles too, and the server may hand its last cycle's events over again.)
        EXPECT_GE(received, sent.size() / 3);
        const std::vector<Bytes> arrived = got.messages();
        EXPECT_EQ(arrived.size(), received);
        const std::set<Bytes> sentSet(sent.begin(), sent.end());
        for (size_t i = 0; i < arrived.size(); ++i)
            ASSERT_EQ(sentSet.count(arrived[i]), 1u)
                << "arrival " << i << " was not sent: " << testing::PrintToString(arrived[i]);
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(frees, 0u);
    }
}

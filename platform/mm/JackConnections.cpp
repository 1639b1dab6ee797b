#include "mm/JackConnections.h"

#include "base/SteadyNs.h"
#include "mm/JackDriver.h"

#include <jack/ringbuffer.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace mm::jack {

uint64_t SteadyNowNs() {
    return uint64_t(::SteadyNowNs());
}

JackOutput::~JackOutput() {
    if (FLease == nullptr) return;
    drain();
    if (!FTarget) {
        JackWorker::Get().Call([lease = std::move(FLease)]() mutable { lease.reset(); },
                               Clock::now() + kJackCallBound);
        return;
    }
    // The port stays for the next device chosen (see Session::keepSpare).
    JackWorker::Get().Call(
        [session = FSession, lease = std::move(FLease), target = *FTarget]() mutable {
            session->keepSpare(std::move(lease), target);
        },
        Clock::now() + kJackCallBound);
}

MMRESULT JackOutput::sendAt(const uint8_t* bytes, size_t size, uint64_t dueNs) {
    if (bytes == nullptr || size == 0) return MMSYSERR_INVALPARAM;
    // One writer at a time per queue; the process thread never takes this lock.
    std::lock_guard lock(FSendMutex);
    if (FLease != nullptr && FLease->client().dead()) {
        // The dead port and client go. A server that went while messages were on their way
        // is told; one that went while the device was idle is none of this send's business:
        // it connects anew (to a server started again meanwhile) or says what is missing.
        const bool costMessages = !FTarget || serverLossMayHaveCostMessages();
        FLease.reset();
        if (costMessages) return MIDIERR_SERVERGONE;
    }
    if (!FTarget) {
        // A virtual output has nobody to connect to: a send that finds nothing connected
        // still goes out, and the server drops it.
        if (FLease == nullptr) return MIDIERR_SERVERGONE;
        return enqueue(bytes, size, dueNs);
    }
    if (FLease != nullptr && FLease->port().lost.load() && !FLossReported) {
        FLossReported = true; // once; the sends after it try to connect again
        if (lossMayHaveCostMessages()) return MIDIERR_DISCONNECTED;
        // Nothing was on its way when the receiver went (it went while the device was idle):
        // this send connects again and goes out, or says the receiver is still missing.
    }
    if (FLease == nullptr || !FLease->port().linked.load()) {
        if (MMRESULT r = reconnect()) return r;
    }
    return enqueue(bytes, size, dueNs);
}

std::vector<HostEvent> JackOutput::hostEvents() {
    std::lock_guard lock(FSendMutex);
    if (FLease == nullptr) return {};
    return FLease->client().hostEventsSince(FOpenedNs);
}

int32_t JackOutput::connections() {
    std::lock_guard lock(FSendMutex);
    if (FLease == nullptr) return -1;
    return FLease->client().connectionsOf(FLease->port());
}

MMRESULT JackOutput::serverTiming(uint32_t& sampleRate, uint32_t& period) {
    std::lock_guard lock(FSendMutex);
    if (FLease == nullptr || !FLease->client().timing(sampleRate, period))
        return MIDIERR_SERVERGONE;
    return MMSYSERR_NOERROR;
}

Clock::duration JackOutput::lossGrace() const {
    return std::max<Clock::duration>(4 * FLease->client().periodLength(),
                                     std::chrono::milliseconds(50));
}

bool JackOutput::lossMayHaveCostMessages() {
    const jack_ringbuffer_t* queue = FLease->port().queue;
    if (jack_ringbuffer_read_space(queue) > 0) return true;
    // The last message had gone out of the queue; it may still have been in the cycle that
    // carried it, or in the receiver's hands, when the receiver went.
    const auto lostAt = Clock::time_point(Clock::duration(FLease->port().lostAt.load()));
    return lostAt <= FLastDue + lossGrace();
}

bool JackOutput::serverLossMayHaveCostMessages() {
    if (jack_ringbuffer_read_space(FLease->port().queue) > 0) return true;
    const auto diedAt = Clock::time_point(Clock::duration(FLease->client().diedAt()));
    return diedAt <= FLastDue + lossGrace();
}

MMRESULT JackOutput::takeFailure(std::vector<uint8_t>& bytes, bool wait) {
    std::lock_guard lock(FSendMutex);
    if (FLease == nullptr || !FTarget || FLease->client().dead()) return MMSYSERR_NOERROR;
    if (wait) drain();
    if (!FLease->port().lost.load() || FLossReported) return MMSYSERR_NOERROR;
    if (!lossMayHaveCostMessages()) return MMSYSERR_NOERROR;
    FLossReported = true; // once; the next send connects again
    const auto lostAt = Clock::time_point(Clock::duration(FLease->port().lostAt.load()));
    const auto since = lostAt - lossGrace();
    bytes.clear();
    const size_t kept = std::min(FRecentCount, kRecentMessages);
    for (size_t i = FRecentCount - kept; i < FRecentCount; ++i) {
        const Queued& q = FRecent[i % kRecentMessages];
        if (q.due >= since) bytes.insert(bytes.end(), q.bytes, q.bytes + q.size);
    }
    return MIDIERR_DISCONNECTED;
}

MMRESULT JackOutput::reconnect() {
    Linking linking = LinkOutput(FSession, FLease, *FTarget, Clock::now() + JackCallBound());
    // An unlinked port is kept: the next send tries again with it. One of a dead client
    // goes at the next send.
    FLease = std::move(linking.lease);
    if (linking.result == MIDIERR_NOSERVER) return MIDIERR_SERVERGONE;
    if (linking.result != MMSYSERR_NOERROR) return linking.result;
    FLossReported = false;
    return MMSYSERR_NOERROR;
}

MMRESULT JackOutput::enqueue(const uint8_t* bytes, size_t size, uint64_t dueNs) {
    Client& client = FLease->client();
    Port& port = FLease->port();
    // A server that runs no cycle takes nothing out: with something waiting in the queue (or
    // an input of ours waiting for it), a second of that is a server that does not respond.
    const bool waiting = jack_ringbuffer_read_space(port.queue) > 0 || client.hasInputs();
    if (waiting && client.stalledFor(std::chrono::nanoseconds(kJackNotRespondingAfterNs)))
        return MIDIERR_NOTRESPONDING;
    if (size > client.maxMessageSize() || sizeof(QueuedHeader) + size >= kJackOutputQueueBytes)
        return MIDIERR_MSGTOOLONG;
    const std::optional<jack_time_t> due = client.dueTime(dueNs);
    if (!due) return MIDIERR_SERVERGONE;
    const QueuedHeader header{*due, uint32_t(size)};
    const size_t total = sizeof header + size;
    if (jack_ringbuffer_write_space(port.queue) < total) {
        // Refused, and lost to the sweep: the host could not take it in.
        client.noteLost(SteadyNowNs(), 1);
        return MIDIERR_NOTREADY;
    }

    // Header and bytes become visible to the reader together, by one advance.
    jack_ringbuffer_data_t parts[2];
    jack_ringbuffer_get_write_vector(port.queue, parts);
    size_t part = 0;
    size_t used = 0;
    auto put = [&](const void* from, size_t count) {
        const auto* source = static_cast<const char*>(from);
        while (count > 0) {
            const size_t room = parts[part].len - used;
            if (room == 0) {
                ++part;
                used = 0;
                continue;
            }
            const size_t chunk = std::min(room, count);
            std::memcpy(parts[part].buf + used, source, chunk);
            used += chunk;
            source += chunk;
            count -= chunk;
        }
    };
    put(&header, sizeof header);
    put(bytes, size);
    jack_ringbuffer_write_advance(port.queue, total);
    const Clock::time_point dueAt = dueNs != 0 ? SteadyTimeOfNs(int64_t(dueNs)) : Clock::now();
    FLastDue = std::max(FLastDue, dueAt);
    Queued& recent = FRecent[FRecentCount++ % kRecentMessages];
    recent.due = dueAt;
    recent.size = uint8_t(std::min(size, sizeof recent.bytes));
    std::memcpy(recent.bytes, bytes, recent.size);
    return MMSYSERR_NOERROR;
}

void JackOutput::drain() {
    Client& client = FLease->client();
    const jack_ringbuffer_t* queue = FLease->port().queue;
    const auto period = client.periodLength();
    // A cycle later than this is taken for a stalled server (a loaded machine without
    // realtime scheduling delays cycles by tens of milliseconds).
    const auto patience = std::max<Clock::duration>(8 * period, std::chrono::milliseconds(250));
    const auto closing = Clock::now();
    const auto until = std::min(std::max(closing, FLastDue), closing + std::chrono::seconds(2)) +
                       std::chrono::milliseconds(500);
    uint64_t cycles = client.cycles();
    auto lastCycle = Clock::now();
    while (!client.dead() && jack_ringbuffer_read_space(queue) > 0) {
        const auto now = Clock::now();
        if (now >= until) return;
        if (client.cycles() != cycles) {
            cycles = client.cycles();
            lastCycle = now;
        } else if (now - lastCycle > patience && now > FLastDue) {
            return; // no cycle runs: nothing more will go out
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The cycle that took the last message out hands it on as it ends.
    if (!client.dead())
        std::this_thread::sleep_for(std::min<Clock::duration>(2 * period, patience));
}

JackInput::JackInput(std::shared_ptr<Session> session, std::string source,
                     std::shared_ptr<PortLease> lease, InputListener& listener)
    : FSession(std::move(session)), FSource(std::move(source)), FLease(std::move(lease)),
      FOpenedNs(SteadyNowNs()) {
    FWatch = std::thread([this, &listener] { watch(listener); });
}

void JackInput::watch(InputListener& listener) {
    constexpr auto kLook = std::chrono::milliseconds(20);
    const auto stall = std::chrono::nanoseconds(kJackNotRespondingAfterNs);
    bool told = false;
    std::unique_lock held(FWatchLock);
    while (!FWatchWake.wait_for(held, kLook, [&] { return FQuit; })) {
        const bool stalled = FLease->client().stalledFor(stall);
        if (stalled && !told) listener.failed(MIDIERR_NOTRESPONDING);
        told = stalled;
    }
}

std::vector<HostEvent> JackInput::hostEvents() {
    return FLease->client().hostEventsSince(FOpenedNs);
}

JackInput::~JackInput() {
    {
        std::lock_guard held(FWatchLock);
        FQuit = true;
    }
    FWatchWake.notify_all();
    FWatch.join(); // the listener is told nothing after this
    FLease->port().listener = nullptr;
    FLease->client().waitForQuietCycle();
    // The port stays for the next device chosen (see Session::keepSpare).
    JackWorker::Get().Call(
        [session = FSession, lease = std::move(FLease), source = FSource]() mutable {
            session->keepSpare(std::move(lease), source);
        },
        Clock::now() + kJackCallBound);
}

} // namespace mm::jack

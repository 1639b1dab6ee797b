// The JACK driver's open devices: an output that queues messages for the process cycle and
// keeps to its receiver's port by name, and an input that hands on what its port receives;
// both hand their port to the session as they close, for the next device chosen.
#pragma once

#include "mm/JackClient.h"
#include "mm/JackSession.h"
#include "mm/JackWorker.h"
#include "mm/MidiDriver.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mm::jack {

// The steady clock now, in nanoseconds.
uint64_t SteadyNowNs();

// An open output: a port of ours connected to the target's port, or, without a target, a
// port of the program's own that others connect to (a virtual output), which is never
// connected again by us: once its server has gone, every send answers MIDIERR_SERVERGONE.
class JackOutput final : public OutputConnection {
public:
    JackOutput(std::shared_ptr<Session> session, std::optional<std::string> target,
               std::shared_ptr<PortLease> lease)
        : FSession(std::move(session)), FTarget(std::move(target)), FLease(std::move(lease)),
          FOpenedNs(SteadyNowNs()) {}

    // Caller's thread. Drains, then lets the port go, on the worker, waited for at most
    // kJackCallBound (and left to the worker beyond it): a virtual output's is removed, and
    // one connected to a device is kept by the session, disconnected from it, for the next
    // device opened (one port and one name across device choices).
    ~JackOutput() override;

    MMRESULT send(const uint8_t* bytes, size_t size) override { return sendAt(bytes, size, 0); }

    // Caller's thread. Queues the message for its due time, first connecting again where the
    // last send found the connection gone (see CreateJackDriver).
    MMRESULT sendAt(const uint8_t* bytes, size_t size, uint64_t dueNs) override;

    // Caller's thread. The ports connected to ours; -1 once the server has gone.
    int32_t connections() override;

    // Caller's thread. The rate and period of the server the port is on; MIDIERR_SERVERGONE
    // once it has gone (until a send connects again).
    MMRESULT serverTiming(uint32_t& sampleRate, uint32_t& period) override;

    // Caller's thread. The xruns, stalls and losses of the port's client since the device
    // opened.
    std::vector<HostEvent> hostEvents() override;

    // Caller's thread. A receiver that went while messages were on their way (queued, or due
    // shortly before): MIDIERR_DISCONNECTED once, with the bytes of the messages that may
    // have been lost one after another; the next send then connects again. With wait, what
    // is queued goes out first (as a close drains).
    MMRESULT takeFailure(std::vector<uint8_t>& bytes, bool wait) override;

private:
    // Caller's thread, FSendMutex held. Connects the port again (or a new one on a new client
    // when the server had gone) to the port of the target's name.
    MMRESULT reconnect();

    // Caller's thread, FSendMutex held, the connection lost. Whether a message may have been
    // on its way when it went: still queued, or due shortly before.
    bool lossMayHaveCostMessages();
    // Caller's thread, FSendMutex held, the client dead. The same for the server's going.
    bool serverLossMayHaveCostMessages();
    // How long before the loss a message counts as maybe still on its way: in the cycle that
    // carried it, or in the receiver's hands.
    Clock::duration lossGrace() const;

    // Caller's thread, FSendMutex held.
    MMRESULT enqueue(const uint8_t* bytes, size_t size, uint64_t dueNs);

    // Caller's thread. What is still queued goes out before the port goes, so closing a
    // device right after a sweep does not cut off its last messages. Bounded: it waits at
    // most half a second past the last message's due time (one at most 2 s ahead), and gives up
    // sooner when no process cycle runs (a stalled server), so that with the port's removal the
    // whole close stays within about 1.5 s of that time.
    void drain();

    const std::shared_ptr<Session> FSession;
    // The full name of the port this device sends to; none for a virtual output.
    const std::optional<std::string> FTarget;
    std::shared_ptr<PortLease> FLease; // null once the server has gone, until connected again
    bool FLossReported = false;        // the loss of the connection has been answered once
    Clock::time_point FLastDue;        // the latest due time given to a send (now for one
                                       // due at once)
    // The last messages queued, each by its due time and its first bytes: those a loss may
    // have cost are named by them.
    struct Queued {
        Clock::time_point due;
        uint8_t size = 0;
        uint8_t bytes[16] = {};
    };
    static constexpr size_t kRecentMessages = 8;
    Queued FRecent[kRecentMessages];
    size_t FRecentCount = 0;  // every message queued; the last kRecentMessages are kept
    const uint64_t FOpenedNs; // when the device opened, on the steady clock
    std::mutex FSendMutex;
};

// An open input. A watch thread of its own tells the listener once, with
// MIDIERR_NOTRESPONDING, when no process cycle has run for kJackNotRespondingAfterNs (the
// server stopped or frozen), and again after each such stall that follows a cycle.
class JackInput final : public InputConnection {
public:
    // The lease's port is connected from the port named source.
    JackInput(std::shared_ptr<Session> session, std::string source,
              std::shared_ptr<PortLease> lease, InputListener& listener);
    // Caller's thread. The listener is let go at once (no cycle calls it after this returns,
    // whatever the server does); the port is kept by the session, disconnected from the
    // source, for the next input opened (one port and one name across device choices), on
    // the worker, waited for at most kJackCallBound.
    ~JackInput() override;

    // Caller's thread. The xruns, stalls and losses of the port's client since the device
    // opened.
    std::vector<HostEvent> hostEvents() override;

private:
    // The watch thread.
    void watch(InputListener& listener);

    const std::shared_ptr<Session> FSession;
    const std::string FSource; // the full name of the port this device hears
    std::shared_ptr<PortLease> FLease;
    const uint64_t FOpenedNs;
    std::mutex FWatchLock;
    std::condition_variable FWatchWake;
    bool FQuit = false;
    std::thread FWatch;
};

} // namespace mm::jack

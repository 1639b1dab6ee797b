#include "mm/AlsaDriver.h"

#include "base/SteadyNs.h"

#include <rtmidi/RtMidi.h>

#include "mm/AlsaSubscribers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mm {
namespace {

constexpr const char* kSequencerDevice = "/dev/snd/seq";
constexpr const char* kClientName = "Velorin";

bool sequencerPresent() {
    return access(kSequencerDevice, R_OK | W_OK) == 0;
}

// Collects RtMidi's errors while ports are listed and opened (and an input's), instead of
// letting it print or throw; warnings there change nothing. Called on the thread that made
// the failing RtMidi call (for input: also ALSA's poll thread). Sends report to AlsaOutput.
struct ErrorCatcher {
    bool failed = false;
    static void onError(RtMidiError::Type type, const std::string&, void* self) {
        if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
            static_cast<ErrorCatcher*>(self)->failed = true;
    }
};

template <class Port> std::vector<std::string> portNames(Port& port) {
    std::vector<std::string> names;
    const unsigned count = port.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        names.push_back(port.getPortName(i));
    return names;
}

template <class Port> std::unique_ptr<Port> makePort(ErrorCatcher& errors) {
    try {
        auto port = std::make_unique<Port>(RtMidi::LINUX_ALSA, kClientName);
        port->setErrorCallback(&ErrorCatcher::onError, &errors);
        return port;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

// The code of a send that RtMidi reported on. RtMidi's ALSA output words its warnings
// "incomplete message!", "event parsing error!" and "error sending MIDI message to port."
// (snd_seq_event_output failed: the pool is full or the port went away).
MMRESULT sendFailure(RtMidiError::Type type, const std::string& text) {
    if (type == RtMidiError::MEMORY_ERROR) return MMSYSERR_NOMEM;
    if (text.find("incomplete message") != std::string::npos) return MIDIERR_INCOMPLETE;
    if (text.find("parsing error") != std::string::npos) return MIDIERR_BADMESSAGE;
    if (text.find("error sending") != std::string::npos) return MIDIERR_SEQREFUSED;
    return MIDIERR_SENDFAILED;
}

// The names of the virtual ports the driver offers now, shared with each port's output so
// that the name is free again once that output has closed.
struct OfferedNames {
    std::mutex lock;
    std::set<std::string> names;
};

class RtMidiSendPort final : public AlsaSendPort {
public:
    explicit RtMidiSendPort(std::unique_ptr<RtMidiOut> port) : FPort(std::move(port)) {}
    // A virtual port: its address (when it was found) counts its subscribers, and its name
    // is given back to the driver on close.
    RtMidiSendPort(std::unique_ptr<RtMidiOut> port, std::optional<AlsaAddress> address,
                   std::shared_ptr<OfferedNames> offered, std::string name)
        : FPort(std::move(port)), FAddress(address), FOffered(std::move(offered)),
          FName(std::move(name)) {}
    ~RtMidiSendPort() override {
        FPort.reset(); // the port goes first, then its name is free
        if (FOffered == nullptr) return;
        std::lock_guard guard(FOffered->lock);
        FOffered->names.erase(FName);
    }
    void setErrorCallback(RtMidiErrorCallback callback, void* userData) override {
        FPort->setErrorCallback(callback, userData);
    }
    void sendMessage(const unsigned char* bytes, size_t size) override {
        FPort->sendMessage(bytes, size);
    }
    int32_t connections() override { return FAddress ? AlsaReadSubscribers(*FAddress) : -1; }

private:
    std::unique_ptr<RtMidiOut> FPort;
    std::optional<AlsaAddress> FAddress;
    std::shared_ptr<OfferedNames> FOffered;
    std::string FName;
};

// Sends at once what is due now and nothing is queued before it; queues the rest for a sender
// thread of its own that waits, to an absolute time of the steady clock, until each is due.
// The queue keeps the order the messages were given in. The first send that fails on that
// thread is kept, with its bytes, until takeFailure tells it; one that fails while the device
// closes is lost with the device (takeFailure with wait, before the close, tells it). Closing
// sends what is queued first, within a bound.
class AlsaOutput final : public OutputConnection {
public:
    explicit AlsaOutput(std::unique_ptr<AlsaSendPort> port) : FPort(std::move(port)) {
        FPort->setErrorCallback(&AlsaOutput::onError, this);
    }

    // Caller's thread. What is queued goes out first (up to its due times, at most
    // kAlsaCloseDrain past the later of now and the last due time, and never waiting on one
    // due further ahead than kAlsaCloseLookAhead); then the thread ends.
    ~AlsaOutput() override {
        {
            std::lock_guard held(FQueueLock);
            const Clock::time_point now = Clock::now();
            FDrainUntil =
                std::min(std::max(now, FLastDue), now + kAlsaCloseLookAhead) + kAlsaCloseDrain;
            FClosing = true;
        }
        FWake.notify_all();
        if (FSender.joinable()) FSender.join();
    }

    MMRESULT send(const uint8_t* bytes, size_t size) override { return sendAt(bytes, size, 0); }

    // Caller's thread. Never waits for the sender thread.
    MMRESULT sendAt(const uint8_t* bytes, size_t size, uint64_t dueNs) override {
        const Clock::time_point due = SteadyTimeOfNs(int64_t(dueNs));
        std::unique_lock held(FQueueLock);
        if (FQueue.empty() && !FInFlight && due <= Clock::now()) {
            held.unlock();
            return sendNow(bytes, size);
        }
        if (FQueue.size() >= kAlsaQueueMessages || FQueuedBytes + size > kAlsaQueueBytes)
            return MIDIERR_NOTREADY;
        FQueue.push_back({std::vector<uint8_t>(bytes, bytes + size), due});
        FQueuedBytes += size;
        FLastDue = std::max(FLastDue, due);
        if (!FSender.joinable()) {
            try {
                FSender = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                FQueue.pop_back();
                FQueuedBytes -= size;
                return MMSYSERR_NOMEM;
            }
        }
        held.unlock();
        FWake.notify_all();
        return MMSYSERR_NOERROR;
    }

    int32_t connections() override {
        std::lock_guard guard(FSending);
        return FPort->connections();
    }

    // Caller's thread. With wait, until the queue is empty and nothing is in flight, or the
    // bound a close would keep to (kAlsaCloseDrain past the later of now and the last due
    // time, a due time at most kAlsaCloseLookAhead ahead).
    MMRESULT takeFailure(std::vector<uint8_t>& bytes, bool wait) override {
        std::unique_lock held(FQueueLock);
        if (wait) {
            const Clock::time_point now = Clock::now();
            const Clock::time_point until =
                std::min(std::max(now, FLastDue), now + kAlsaCloseLookAhead) + kAlsaCloseDrain;
            FIdle.wait_until(held, until, [&] { return FQueue.empty() && !FInFlight; });
        }
        bytes = std::move(FDeferredBytes);
        FDeferredBytes.clear();
        return std::exchange(FDeferred, MMSYSERR_NOERROR);
    }

    // Caller's thread. The sender thread's wake-ups that came more than kAlsaLateWakeUp after
    // the due time they waited for, each a stall from that time.
    std::vector<HostEvent> hostEvents() override {
        std::vector<HostEvent> events;
        {
            std::lock_guard held(FQueueLock);
            events = FLateWakeUps;
        }
        std::stable_sort(events.begin(), events.end(), [](const HostEvent& a, const HostEvent& b) {
            return a.startNs < b.startNs;
        });
        return events;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Queued {
        std::vector<uint8_t> bytes;
        Clock::time_point due;
    };

    // Any thread. RtMidiOut is not safe for two callers at once, and the outcome of a send
    // is handed back through FResult.
    MMRESULT sendNow(const uint8_t* bytes, size_t size) {
        std::lock_guard guard(FSending);
        FResult = MMSYSERR_NOERROR;
        FPort->sendMessage(bytes, size);
        return FResult;
    }

    // The sender thread.
    void run() {
        RaiseToRealTimeIfAllowed();
        Clock::time_point waitedFor{}; // the due time the last wait was for
        std::unique_lock held(FQueueLock);
        for (;;) {
            FWake.wait(held, [&] { return FClosing || !FQueue.empty(); });
            if (FQueue.empty()) return; // closing, and nothing is left
            const Clock::time_point due = FQueue.front().due;
            if (FClosing && due > FDrainUntil) return; // too far ahead to wait for at close
            const Clock::time_point now = Clock::now();
            if (due > now) {
                // An absolute wait on the steady clock that a close can cut short.
                FWake.wait_until(held, std::min(due, FClosing ? FDrainUntil : due));
                waitedFor = due;
                continue;
            }
            // Only a wait of ours that overslept is the host's: a message handed over late
            // was late before this thread had it.
            if (waitedFor == due && now - due > kAlsaLateWakeUp) noteLateWakeUp(due, now);
            waitedFor = {};
            Queued next = std::move(FQueue.front());
            FQueue.pop_front();
            FQueuedBytes -= next.bytes.size();
            FInFlight = true;
            held.unlock();
            const MMRESULT r = sendNow(next.bytes.data(), next.bytes.size());
            held.lock();
            FInFlight = false;
            if (r != MMSYSERR_NOERROR && FDeferred == MMSYSERR_NOERROR) {
                FDeferred = r;
                FDeferredBytes = std::move(next.bytes);
            }
            if (FQueue.empty()) FIdle.notify_all();
        }
    }

    // The sender thread, FQueueLock held.
    void noteLateWakeUp(Clock::time_point due, Clock::time_point now) {
        const auto ns = [](auto d) {
            return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
        };
        FLateWakeUps.push_back(
            {HostEventKind::Stall, ns(due.time_since_epoch()), ns(now - due), 0});
    }

    // The sender thread: SCHED_FIFO where the system grants it (root, or an RLIMIT_RTPRIO
    // above 0); quietly as it was otherwise.
    static void RaiseToRealTimeIfAllowed() {
        rlimit limit{};
        int priority = kAlsaSenderPriority;
        if (geteuid() != 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0)
            priority = std::min<int>(priority, int(limit.rlim_cur));
        if (priority <= 0) return;
        sched_param param{};
        param.sched_priority = priority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }

    // Called by RtMidi on the thread inside sendNow() (or inside the port's destructor).
    // The first report of a send decides its code.
    static void onError(RtMidiError::Type type, const std::string& text, void* self) {
        auto* output = static_cast<AlsaOutput*>(self);
        if (type == RtMidiError::DEBUG_WARNING) return; // a trace of RtMidi's debug builds
        if (output->FResult == MMSYSERR_NOERROR) output->FResult = sendFailure(type, text);
    }

    std::mutex FSending; // held across each RtMidi call
    MMRESULT FResult = MMSYSERR_NOERROR;

    std::mutex FQueueLock; // guards the fields below
    std::condition_variable FWake;
    std::deque<Queued> FQueue;
    size_t FQueuedBytes = 0;
    bool FInFlight = false; // the sender thread is sending one it took from the queue
    MMRESULT FDeferred = MMSYSERR_NOERROR; // a failure on the sender thread, not yet told
    std::vector<uint8_t> FDeferredBytes;   // the message that failed there
    std::condition_variable FIdle;         // the queue has gone out
    Clock::time_point FLastDue;
    std::vector<HostEvent> FLateWakeUps; // in the order they came
    bool FClosing = false;
    Clock::time_point FDrainUntil;
    std::thread FSender;

    std::unique_ptr<AlsaSendPort> FPort; // destroyed before the callback's fields, after the thread
};

// What RtMidi's callback of an input reaches: the listener and the input's stamps.
struct AlsaInputTarget {
    InputListener* listener = nullptr;
    AlsaArrivalStamps stamps; // RtMidi's poll thread only
};

class AlsaInput final : public InputConnection {
public:
    AlsaInput(std::unique_ptr<RtMidiIn> port, std::unique_ptr<ErrorCatcher> errors,
              std::unique_ptr<AlsaInputTarget> target)
        : FErrors(std::move(errors)), FTarget(std::move(target)), FPort(std::move(port)) {}
    ~AlsaInput() override {
        FPort->cancelCallback();
        FPort->closePort(); // joins RtMidi's poll thread: no listener call after this
    }

private:
    std::unique_ptr<ErrorCatcher> FErrors;
    std::unique_ptr<AlsaInputTarget> FTarget; // outlives the port, which calls back into it
    std::unique_ptr<RtMidiIn> FPort;
};

class AlsaDriver final : public Driver {
public:
    std::string name() const override { return "ALSA"; }

    std::vector<std::string> outputDevices() override {
        FOutputNames.clear();
        if (!sequencerPresent()) return {};
        ErrorCatcher errors;
        auto port = makePort<RtMidiOut>(errors);
        if (port) FOutputNames = portNames(*port);
        return AlsaDeviceNames(FOutputNames);
    }

    std::vector<std::string> inputDevices() override {
        FInputNames.clear();
        if (!sequencerPresent()) return {};
        ErrorCatcher errors;
        auto port = makePort<RtMidiIn>(errors);
        if (port) FInputNames = portNames(*port);
        return AlsaDeviceNames(FInputNames);
    }

    MMRESULT openOutput(size_t index, std::unique_ptr<OutputConnection>& connection) override {
        if (index >= FOutputNames.size()) return MMSYSERR_BADDEVICEID;
        ErrorCatcher errors; // outlives the port, which reports to it until the output takes over
        auto port = makePort<RtMidiOut>(errors);
        if (!port) return MMSYSERR_NODRIVER;
        const int found = findPort(*port, FOutputNames[index]);
        if (found < 0) return MIDIERR_NODEVICE;
        port->openPort(static_cast<unsigned>(found), kClientName);
        if (errors.failed) return MMSYSERR_ALLOCATED;
        connection = CreateAlsaOutput(std::make_unique<RtMidiSendPort>(std::move(port)));
        return MMSYSERR_NOERROR;
    }

    // A virtual port of a sequencer client of its own ("Velorin:<name>"). Without a
    // sequencer this driver cannot offer one, and the layer asks the next.
    MMRESULT openVirtualOutput(const std::string& name,
                               std::unique_ptr<OutputConnection>& connection,
                               std::string& fullName) override {
        if (!sequencerPresent()) return MMSYSERR_NOTSUPPORTED;
        {
            std::lock_guard guard(FOffered->lock);
            if (!FOffered->names.insert(name).second) return MIDIERR_PORTNAMETAKEN;
        }
        auto giveBack = [&] {
            std::lock_guard guard(FOffered->lock);
            FOffered->names.erase(name);
        };
        // Another Velorin's (or an earlier port of this one's that is still going).
        if (AlsaVirtualNameInUse(AlsaSequencerPorts(), name)) {
            giveBack();
            return MIDIERR_PORTNAMETAKEN;
        }
        ErrorCatcher errors; // outlives the port, which reports to it until the output takes over
        auto port = makePort<RtMidiOut>(errors);
        if (!port) {
            giveBack();
            return MMSYSERR_NOTSUPPORTED;
        }
        port->openVirtualPort(name);
        if (errors.failed) {
            giveBack();
            return MIDIERR_BADPORTNAME;
        }
        const std::optional<AlsaAddress> address = FindOwnAlsaPort(kClientName, name);
        fullName = std::string(kClientName) + ":" + name;
        connection = CreateAlsaOutput(
            std::make_unique<RtMidiSendPort>(std::move(port), address, FOffered, name));
        return MMSYSERR_NOERROR;
    }

    // Asked after JACK (see Driver::virtualOutputRank).
    int virtualOutputRank() const override { return 1; }

    MMRESULT systemRunning() override {
        return sequencerPresent() ? MMSYSERR_NOERROR : MIDIERR_NOSERVER;
    }

    MMRESULT openInput(size_t index, InputListener& listener,
                       std::unique_ptr<InputConnection>& connection) override {
        if (index >= FInputNames.size()) return MMSYSERR_BADDEVICEID;
        auto errors = std::make_unique<ErrorCatcher>();
        // Made before the port, so that it outlives the port on every path.
        auto target = std::make_unique<AlsaInputTarget>();
        target->listener = &listener;
        auto port = makePort<RtMidiIn>(*errors);
        if (!port) return MMSYSERR_NODRIVER;
        const int found = findPort(*port, FInputNames[index]);
        if (found < 0) return MIDIERR_NODEVICE;
        port->ignoreTypes(false, false, false); // SysEx, clock and active sensing too
        // Called on RtMidi's ALSA poll thread.
        port->setCallback(
            [](double delta, std::vector<unsigned char>* message, void* data) {
                if (message == nullptr || message->empty()) return;
                auto* to = static_cast<AlsaInputTarget*>(data);
                to->listener->received(message->data(), message->size(),
                                       to->stamps.stamp(delta, uint64_t(SteadyNowNs())));
                to->listener->flush();
            },
            target.get());
        port->openPort(static_cast<unsigned>(found), kClientName);
        if (errors->failed) return MMSYSERR_ALLOCATED;
        connection =
            std::make_unique<AlsaInput>(std::move(port), std::move(errors), std::move(target));
        return MMSYSERR_NOERROR;
    }

private:
    template <class Port> static int findPort(Port& port, const std::string& name) {
        const auto names = portNames(port);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        return -1;
    }

    std::vector<std::string> FOutputNames; // RtMidi's names at the last listing
    std::vector<std::string> FInputNames;
    std::shared_ptr<OfferedNames> FOffered = std::make_shared<OfferedNames>();
};

} // namespace

namespace {
constexpr double kMaxDeltaSeconds = 86400;
} // namespace

uint64_t AlsaArrivalStamps::stamp(double deltaSeconds, uint64_t nowNs) {
    // The first message's delta says nothing; a NaN fails the comparison, and a delta of
    // more than a day is no reading of the sequencer's clock (and could overflow the sum).
    if (FAny && deltaSeconds > 0 && deltaSeconds < kMaxDeltaSeconds)
        FSumNs += std::llround(deltaSeconds * 1e9);
    const int64_t bound = int64_t(nowNs) - FSumNs;
    if (!FAny || bound < FOffsetNs) FOffsetNs = bound;
    FAny = true;
    const int64_t at = FOffsetNs + FSumNs;
    return at > 0 ? uint64_t(at) : 0;
}

std::shared_ptr<Driver> CreateAlsaDriver() {
    return std::make_shared<AlsaDriver>();
}

std::unique_ptr<OutputConnection> CreateAlsaOutput(std::unique_ptr<AlsaSendPort> port) {
    return std::make_unique<AlsaOutput>(std::move(port));
}

bool AlsaVirtualNameInUse(const std::vector<AlsaPortName>& seen, const std::string& wanted) {
    const std::string kept = wanted.substr(0, kAlsaPortNameMax);
    return std::any_of(seen.begin(), seen.end(), [&](const AlsaPortName& p) {
        return p.client == kClientName && p.port == kept;
    });
}

std::vector<std::string> AlsaDeviceNames(const std::vector<std::string>& rtMidiNames) {
    struct Split {
        std::string client, port, address;
    };
    std::vector<Split> parts;
    std::map<std::string, int> portNameCount;
    for (std::string name : rtMidiNames) {
        Split s;
        // The trailing " client:port" numbers are the port's address.
        const size_t space = name.find_last_of(' ');
        if (space != std::string::npos && name.find(':', space) != std::string::npos) {
            s.address = name.substr(space + 1);
            name.erase(space);
        }
        const size_t colon = name.find(':');
        if (colon == std::string::npos)
            s.port = name;
        else {
            s.client = name.substr(0, colon);
            s.port = name.substr(colon + 1);
        }
        ++portNameCount[s.port];
        parts.push_back(s);
    }
    std::vector<std::string> names;
    std::map<std::string, int> nameCount;
    for (const Split& s : parts) {
        names.push_back(portNameCount[s.port] > 1 && !s.client.empty() ? s.client + " " + s.port
                                                                       : s.port);
        ++nameCount[names.back()];
    }
    // Two clients of one name with ports of one name: only the address tells them apart,
    // and it does not depend on the order the sequencer lists them in.
    for (size_t i = 0; i < names.size(); ++i)
        if (nameCount[names[i]] > 1 && !parts[i].address.empty())
            names[i] += " " + parts[i].address;
    return names;
}

} // namespace mm

/*
 * Implements the tests' fake MIDI driver. The mm layer lists, opens and admits calls through
 * FakeDriver, while FakeOutput and FakeInput connections route sends, queries and closes back to
 * it by reference. One mutex, FLock, guards every field a test sets or reads, so a test may
 * configure and inspect from its own thread while the code under test calls in. Input is delivered
 * on a spawned thread that holds FDeliveryLock while it calls the listener, which lets a
 * FakeInput's destructor wait out a delivery in progress. InstallFakeDriver and ReleaseFakeDriver
 * bracket a test, closing what earlier tests left open.
 */
#include "FakeDriver.h"

#include "midi/Midi.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

// A listed device (device: its position) or a virtual port (device kVirtual, port: its name).
class FakeOutput final : public mm::OutputConnection {
public:
    // Called with the driver's lock held.
    FakeOutput(FakeDriver& driver, size_t device, std::string port = {})
        : FDriver(driver), FDevice(device), FPort(std::move(port)),
          FFirstHostEvent(driver.FHostEvents.size()) {}
    // A virtual port frees its name here, so a later offer of the same name succeeds again. A
    // listed device only lowers the count of open outputs.
    ~FakeOutput() override {
        std::lock_guard guard(FDriver.FLock);
        if (FDevice == FakeDriver::kVirtual) {
            auto& offered = FDriver.FVirtualOutputs;
            offered.erase(std::find(offered.begin(), offered.end(), FPort));
        } else {
            --FDriver.FOpenOutputs;
        }
    }
    MMRESULT send(const uint8_t* bytes, size_t size) override {
        return FDriver.recordSend(FDevice, FPort, bytes, size, 0);
    }
    MMRESULT sendAt(const uint8_t* bytes, size_t size, uint64_t dueNs) override {
        return FDriver.recordSend(FDevice, FPort, bytes, size, dueNs);
    }
    int32_t connections() override {
        std::lock_guard guard(FDriver.FLock);
        return FDriver.FConnections;
    }
    // Hands over the code and bytes of the failure FailSendLater set up, once. The code is reset
    // to 0 and the bytes cleared, so a second call answers 0 with no bytes; wait is ignored.
    MMRESULT takeFailure(std::vector<uint8_t>& bytes, bool /*wait*/) override {
        std::lock_guard guard(FDriver.FLock);
        bytes = std::move(FDriver.FToldBytes);
        FDriver.FToldBytes.clear();
        return std::exchange(FDriver.FToldFailure, 0);
    }
    MMRESULT serverTiming(uint32_t& sampleRate, uint32_t& period) override {
        std::lock_guard guard(FDriver.FLock);
        // Stays MMSYSERR_NOTSUPPORTED until a test sets a timing, and both outputs are left
        // untouched then.
        if (!FDriver.FServerTiming) return MMSYSERR_NOTSUPPORTED;
        sampleRate = FDriver.FServerTiming->sampleRate;
        period = FDriver.FServerTiming->period;
        return MMSYSERR_NOERROR;
    }
    std::vector<mm::HostEvent> hostEvents() override {
        return FDriver.hostEventsFrom(FFirstHostEvent);
    }

private:
    FakeDriver& FDriver;
    size_t FDevice;
    std::string FPort;
    // Set from the size of FHostEvents at construction, so hostEventsFrom skips every event added
    // earlier.
    size_t FFirstHostEvent; // the driver's host events before the device opened are not its
};

class FakeInput final : public mm::InputConnection {
public:
    // Called with the driver's lock held.
    FakeInput(FakeDriver& driver, size_t device)
        : FDriver(driver), FDevice(device), FFirstHostEvent(driver.FHostEvents.size()) {}
    // Takes FDeliveryLock before FLock, the same order as the delivery thread. Destruction
    // therefore waits for a delivery in progress, and later deliveries no longer find this
    // listener.
    ~FakeInput() override {
        std::lock_guard delivering(FDriver.FDeliveryLock); // waits for a delivery in progress
        std::lock_guard guard(FDriver.FLock);
        FDriver.FListeners.erase(FDevice);
    }
    std::vector<mm::HostEvent> hostEvents() override {
        return FDriver.hostEventsFrom(FFirstHostEvent);
    }

private:
    FakeDriver& FDriver;
    size_t FDevice;
    size_t FFirstHostEvent;
};

FakeDriver::FakeDriver(std::vector<std::string> outputs, std::vector<std::string> inputs)
    : FOutputs(std::move(outputs)), FInputs(std::move(inputs)) {}

void FakeDriver::SetOutputs(std::vector<std::string> names) {
    std::lock_guard guard(FLock);
    FOutputs = std::move(names);
}

void FakeDriver::SetInputs(std::vector<std::string> names) {
    std::lock_guard guard(FLock);
    FInputs = std::move(names);
}

void FakeDriver::Fail(mm::MmCall call, MMRESULT result, int times) {
    std::lock_guard guard(FLock);
    // Replaces any failure set earlier for the same call; admit counts times down.
    FFailures[call] = {result, times};
}

void FakeDriver::FailSend(MMRESULT result, int after) {
    std::lock_guard guard(FLock);
    FSendFailure = result;
    FSendFailureAfter = after;
}

void FakeDriver::FailSendLater(MMRESULT result, int after) {
    std::lock_guard guard(FLock);
    FLaterFailure = result;
    FLaterFailureAfter = after;
}

void FakeDriver::SetName(std::string name) {
    std::lock_guard guard(FLock);
    FName = std::move(name);
}

void FakeDriver::SetVirtualAnswer(MMRESULT result) {
    std::lock_guard guard(FLock);
    FVirtualAnswer = result;
}

void FakeDriver::SetVirtualRank(int rank) {
    std::lock_guard guard(FLock);
    FVirtualRank = rank;
}

void FakeDriver::SetConnections(int32_t count) {
    std::lock_guard guard(FLock);
    FConnections = count;
}

void FakeDriver::SetServerTiming(std::optional<mm::ServerTiming> timing) {
    std::lock_guard guard(FLock);
    FServerTiming = timing;
}

void FakeDriver::AddHostEvent(mm::HostEventKind kind, Clock::time_point start,
                              Clock::duration length, uint64_t count) {
    const auto ns = [](auto d) {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    };
    std::lock_guard guard(FLock);
    // Times are kept as nanoseconds since the steady clock's epoch.
    FHostEvents.push_back({kind, ns(start.time_since_epoch()), ns(length), count});
}

std::vector<mm::HostEvent> FakeDriver::hostEventsFrom(size_t from) const {
    std::lock_guard guard(FLock);
    // from is clamped to the list's length. The stable sort by start keeps events with equal
    // starts in the order they were added.
    std::vector<mm::HostEvent> events(FHostEvents.begin() + std::min(from, FHostEvents.size()),
                                      FHostEvents.end());
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.startNs < b.startNs; });
    return events;
}

bool FakeDriver::FailInput(size_t inputIndex, MMRESULT result) {
    return OnDriverThread(inputIndex,
                          [&](mm::InputListener& listener) { listener.failed(result); });
}

bool FakeDriver::OnDriverThread(size_t inputIndex,
                                const std::function<void(mm::InputListener&)>& call) {
    bool called = false;
    // The thread is joined before returning, so the references it captures outlive it.
    std::thread driverThread([&] {
        std::lock_guard delivering(FDeliveryLock);
        mm::InputListener* listener = nullptr;
        {
            std::lock_guard guard(FLock);
            auto found = FListeners.find(inputIndex);
            if (found != FListeners.end()) listener = found->second;
        }
        if (listener != nullptr) {
            call(*listener);
            called = true;
        }
    });
    driverThread.join();
    return called;
}

std::vector<std::string> FakeDriver::VirtualOutputs() const {
    std::lock_guard guard(FLock);
    return FVirtualOutputs;
}

std::string FakeDriver::name() const {
    std::lock_guard guard(FLock);
    return FName;
}

void FakeDriver::SetSystemRunning(bool running) {
    std::lock_guard guard(FLock);
    FSystemRunning = running;
}

MMRESULT FakeDriver::systemRunning() {
    std::lock_guard guard(FLock);
    return FSystemRunning ? MMSYSERR_NOERROR : MIDIERR_NOSERVER;
}

int FakeDriver::virtualOutputRank() const {
    std::lock_guard guard(FLock);
    return FVirtualRank;
}

MMRESULT FakeDriver::openVirtualOutput(const std::string& name,
                                       std::unique_ptr<mm::OutputConnection>& connection,
                                       std::string& fullName) {
    std::lock_guard guard(FLock);
    // A set answer takes precedence over everything else; otherwise a name already offered answers
    // MIDIERR_PORTNAMETAKEN. Example: under the default name, port "out" becomes "fake:out".
    if (FVirtualAnswer != MMSYSERR_NOERROR) return FVirtualAnswer;
    if (std::find(FVirtualOutputs.begin(), FVirtualOutputs.end(), name) != FVirtualOutputs.end())
        return MIDIERR_PORTNAMETAKEN;
    FVirtualOutputs.push_back(name);
    fullName = FName + ":" + name;
    // Built under FLock, as FakeOutput's constructor expects, so its first host event index
    // matches the list at this moment.
    connection = std::make_unique<FakeOutput>(*this, kVirtual, name);
    return MMSYSERR_NOERROR;
}

std::vector<FakeDriver::Call> FakeDriver::Calls() const {
    std::lock_guard guard(FLock);
    return FCalls;
}

int FakeDriver::CountOf(mm::MmCall call) const {
    std::lock_guard guard(FLock);
    int n = 0;
    // admit records every call, failed or not, so this counts attempts of that kind.
    for (const Call& c : FCalls)
        n += c.call == call;
    return n;
}

std::vector<FakeDriver::Sent> FakeDriver::SentMessages() const {
    std::lock_guard guard(FLock);
    return FSent;
}

std::vector<std::vector<uint8_t>> FakeDriver::SentBytes() const {
    std::lock_guard guard(FLock);
    std::vector<std::vector<uint8_t>> out;
    for (const Sent& s : FSent)
        out.push_back(s.bytes);
    return out;
}

int FakeDriver::Listings() const {
    std::lock_guard guard(FLock);
    return FListings;
}

int FakeDriver::OpenOutputs() const {
    std::lock_guard guard(FLock);
    return FOpenOutputs;
}

int FakeDriver::OpenInputs() const {
    std::lock_guard guard(FLock);
    return static_cast<int>(FListeners.size());
}

// Only calls and sends are cleared; listings, open counts, set failures and host events stay.
void FakeDriver::ClearRecords() {
    std::lock_guard guard(FLock);
    FCalls.clear();
    FSent.clear();
}

bool FakeDriver::Deliver(size_t inputIndex, const std::vector<uint8_t>& bytes,
                         Clock::time_point at) {
    return DeliverAll(inputIndex, {bytes}, at);
}

bool FakeDriver::DeliverAll(size_t inputIndex, const std::vector<std::vector<uint8_t>>& messages,
                            Clock::time_point at) {
    return DeliverAll(inputIndex, messages, std::vector<Clock::time_point>(messages.size(), at));
}

bool FakeDriver::DeliverAll(size_t inputIndex, const std::vector<std::vector<uint8_t>>& messages,
                            const std::vector<Clock::time_point>& stamps) {
    // Checked before any thread starts, so a mismatch delivers nothing.
    if (stamps.size() != messages.size())
        throw std::invalid_argument("FakeDriver::DeliverAll: one stamp per message");
    return OnDriverThread(inputIndex, [&](mm::InputListener& listener) {
        for (size_t i = 0; i < messages.size(); ++i) {
            // A default stamp is the moment of the hand-over, as a driver stamps.
            const Clock::time_point at =
                stamps[i] == Clock::time_point{} ? Clock::now() : stamps[i];
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
            // kNoStamp is handed over as 0 nanoseconds.
            const uint64_t timeNs = at == kNoStamp ? 0 : uint64_t(ns.count());
            listener.received(messages[i].data(), messages[i].size(), timeNs);
        }
        listener.flush(); // the whole delivery is one batch, as a JACK cycle is
    });
}

std::vector<std::string> FakeDriver::outputDevices() {
    std::lock_guard guard(FLock);
    ++FListings;
    // Only output listings are counted. A listing result other than success gives an empty list
    // while the names are kept.
    return FListingResult == MMSYSERR_NOERROR ? FOutputs : std::vector<std::string>{};
}

std::vector<std::string> FakeDriver::inputDevices() {
    std::lock_guard guard(FLock);
    return FListingResult == MMSYSERR_NOERROR ? FInputs : std::vector<std::string>{};
}

void FakeDriver::SetListingResult(MMRESULT result) {
    std::lock_guard guard(FLock);
    FListingResult = result;
}

MMRESULT FakeDriver::listingResult() const {
    std::lock_guard guard(FLock);
    return FListingResult;
}

MMRESULT FakeDriver::openOutput(size_t index, std::unique_ptr<mm::OutputConnection>& connection) {
    std::lock_guard guard(FLock);
    // A listed output may be opened any number of times, each adding to FOpenOutputs.
    if (index >= FOutputs.size()) return MIDIERR_NODEVICE;
    ++FOpenOutputs;
    connection = std::make_unique<FakeOutput>(*this, index);
    return MMSYSERR_NOERROR;
}

MMRESULT FakeDriver::openInput(size_t index, mm::InputListener& listener,
                               std::unique_ptr<mm::InputConnection>& connection) {
    std::lock_guard guard(FLock);
    if (index >= FInputs.size()) return MIDIERR_NODEVICE;
    // Each input opens once: a second open of the same index answers MMSYSERR_ALLOCATED until the
    // first connection is destroyed.
    if (FListeners.count(index) != 0) return MMSYSERR_ALLOCATED;
    FListeners[index] = &listener;
    connection = std::make_unique<FakeInput>(*this, index);
    return MMSYSERR_NOERROR;
}

MMRESULT FakeDriver::admit(mm::MmCall call, UINT deviceId) {
    std::lock_guard guard(FLock);
    // The call is recorded before any failure check. A failure set by Fail answers its code while
    // its count lasts, then calls succeed again. Example: Fail(c, r, 2) makes two calls of c
    // answer r and the third MMSYSERR_NOERROR.
    FCalls.push_back({call, deviceId, Clock::now()});
    auto found = FFailures.find(call);
    if (found == FFailures.end() || found->second.second == 0) return MMSYSERR_NOERROR;
    --found->second.second;
    return found->second.first;
}

MMRESULT FakeDriver::recordSend(size_t device, const std::string& port, const uint8_t* bytes,
                                size_t size, uint64_t dueNs) {
    std::lock_guard guard(FLock);
    // Once its count of sends has passed, the immediate failure answers its code once, records
    // nothing and clears itself. Example: FailSend(r, 1) lets one send through and fails the
    // second.
    if (FSendFailure != 0) {
        if (FSendFailureAfter == 0) {
            const MMRESULT r = FSendFailure;
            FSendFailure = 0;
            return r;
        }
        --FSendFailureAfter;
    }
    if (FLaterFailure != 0) {
        if (FLaterFailureAfter == 0) {
            // Only the first later failure is kept for takeFailure. One that comes while another
            // is still untold is swallowed without being kept, and the send still answers success
            // and is not recorded.
            if (FToldFailure == 0) {
                FToldFailure = FLaterFailure;
                FToldBytes.assign(bytes, bytes + size);
            }
            FLaterFailure = 0;
            return MMSYSERR_NOERROR;
        }
        --FLaterFailureAfter;
    }
    FSent.push_back({device, std::vector<uint8_t>(bytes, bytes + size), Clock::now(), port,
                     Clock::time_point(std::chrono::nanoseconds(dueNs))});
    return MMSYSERR_NOERROR;
}

std::shared_ptr<FakeDriver> InstallFakeDriver(std::vector<std::string> outputs,
                                              std::vector<std::string> inputs) {
    // Connections opened through a previous fake are closed and its sets released before the new
    // driver replaces it.
    ReleaseFakeDriver();
    auto fake = std::make_shared<FakeDriver>(std::move(outputs), std::move(inputs));
    mm::InstallDrivers({fake});
    return fake;
}

void ReleaseFakeDriver() {
    // Close what a test left open, without letting a test's injected failure get in the way.
    for (int attempt = 0; attempt < 8; ++attempt) {
        try {
            if (HasMidiOutput()) MidiOutput().CloseAll();
            if (HasMidiInput()) MidiInput().CloseAll();
            break;
        } catch (...) {
        }
    }
    ReleaseDeviceSets();
}

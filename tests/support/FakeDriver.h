// The tests' MIDI driver: configurable devices, every call recorded with its bytes and time,
// any call answered with any result code, and input delivered from a thread of its own.
#pragma once

#include "mm/Extensions.h"
#include "mm/MidiDriver.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FakeDriver : public mm::Driver {
public:
    using Clock = std::chrono::steady_clock;
    struct Call {
        mm::MmCall call;
        UINT deviceId;
        Clock::time_point at;
    };
    struct Sent {
        size_t device; // position in the output list; kVirtual for a port of the program's own
        std::vector<uint8_t> bytes;
        Clock::time_point at;
        std::string port;      // the virtual port's name; empty for a listed device
        Clock::time_point due; // when it was due on the wire; the clock's epoch for "now"
    };
    static constexpr size_t kVirtual = static_cast<size_t>(-1);
    static constexpr Clock::time_point kNoStamp = Clock::time_point::max();

    explicit FakeDriver(std::vector<std::string> outputs = {},
                        std::vector<std::string> inputs = {});

    void SetOutputs(std::vector<std::string> names);
    void SetInputs(std::vector<std::string> names);
    // The next `times` calls of this kind answer `result` and do nothing.
    void Fail(mm::MmCall call, MMRESULT result, int times = 1);
    // The next send on an open output answers `result` (after `after` successful sends).
    void FailSend(MMRESULT result, int after = 0);
    // The next send (after `after` that go out) is taken, then fails as on a sender thread of
    // the driver's own: it is not recorded as sent, and takeFailure tells its code and bytes.
    void FailSendLater(MMRESULT result, int after = 0);
    // The driver's name (default "fake"): its devices' system is this name in lower case, and
    // its virtual ports are named "<name>:<port>".
    void SetName(std::string name);
    // What offering a virtual output answers from now on; 0 (the default) offers the port,
    // unless the fake offers one of that name already (MIDIERR_PORTNAMETAKEN, as JACK does).
    void SetVirtualAnswer(MMRESULT result);
    // The driver's place when ports are offered (Driver::virtualOutputRank); default 0.
    void SetVirtualRank(int rank);
    // Whether its MIDI system runs (Driver::systemRunning); it does by default.
    void SetSystemRunning(bool running);
    // What every open output, listed or virtual, answers when asked for its connections.
    void SetConnections(int32_t count);
    // What every open output answers when asked for its server's rate and period: none by
    // default (MMSYSERR_NOTSUPPORTED, as ALSA), or these, as a JACK server would.
    void SetServerTiming(std::optional<mm::ServerTiming> timing);
    // What each listing answers from now on besides its list (Driver::listingResult):
    // MIDIERR_NOTRESPONDING as a server that did not answer in time. Its list is then empty.
    void SetListingResult(MMRESULT result);
    // A host event seen now: every device of this driver open at this moment (listed or
    // virtual, output or input) reports it among its host events from now on; a device
    // opened later does not. Events are reported in order of start, whatever the order of
    // these calls.
    void AddHostEvent(mm::HostEventKind kind, Clock::time_point start, Clock::duration length,
                      uint64_t count = 0);
    // The open input device fails as a server that stops answering makes it fail: the
    // listener is told `result` (default MIDIERR_NOTRESPONDING) from a thread of the fake
    // driver's own; returns once it has been told. False when no such device is open.
    bool FailInput(size_t inputIndex, MMRESULT result = MIDIERR_NOTRESPONDING);
    // The names of the virtual ports offered now, as asked for, in the order offered.
    std::vector<std::string> VirtualOutputs() const;

    std::vector<Call> Calls() const;
    int CountOf(mm::MmCall call) const;
    std::vector<Sent> SentMessages() const;
    std::vector<std::vector<uint8_t>> SentBytes() const;
    int Listings() const; // how often the output devices were listed
    int OpenOutputs() const;
    int OpenInputs() const;
    void ClearRecords();

    // Hands the bytes to the open input device, as a driver does, from a thread of the fake
    // driver's own; returns once it has been handed over. False when no such device is open.
    // `at` is the driver's stamp of the event ("it arrived at t"); the default stamps it with
    // the moment of the hand-over, and kNoStamp hands it over with none, as a driver that
    // has no time of its events.
    bool Deliver(size_t inputIndex, const std::vector<uint8_t>& bytes,
                 Clock::time_point at = Clock::time_point{});
    // The same for many messages in order, in one go of that thread, as a busy driver does,
    // all with the one stamp.
    bool DeliverAll(size_t inputIndex, const std::vector<std::vector<uint8_t>>& messages,
                    Clock::time_point at = Clock::time_point{});
    // The same, each message with its own stamp (stamps[i] for messages[i]; as many as there
    // are messages).
    bool DeliverAll(size_t inputIndex, const std::vector<std::vector<uint8_t>>& messages,
                    const std::vector<Clock::time_point>& stamps);

    // mm::Driver
    std::string name() const override;
    std::vector<std::string> outputDevices() override;
    std::vector<std::string> inputDevices() override;
    MMRESULT openOutput(size_t index, std::unique_ptr<mm::OutputConnection>& connection) override;
    MMRESULT openInput(size_t index, mm::InputListener& listener,
                       std::unique_ptr<mm::InputConnection>& connection) override;
    MMRESULT openVirtualOutput(const std::string& name,
                               std::unique_ptr<mm::OutputConnection>& connection,
                               std::string& fullName) override;
    int virtualOutputRank() const override;
    MMRESULT systemRunning() override;
    MMRESULT listingResult() const override;
    MMRESULT admit(mm::MmCall call, UINT deviceId) override;

private:
    // Runs call with the input's listener on a thread of the fake driver's own, as a driver
    // calls it, and waits for it; false when no such input is open.
    bool OnDriverThread(size_t inputIndex, const std::function<void(mm::InputListener&)>& call);
    friend class FakeOutput;
    friend class FakeInput;
    MMRESULT recordSend(size_t device, const std::string& port, const uint8_t* bytes, size_t size,
                        uint64_t dueNs);
    // The host events added since the first `from` of them, in order of start.
    std::vector<mm::HostEvent> hostEventsFrom(size_t from) const;

    mutable std::mutex FLock;
    std::string FName = "fake";
    MMRESULT FVirtualAnswer = 0;
    int FVirtualRank = 0;
    bool FSystemRunning = true;
    int32_t FConnections = 0;
    std::optional<mm::ServerTiming> FServerTiming;
    std::vector<std::string> FVirtualOutputs;
    std::vector<mm::HostEvent> FHostEvents; // every one added, in the order added
    MMRESULT FListingResult = 0;
    std::vector<std::string> FOutputs, FInputs;
    std::map<mm::MmCall, std::pair<MMRESULT, int>> FFailures;
    MMRESULT FSendFailure = 0;
    int FSendFailureAfter = 0;
    MMRESULT FLaterFailure = 0;
    int FLaterFailureAfter = 0;
    MMRESULT FToldFailure = 0; // a later failure that happened, not yet told
    std::vector<uint8_t> FToldBytes;
    std::vector<Call> FCalls;
    std::vector<Sent> FSent;
    int FListings = 0;
    int FOpenOutputs = 0;
    std::map<size_t, mm::InputListener*> FListeners; // open inputs by index
    std::mutex FDeliveryLock;                        // held while a delivery is in progress
};

// Installs a new fake driver as the only driver and releases the device sets, so the next
// use of the MIDI layer enumerates the fake's devices.
std::shared_ptr<FakeDriver> InstallFakeDriver(std::vector<std::string> outputs = {},
                                              std::vector<std::string> inputs = {});
// Closes what the sets still hold open and releases them.
void ReleaseFakeDriver();

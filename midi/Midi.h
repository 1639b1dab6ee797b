// The MIDI device layer: the machine's output and input devices as indexed device sets,
// opening, closing and sending, receiving, and SysEx as hexadecimal text.
#pragma once

#include "base/MemoryStream.h"
#include "mm/MMSystem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// When a message is due on the wire: a moment of the steady clock (CLOCK_MONOTONIC).
using TDueTime = std::chrono::steady_clock::time_point;

// The timing of the server a device's port lives on (JACK): its sample rate in frames per
// second and its period in frames per process cycle.
struct TServerTiming {
    uint32_t SampleRate;
    uint32_t Period;
};

// A fault of the host rather than of the device, seen by the driver while a device was open:
// the server missed a cycle of ours (an xrun), or no process cycle came for longer than the
// system allows (a stall; on ALSA, the device's sender thread woke up late), or events were
// lost on their way (the server's port buffers, our output's queue, the input's ring).
enum class TMidiHostEventKind { Xrun, Stall, Lost };
struct TMidiHostEvent {
    TMidiHostEventKind Kind;
    std::chrono::steady_clock::time_point Start;
    std::chrono::steady_clock::duration Length; // 0 for an xrun whose length is unknown
    uint64_t Count = 0;                         // a loss's events
};

// One device of a set: its name and, while it is open, its handle (null while closed).
struct TMidiDevice {
    std::string Name;
    void* Handle = nullptr;
    // The MIDI system the device comes from: its driver's name in lower case ("alsa",
    // "jack").
    std::string System;
    // A port of the program's own (TMidiOutput::OpenVirtual) rather than a device of the
    // system's numbering.
    bool Virtual = false;
};

// The devices of one direction, in the system's numbering: entry i is device id i.
class TMidiDevices {
public:
    TMidiDevices() = default;
    TMidiDevices(const TMidiDevices&) = delete;
    TMidiDevices& operator=(const TMidiDevices&) = delete;
    // Does not close devices that are still open.
    virtual ~TMidiDevices() = default;

    virtual void Open(int32_t aDeviceIndex) = 0;
    virtual void Close(int32_t aDeviceIndex) = 0;
    virtual const char* ClassName() const = 0;

    // Stores the result; a non-zero code with a system text raises an Exception with that
    // text, a code without one is only stored.
    void SetMidiResult(MMRESULT value);
    MMRESULT MidiResult() const { return FMidiResult; }
    // The handle slot of a device; raises "<class>: Device index out of bounds! (<index>)".
    void*& GetHandle(int32_t aDeviceIndex);
    // Closes every device in ascending order; the first Close that raises ends the walk.
    void CloseAll();
    // The device names, in device order.
    std::vector<std::string> Devices() const;
    // The MIDI system of each device ("alsa", "jack"), in device order.
    std::vector<std::string> Systems() const;
    int32_t Count() const { return static_cast<int32_t>(FDevices.size()); }
    // Every host event seen while the device has been open, in order of Start; empty for a
    // closed device or a driver that measures none. Caller's thread; never waits for a
    // server. Raises the out-of-bounds error of GetHandle for a bad index.
    std::vector<TMidiHostEvent> HostEvents(int32_t aDeviceIndex) const;
    // Why the set's listing is not whole, when it is not: the text of a system that did not
    // answer in time ("The JACK server is not responding; …"), whose devices are missing.
    const std::optional<std::string>& ListingFailure() const { return FListingFailure; }

protected:
    // Raises GetHandle's out-of-bounds error for an index that is no device of the set.
    void CheckIndex(int32_t aDeviceIndex) const;
    // The open device's host events as its direction's call answers them; false when the
    // call failed.
    virtual bool ReadHostEvents(void* aHandle, std::vector<TMidiHostEvent>& aEvents) const = 0;

    std::vector<TMidiDevice> FDevices;
    std::optional<std::string> FListingFailure; // set by the enumeration
    // Keeps the text of a listing's failure (none for MMSYSERR_NOERROR).
    void NoteListing(MMRESULT aResult);
    // Written by the input callback's thread too.
    std::atomic<MMRESULT> FMidiResult{0};
};

class TMidiOutput : public TMidiDevices {
public:
    // Enumerates the output devices.
    TMidiOutput();
    const char* ClassName() const override { return "TMidiOutput"; }
    // Opens the device. On a virtual entry that has been closed, raises the text of
    // MIDIERR_PORTCLOSED: its port is gone, and its index is no device id of the system's.
    void Open(int32_t aDeviceIndex) override;
    // Closes the device; a virtual entry's port is drained and removed, and the entry stays
    // in the set, closed, so that the indexes of the others do not move.
    void Close(int32_t aDeviceIndex) override;
    // Offers an output port of the program's own named aName, connected to nothing, on the
    // first MIDI system that can (JACK when a server is reachable, else the ALSA sequencer),
    // and appends it to the set as an open device: Name is the port's full name as other
    // programs see it ("velorin:sweep"), System the system that offers it. Answers its index.
    // A refusal raises through SetMidiResult (no system, a name taken or refused); a code
    // without a text raises nothing, appends nothing and answers -1.
    int32_t OpenVirtual(const std::string& aName);
    // How many ports are connected to the device's own port now (for a virtual entry: the
    // receivers linked to it); -1 when its system cannot tell, or the device is closed.
    // Raises the out-of-bounds error of GetHandle for a bad index.
    int32_t Connections(int32_t aDeviceIndex);
    // The rate and period of the JACK server behind the device (listed or virtual); unset
    // for a device whose system has no such thing (ALSA, the tests' fake driver) and for a
    // closed device. A failing query raises through SetMidiResult; a code without a text
    // answers unset. Raises the out-of-bounds error of GetHandle for a bad index.
    std::optional<TServerTiming> ServerTiming(int32_t aDeviceIndex);
    // Raises, naming the message, when a message sent to the device earlier failed after
    // its send had returned (ALSA sends a message due later from a thread of the device's
    // own), or naming those that may have been lost when a JACK receiver went while they
    // were on their way; each failure once. With aWait, what is still queued goes out first, so
    // that the last messages of a sweep are known to have gone. A closed device, or an index out of
    // range, has nothing to tell.
    void CheckSent(int32_t aDeviceIndex, bool aWait);
    // Sends and SendSysEx raise every failure with a text, a server that stopped answering
    // too: "The JACK server is not responding; …" (MIDIERR_NOTRESPONDING).
    // Sends one short message, opening the device first if it is closed (a closed virtual
    // entry raises, see Open).
    void Send(int32_t aDeviceIndex, uint8_t aStatus, uint8_t aData1, uint8_t aData2);
    // Sends the complete message held in the stream; does not open the device (a closed
    // virtual entry raises the text of MIDIERR_PORTCLOSED).
    void SendSysEx(int32_t aDeviceIndex, TMemoryStream& aStream);
    // Converts the hexadecimal text (see StrToSysExStream) and sends it.
    void SendSysEx(int32_t aDeviceIndex, const std::string& aText);

    // The same three for a message due on the wire at aDue: they return at once and the
    // device emits it then (one whose time has passed at once), every message in the order
    // given. A default TDueTime is "as soon as it can", as above.
    void Send(int32_t aDeviceIndex, uint8_t aStatus, uint8_t aData1, uint8_t aData2, TDueTime aDue);
    void SendSysEx(int32_t aDeviceIndex, TMemoryStream& aStream, TDueTime aDue);
    void SendSysEx(int32_t aDeviceIndex, const std::string& aText, TDueTime aDue);

protected:
    bool ReadHostEvents(void* aHandle, std::vector<TMidiHostEvent>& aEvents) const override;
};

// One input device's SysEx reception: the buffer given to the driver and the message
// being collected.
class TSysExData {
public:
    TSysExData();
    TSysExData(const TSysExData&) = delete;
    TSysExData& operator=(const TSysExData&) = delete;

    TMemoryStream FSysExStream;
    MIDIHDR FMidiHeader{};
    uint8_t FSysExBuffer[2048]{};
    // Set while the device is being closed, so a buffer handed back by the reset is not
    // queued again.
    std::atomic<bool> FClosing{false};
    // Input dropped since the device was opened: SysEx bytes that found no receive buffer
    // queued, and messages the device's queue had no room for. Counted on the delivery
    // thread, readable from any thread.
    std::atomic<uint64_t> FDroppedSysExBytes{0};
    std::atomic<uint64_t> FDroppedMessages{0};
    // Whether each kind of loss has been reported since the device was opened (delivery
    // thread only while the device is open).
    bool FSysExDropReported = false;
    bool FMessageDropReported = false;
    // The first failure the driver reported since the device was opened (0 for none):
    // written on the delivery thread, readable from any thread.
    std::atomic<MMRESULT> FFailure{0};
};

// What an input device has dropped since it was opened.
struct TMidiInputDrops {
    uint64_t SysExBytes = 0; // no receive buffer was queued
    uint64_t Messages = 0;   // its queue was full: the handlers did not keep up
};

using TOnMidiInData =
    std::function<void(int32_t aDeviceIndex, uint8_t aStatus, uint8_t aData1, uint8_t aData2)>;
using TOnSysExData = std::function<void(int32_t aDeviceIndex, TMemoryStream& aStream)>;
// One event whole as the driver received it: its bytes, unchecked; the driver's stamp of it;
// and when the driver's own thread took it (JACK's process thread, ALSA's poll thread), which
// the steady clock gives whatever a server's clock does.
struct TMidiEventTimes {
    std::chrono::steady_clock::time_point Stamp;
    std::chrono::steady_clock::time_point Received;
};
using TOnMidiEvent = std::function<void(int32_t aDeviceIndex, const uint8_t* aBytes, size_t aSize,
                                        const TMidiEventTimes& aTimes)>;
// One line about a failure no caller can be told of (on a delivery thread, or while the set
// is being released), without a line ending.
using TOnInputError = std::function<void(const std::string& aText)>;

class TMidiInput : public TMidiDevices {
public:
    // Enumerates the input devices.
    TMidiInput();
    // Enumerates them again, as the MIDI system has them now, when none is open (a device
    // that is open keeps the list as it is: answers false).
    bool ListAgain();
    // The input device names the MIDI system lists now, in the numbering of that new
    // listing, leaving the set's own list as it is (open devices or not). Raises the
    // listing's failure ("The JACK server is not responding; …") when a system did not answer
    // in time, since its devices would be missing. Caller's thread, never a delivery thread.
    std::vector<std::string> ListedNow() const;
    // Closes the devices still open first, so the driver stops calling back.
    ~TMidiInput() override;
    const char* ClassName() const override { return "TMidiInput"; }
    void Open(int32_t aDeviceIndex) override;
    void Close(int32_t aDeviceIndex) override;
    // Called from OnMidiData or OnSysExData, on the delivery thread: the driver's stamp of
    // the message being handed over (for a SysEx buffer, of its first byte), on the steady
    // clock (CLOCK_MONOTONIC). JACK stamps with the time of the event's frame in the server's
    // clock (which may lie up to a period after the hand-over), ALSA with the sequencer's
    // event time as the times between messages rebuild it; a driver that has no stamp of its own
    // gives the moment the message reached it. Outside the handlers: the stamp of the
    // message last handed over. A default time point for a closed device or before the
    // first message; raises the out-of-bounds error of GetHandle for a bad index.
    std::chrono::steady_clock::time_point MessageTime(int32_t aDeviceIndex) const;
    // The same for when the driver's own thread took the message (JACK's process thread,
    // ALSA's poll thread), on the steady clock.
    std::chrono::steady_clock::time_point ReceivedTime(int32_t aDeviceIndex) const;
    // Called on the device's delivery thread with a returned receive buffer.
    void DoSysExData(int32_t aDeviceIndex);
    // Called on the device's delivery thread when input was dropped: `aCount` SysEx bytes
    // that found no receive buffer (aSysEx), or `aCount` messages its full queue had no room
    // for. Counts them, and reports the first loss of each kind since the device opened.
    void DoDropped(int32_t aDeviceIndex, bool aSysEx, uint64_t aCount);
    // What the device has dropped since it was opened.
    TMidiInputDrops Drops(int32_t aDeviceIndex);
    // Called on the device's delivery thread when the driver reports that the device can
    // receive no more (a server that stopped answering: MIDIERR_NOTRESPONDING). Keeps the
    // first failure since the device opened and hands each one's text to OnError.
    void DoFailed(int32_t aDeviceIndex, MMRESULT aResult);
    // The text of the first failure the device reported since it was opened ("The JACK server
    // is not responding; …"); unset for none. Any thread. Raises the out-of-bounds error of
    // GetHandle for a bad index.
    std::optional<std::string> Failure(int32_t aDeviceIndex) const;
    // Hands the line to OnError; never raises.
    void ReportError(const std::string& aText) noexcept;
    // Closes every open device; a failing close is reported and the walk goes on.
    void CloseAllReporting() noexcept;

    // The handlers run on the input device's delivery thread, not the window's thread.
    // Set them before opening a device.
    TOnMidiInData OnMidiData;
    TOnSysExData OnSysExData;
    // When set as a device opens, that device hands each event whole to it instead of to the
    // two above (which split events into messages and SysEx buffers): its bytes exactly as
    // the driver received them, well-formed or not. Delivery thread.
    TOnMidiEvent OnMidiEvent;
    // Called on a delivery thread, or on the thread that closes a device or releases the
    // set. Starts as one line "Velorin: MIDI input: <text>" on standard error; set it before
    // opening a device. Empty: nothing is reported.
    TOnInputError OnError;

protected:
    bool ReadHostEvents(void* aHandle, std::vector<TMidiHostEvent>& aEvents) const override;

private:
    std::vector<std::unique_ptr<TSysExData>> FSysExData;
};

// The driver callback of every input device. Runs on that device's delivery thread. Reaches
// the input set only if one exists: a late callback creates none.
void MidiInCallback(HMIDIIN aHandle, UINT aMessage, DWORD_PTR aInstance, DWORD_PTR aParam1,
                    DWORD_PTR aParam2);

// The process-wide device sets, each created on its first use and released at program end
// (the input set first).
TMidiOutput& MidiOutput();
TMidiInput& MidiInput();
// Raises "No MIDI system is running…" when no MIDI system runs at all (neither a JACK server
// nor the ALSA sequencer), as the device layer raises its errors.
void CheckMidiSystemRunning();
// Raises "The JACK server has shut down…" when the MIDI system of that name ("jack", as
// Systems() gives it) no longer runs; nothing for a system that runs or cannot tell.
void CheckMidiSystemRunning(const std::string& system);
// Whether an accessor has created its set (and it has not been released since).
bool HasMidiOutput();
bool HasMidiInput();
// Releases both sets now (the input set first); the next accessor call creates anew. The
// input set's devices are closed while the set is still in place, so the buffers the close
// hands back reach it; a callback after that finds no set. A set with a device that would
// not close is let go of but kept in memory, since that device may still fill its buffer.
void ReleaseDeviceSets();
// For the input callback: runs `action` with the input set if there is one, and holds off
// its release until `action` returns; creates no set. `action` must not release the sets.
void WithExistingMidiInput(const std::function<void(TMidiInput&)>& action);

// A capability record's product name: up to its first NUL, at most 32 characters.
std::string ProductName(const char (&szPname)[MAXPNAMELEN]);

// Hexadecimal text to bytes: upper-cased, spaces removed, one byte per pair of digits
// except the last pair; a non-hexadecimal digit counts as 0.
void StrToSysExStream(const std::string& aText, TMemoryStream& aStream);
// Bytes to text: two upper-case digits and a space per byte.
std::string SysExStreamToStr(TMemoryStream& aStream);

// The interface every MIDI driver (ALSA, JACK, the tests' fake) offers to the multimedia
// layer's calls (MMSystem.h, Extensions.h).
#pragma once

#include "mm/Extensions.h"
#include "mm/MMSystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mm {

// The operations of the multimedia interface and of the program's own calls beside it that
// concern one device.
enum class MmCall {
    OutGetDevCaps,
    OutOpen,
    OutClose,
    OutShortMsg,
    OutPrepareHeader,
    OutLongMsg,
    OutUnprepareHeader,
    InGetDevCaps,
    InOpen,
    InClose,
    InStart,
    InStop,
    InReset,
    InPrepareHeader,
    InUnprepareHeader,
    InAddBuffer,
    OpenVirtualOutput,
    OutputConnections,
    OutputServerTiming,
};

// The device id a driver's admit() is given for the calls on a port of the program's own
// (OpenVirtualOutput): such a port is no device of the enumeration.
constexpr UINT kVirtualDeviceId = 0xFFFFFFFF;
const char* MmCallName(MmCall call);

// An open output device.
class OutputConnection {
public:
    virtual ~OutputConnection() = default;
    // Caller's thread. Sends one complete message (a short message or a whole SysEx) and
    // returns at once: the bytes are copied before it returns, and it never blocks (a send
    // that first connects again, as JACK's may, waits at most about a second). A full
    // buffer, a message the port cannot carry or a vanished server is an error code.
    virtual MMRESULT send(const uint8_t* bytes, size_t size) = 0;
    // Caller's thread. As send, for a message due on the wire at dueNs nanoseconds of the
    // steady clock (CLOCK_MONOTONIC); 0 is as soon as it can. A driver that cannot schedule
    // sends at once. Messages go out in the order they were given, whatever their due times.
    virtual MMRESULT sendAt(const uint8_t* bytes, size_t size, uint64_t /*dueNs*/) {
        return send(bytes, size);
    }
    // Caller's thread. A message whose sending failed after its send call had returned (a
    // driver that sends messages due later from a thread of its own): its code, and its
    // bytes in `bytes`; told once, MMSYSERR_NOERROR when none failed. With wait, what is
    // still queued goes out first (at its due time, within the bounds of a close), so that a
    // failure of the last messages is known too.
    virtual MMRESULT takeFailure(std::vector<uint8_t>& /*bytes*/, bool /*wait*/) {
        return MMSYSERR_NOERROR;
    }
    // Caller's thread. How many ports are connected to the device's own port now; -1 when
    // the driver cannot tell. Never waits for a server.
    virtual int32_t connections() { return -1; }
    // Caller's thread. The sample rate and frames per cycle of the server the port lives on;
    // MMSYSERR_NOTSUPPORTED when the driver's system has no such thing (the default).
    virtual MMRESULT serverTiming(uint32_t& /*sampleRate*/, uint32_t& /*period*/) {
        return MMSYSERR_NOTSUPPORTED;
    }
    // Caller's thread. The host events seen since the connection opened, in order of start;
    // none for a driver that measures none (the default). Never waits for a server.
    virtual std::vector<HostEvent> hostEvents() { return {}; }
};

// Where an open input device hands what arrives.
class InputListener {
public:
    virtual ~InputListener() = default;
    // Called on the driver's own thread (ALSA's poll thread, JACK's process thread, the fake
    // driver's thread) with one message: a short message, or a SysEx or a piece of one
    // (pieces arrive in order; a SysEx ends with its F7). Must not block for long (the device
    // layer's input neither blocks, waits for a lock nor allocates in it). timeNs is
    // the driver's own stamp of the event in nanoseconds of CLOCK_MONOTONIC
    // (std::chrono::steady_clock); 0 when the driver has none, and the moment of the call
    // stands for it.
    virtual void received(const uint8_t* bytes, size_t size, uint64_t timeNs) = 0;
    // Called on the thread that calls received, after the last message of a batch: the
    // events of one JACK process cycle, one ALSA event, the fake driver's delivery. What the
    // batch gave is handed on from here (the listener wakes its reader once for it), so a
    // driver calls it after every batch. Never blocks and never allocates.
    virtual void flush() {}
    // Called on a thread of the driver's (its watchdog, or the one that calls received) when
    // the device can no longer receive: `result` says why (MIDIERR_NOTRESPONDING for a server
    // that stopped answering). Must not block for long.
    virtual void failed(MMRESULT /*result*/) {}
};

// An open input device. Destroying it disconnects: once the destructor has returned, the
// listener is never called again.
class InputConnection {
public:
    virtual ~InputConnection() = default;
    // Caller's thread. As OutputConnection::hostEvents, for the input's connection.
    virtual std::vector<HostEvent> hostEvents() { return {}; }
};

class Driver {
public:
    virtual ~Driver() = default;
    virtual std::string name() const = 0;

    // Caller's thread. The driver's devices now, in a stable order. The index given to the
    // open calls is a position in the list that the last of these calls returned.
    virtual std::vector<std::string> outputDevices() = 0;
    virtual std::vector<std::string> inputDevices() = 0;
    // Caller's thread, right after outputDevices or inputDevices: MIDIERR_NOTRESPONDING when
    // that listing ran out of time (its list is then empty), else MMSYSERR_NOERROR.
    virtual MMRESULT listingResult() const { return MMSYSERR_NOERROR; }
    virtual MMRESULT openOutput(size_t index, std::unique_ptr<OutputConnection>& connection) = 0;
    virtual MMRESULT openInput(size_t index, InputListener& listener,
                               std::unique_ptr<InputConnection>& connection) = 0;

    // Caller's thread. Offers an output port of the program's own named `name`, connected to
    // nothing, and opens it; fullName is then the port's name as other programs see it
    // ("client:name"). Closing the connection drains it and removes the port.
    // MMSYSERR_NOTSUPPORTED when this driver cannot offer ports (the default) and
    // MIDIERR_NOSERVER when its system is not running: the layer then asks the next driver.
    virtual MMRESULT openVirtualOutput(const std::string& /*name*/,
                                       std::unique_ptr<OutputConnection>& /*connection*/,
                                       std::string& /*fullName*/) {
        return MMSYSERR_NOTSUPPORTED;
    }
    // The order in which drivers are asked to offer a port: ascending, ties in the order
    // they were installed. JACK comes before the ALSA sequencer: where both run (PipeWire),
    // the JACK port is what the user's JACK programs see.
    virtual int virtualOutputRank() const { return 0; }

    // Caller's thread. Whether the driver's MIDI system runs: MIDIERR_NOSERVER when it does
    // not (no sequencer, no JACK server), MMSYSERR_NOERROR otherwise (the default), also when
    // the driver cannot tell.
    virtual MMRESULT systemRunning() { return MMSYSERR_NOERROR; }

    // Asked before the layer carries out any device call: a non-zero answer is returned to
    // the caller instead and the call does nothing. Real drivers admit everything; the fake
    // driver of the tests answers with any code it is told to.
    virtual MMRESULT admit(MmCall /*call*/, UINT /*deviceId*/) { return MMSYSERR_NOERROR; }
};

// The drivers the layer uses, in search order: their devices are listed one driver after
// the other. Must be called before the first use of the layer to take effect for it;
// a later call replaces the drivers (open devices keep the driver they were opened on).
void InstallDrivers(std::vector<std::shared_ptr<Driver>> drivers);
// The program's drivers: the ALSA sequencer, then the JACK server.
std::vector<std::shared_ptr<Driver>> SystemDrivers();

} // namespace mm

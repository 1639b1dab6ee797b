// The input a verified sweep or the monitor listens on: every event of one input device of
// MidiInput() whole, as the driver received it (a SysEx its sender split over events joined,
// see TEventJoiner), stamped and queued for the thread that consumes them.
#pragma once

#include "midi/Midi.h"
#include "verify/Arrivals.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

class TMessageInput {
public:
    TMessageInput();
    // Closes the device.
    ~TMessageInput();
    TMessageInput(const TMessageInput&) = delete;
    TMessageInput& operator=(const TMessageInput&) = delete;

    // Consumer's thread. Listens on input device `index` (of MidiInput()), closing the one it
    // listened on before; what arrived from that one and was not taken is dropped. Opening
    // the device listened on already changes nothing. The input set's handlers are this
    // input's until Close, and its OnError is onError (when given) until then. A device that
    // cannot be opened raises as the device layer does: it is closed again, the handlers and
    // the error reporter are restored, and nothing is listened on.
    void Open(int32_t index, TOnInputError onError = nullptr);
    // Consumer's thread. Stops listening: the device is closed (which joins its delivery
    // thread), a SysEx it had begun is queued as cut, and the handlers and error reporter
    // that Open replaced are restored. Raises as the device layer's Close does, after all that.
    void Close();
    // The device listened on; -1 for none.
    int32_t Device() const { return FDevice; }
    // Consumer's thread. The text of the first failure the device reported since Open (a
    // server that stopped answering: "The JACK server is not responding; …"), kept after
    // Close until the next Open; unset for none. What arrived before it can still be taken.
    std::optional<std::string> Failure() const;
    // Consumer's thread: every whole message that arrived since the last call, in order.
    std::deque<TArrivedMessage> Take();
    // The same, after waiting until `until` at most for something to arrive.
    std::deque<TArrivedMessage> Take(TVerifyTime until);

private:
    struct TShared;
    // Shared with the handlers, which run on the input's delivery thread; they hold it
    // weakly, so a late call from a closed device finds nothing or is turned away.
    std::shared_ptr<TShared> FShared;
    int32_t FDevice = -1;
    // What Open replaced, restored by Close.
    TOnMidiEvent FPreviousOnMidiEvent;
    TOnInputError FPreviousOnError;
    // The failure of the device last listened on, kept by Close.
    std::optional<std::string> FClosedFailure;
};

// The input a verified sweep listens on: what its delivery thread hands over, made into whole
// messages and queued for the window's thread.
#pragma once

#include "verify/Arrivals.h"

#include <cstdint>
#include <deque>
#include <memory>

class TVerifyInput {
public:
    TVerifyInput();
    // Closes the device.
    ~TVerifyInput();
    TVerifyInput(const TVerifyInput&) = delete;
    TVerifyInput& operator=(const TVerifyInput&) = delete;

    // Window's thread. Listens on input device `index` (of MidiInput()), closing the one it
    // listened on before; what arrived from that one and was not taken is dropped. A device
    // that cannot be opened raises as the device layer does, and nothing is listened on.
    void Open(int32_t index);
    // Window's thread. Stops listening: the device is closed (no handler runs after this)
    // and a SysEx it had begun is queued as cut. Raises as the device layer's Close does.
    void Close();
    // The device listened on; -1 for none.
    int32_t Device() const { return FDevice; }
    // Window's thread: every whole message that arrived since the last call, in order.
    std::deque<TArrivedMessage> Take();

private:
    // A SysEx begun and not ended, queued now as cut: nothing else will end it.
    void FlushCut();

    struct TShared;
    // Shared with the handlers, which run on the input's delivery thread.
    std::shared_ptr<TShared> FShared;
    int32_t FDevice = -1;
};

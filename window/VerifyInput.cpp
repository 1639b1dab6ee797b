#include "window/VerifyInput.h"

#include "base/MidiBytes.h"
#include "midi/Midi.h"

#include <mutex>

// The device the handlers accept and the joiner of its SysEx pieces. The delivery thread
// and the window's thread (FlushCut, Close) both reach the joiner, so it is locked.
struct TVerifyInput::TShared {
    std::mutex Lock;
    int32_t Device = -1;
    TSysExJoiner Joiner;
    TArrivalQueue Queue;

    // Delivery thread (or the window's thread, for a flush).
    void Add(int32_t device, const std::vector<uint8_t>& bytes, bool sysExPiece) {
        // The driver's own stamp of the event: what latency is measured with.
        const TVerifyTime at = MidiInput().MessageTime(device);
        std::lock_guard guard(Lock);
        if (device != Device) return; // a late call from a device no longer listened on
        for (TArrivedMessage& message : Joiner.Add(bytes, sysExPiece, at))
            Queue.Put(std::move(message));
    }
};

TVerifyInput::TVerifyInput() : FShared(std::make_shared<TShared>()) {}

TVerifyInput::~TVerifyInput() {
    try {
        Close();
    } catch (...) {
        // Closing the window goes on; the device layer reports what it could not close.
    }
}

void TVerifyInput::Open(int32_t index) {
    if (index == FDevice) return;
    Close();
    {
        std::lock_guard guard(FShared->Lock);
        FShared->Device = index;
        FShared->Joiner = TSysExJoiner();
        FShared->Queue.Take();
    }
    TMidiInput& input = MidiInput();
    // The handlers are the input set's, for every device: set before the device opens, and
    // they keep the shared part alive for a call that is still under way.
    std::weak_ptr<TShared> shared = FShared;
    // Delivery thread.
    input.OnMidiData = [shared](int32_t device, uint8_t status, uint8_t data1, uint8_t data2) {
        const std::shared_ptr<TShared> s = shared.lock();
        if (!s) return;
        s->Add(device, ShortMessageBytes(status, data1, data2), false);
    };
    // Delivery thread: a SysEx buffer, the whole message or a piece of one.
    input.OnSysExData = [shared](int32_t device, TMemoryStream& stream) {
        const std::shared_ptr<TShared> s = shared.lock();
        if (!s) return;
        const uint8_t* bytes = stream.Memory();
        s->Add(device, std::vector<uint8_t>(bytes, bytes + stream.Size()), true);
    };
    try {
        input.Open(index);
    } catch (...) {
        // A failure after the device opened leaves it open: it is closed again, so a later
        // Open starts afresh.
        try {
            input.Close(index);
        } catch (...) {
        }
        std::lock_guard guard(FShared->Lock);
        FShared->Device = -1;
        throw;
    }
    FDevice = index;
}

void TVerifyInput::Close() {
    if (FDevice < 0) return;
    const int32_t device = FDevice;
    FDevice = -1;
    try {
        MidiInput().Close(device);
    } catch (...) {
        std::lock_guard guard(FShared->Lock);
        FShared->Device = -1;
        throw;
    }
    // The delivery thread has stopped: what it had begun is all there is.
    FlushCut();
    std::lock_guard guard(FShared->Lock);
    FShared->Device = -1;
}

void TVerifyInput::FlushCut() {
    std::lock_guard guard(FShared->Lock);
    for (TArrivedMessage& message : FShared->Joiner.Flush())
        FShared->Queue.Put(std::move(message));
}

std::deque<TArrivedMessage> TVerifyInput::Take() {
    return FShared->Queue.Take();
}

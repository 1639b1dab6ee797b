#include "engine/MessageInput.h"

#include "engine/EventJoiner.h"

#include <chrono>
#include <mutex>
#include <utility>

// The device the handlers accept and the joiner of its events. The delivery thread and the
// consumer's thread (Close's flush) both reach the joiner, so it is locked.
struct TMessageInput::TShared {
    std::mutex Lock;
    int32_t Device = -1;
    TEventJoiner Joiner;
    TArrivalQueue Queue;

    // Delivery thread: one event whole, with the driver's stamp of it (what latency is
    // measured with) and when the driver's thread took it.
    void Add(int32_t device, const uint8_t* bytes, size_t size, const TMidiEventTimes& times) {
        const TVerifyTime handedOver = TVerifyClock::now();
        std::lock_guard guard(Lock);
        if (device != Device) return; // a late call from a device no longer listened on
        for (TArrivedMessage& message : Joiner.Add(std::vector<uint8_t>(bytes, bytes + size),
                                                   times.Stamp, times.Received, handedOver))
            Queue.Put(std::move(message));
    }

    // Consumer's thread, once the delivery thread has stopped or been turned away: no device
    // is accepted, and what it had begun is queued as cut.
    void Stop() {
        std::lock_guard guard(Lock);
        Device = -1;
        for (TArrivedMessage& message : Joiner.Flush())
            Queue.Put(std::move(message));
    }
};

TMessageInput::TMessageInput() : FShared(std::make_shared<TShared>()) {}

TMessageInput::~TMessageInput() {
    try {
        Close();
    } catch (...) {
        // Closing goes on; the device layer reports what it could not close.
    }
}

void TMessageInput::Open(int32_t index, TOnInputError onError) {
    if (index == FDevice) return;
    Close();
    FClosedFailure.reset();
    {
        std::lock_guard guard(FShared->Lock);
        FShared->Device = index;
        FShared->Joiner = TEventJoiner();
        FShared->Queue.Take();
    }
    TMidiInput& input = MidiInput();
    // The handler is the input set's, for every device: set before the device opens, so that
    // it hands each event whole, exactly as the driver received it.
    std::weak_ptr<TShared> shared = FShared;
    // Delivery thread.
    FPreviousOnMidiEvent =
        std::exchange(input.OnMidiEvent, [shared](int32_t device, const uint8_t* bytes, size_t size,
                                                  const TMidiEventTimes& times) {
            if (const std::shared_ptr<TShared> s = shared.lock())
                s->Add(device, bytes, size, times);
        });
    FPreviousOnError = onError ? std::exchange(input.OnError, std::move(onError)) : input.OnError;
    try {
        input.Open(index);
    } catch (...) {
        // A failure after the device opened leaves it open: it is closed again, so a later
        // Open starts afresh.
        try {
            input.Close(index);
        } catch (...) {
        }
        FShared->Stop();
        FShared->Queue.Take();
        input.OnMidiEvent = std::move(FPreviousOnMidiEvent);
        input.OnError = std::move(FPreviousOnError);
        throw;
    }
    FDevice = index;
}

void TMessageInput::Close() {
    if (FDevice < 0) return;
    const int32_t device = FDevice;
    FDevice = -1;
    TMidiInput& input = MidiInput();
    FClosedFailure = input.Failure(device);
    std::exception_ptr failure;
    try {
        input.Close(device); // joins the delivery thread
    } catch (...) {
        failure = std::current_exception();
    }
    // The delivery thread has stopped (or is turned away from now on): what it had begun is
    // all there is.
    FShared->Stop();
    input.OnMidiEvent = std::move(FPreviousOnMidiEvent);
    input.OnError = std::move(FPreviousOnError);
    if (failure) std::rethrow_exception(failure);
}

std::optional<std::string> TMessageInput::Failure() const {
    return FDevice < 0 ? FClosedFailure : MidiInput().Failure(FDevice);
}

std::deque<TArrivedMessage> TMessageInput::Take() {
    return FShared->Queue.Take();
}

std::deque<TArrivedMessage> TMessageInput::Take(TVerifyTime until) {
    return FShared->Queue.Take(until);
}

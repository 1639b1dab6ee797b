// The input side of the multimedia interface. Each open input device has a delivery
// thread of its own: the driver's thread only queues what arrived, and the delivery thread
// calls the user's callback, so no user code ever runs on a driver's thread. Each arrival
// keeps the driver's stamp of it through the queue; the callback reads the stamp of what it
// is handed with mm::InputMessageTime.
//
// What the callback is given besides MIM_DATA and MIM_LONGDATA, on the delivery thread:
// - MIM_LONGERROR, param1 = a number of SysEx bytes dropped because no receive buffer was
//   queued (no header is passed). Once a byte of a SysEx is dropped, the rest of that SysEx
//   is dropped too, so a buffer never starts in the middle of a message.
// - MIM_ERROR, param1 = a number of messages (short messages or SysEx pieces) dropped
//   because the device's queue was full: the callback did not keep up with the driver.
// - mm::MIM_EVENT, param1 = a const mm::InputEvent*: in events mode (mm::DeliverInputEvents),
//   each event whole instead of the split messages and buffers.
// - mm::MIM_FAILED, param1 = the result code of a failure the driver reported (a server that
//   stopped answering), after everything that had arrived before it.
// Short messages never wait for a receive buffer.
#include "mm/Extensions.h"
#include "mm/MMInternal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <utility>

namespace {
// The queue between the driver's thread and the delivery thread holds at most this much;
// what arrives beyond it is dropped and counted. A driver's thread must never wait for the
// callback, and memory must not grow without end behind a callback that is stuck.
constexpr size_t kQueueMessages = 8192;
constexpr size_t kQueueBytes = size_t(1) << 20;

struct Arrival {
    enum class Kind {
        Short,  // a short message or a real-time byte
        SysEx,  // a SysEx or a piece of one; the first piece starts with F0
        Cut,    // the open SysEx ended without its F7: its buffer goes back as it is
        Failed, // the driver reported a failure: `failure` holds its code
        Event,  // one event whole, as the driver gave it (events mode)
    };
    Kind kind = Kind::Short;
    bool ends = false; // a SysEx piece that ends with F7
    std::vector<uint8_t> bytes;
    uint64_t timeNs = 0;     // the driver's stamp, CLOCK_MONOTONIC nanoseconds
    uint64_t receivedNs = 0; // when the driver's thread took it
    MMRESULT failure = MMSYSERR_NOERROR;
};

uint64_t nowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool isRealTime(uint8_t byte) {
    return byte >= 0xF8;
}
bool isStatus(uint8_t byte) {
    return byte >= 0x80;
}
} // namespace

struct HMIDIIN__ final : mm::InputListener {
    std::shared_ptr<mm::Driver> driver;
    UINT deviceId = 0;
    MIDIINPROC callback = nullptr;
    DWORD_PTR instance = 0;
    std::unique_ptr<mm::InputConnection> connection;

    std::mutex lock;
    std::condition_variable wake;
    std::deque<Arrival> inbox;
    size_t inboxBytes = 0;
    std::deque<MIDIHDR*> buffers;
    bool started = false;
    bool quit = false;
    uint64_t resetsAsked = 0; // resets requested of the delivery thread
    uint64_t resetsDone = 0;  // resets it has carried out
    std::thread delivery;
    // The stamp of the message being handed over (mm::InputMessageTime). Written by the
    // delivery thread before each callback; atomic only so that another thread's read is no
    // race.
    std::atomic<uint64_t> messageTimeNs{0};
    std::atomic<uint64_t> receivedTimeNs{0}; // the same for when the driver's thread took it
    bool events = false; // each event whole (mm::DeliverInputEvents), under the lock
    // When midiInStart took effect, for MIM_DATA's param2.
    uint64_t startNs = nowNs();

    // The driver's side of the queue (driver's thread, under the lock).
    bool inSysEx = false;         // an F0 has come and its F7 has not
    bool sysExQueued = false;     // a piece of the open SysEx went into the queue
    bool sysExLost = false;       // a piece of the open SysEx found the queue full
    uint64_t lostToFullQueue = 0; // messages dropped since the delivery thread last told
    uint64_t arrivalNs = 0;       // the stamp of what received() is splitting
    uint64_t takenNs = 0;         // when the driver's thread took it

    // The delivery thread's side (under the lock).
    size_t pieceOffset = 0;             // bytes of inbox.front() already delivered
    bool droppingSysEx = false;         // bytes of the current SysEx were dropped: drop the rest
    uint64_t firstBufferNs = 0;         // the stamp of the first byte in buffers.front()
    uint64_t firstBufferReceivedNs = 0; // when the driver's thread took that byte

    // Driver's thread. Splits what arrived into short messages and SysEx pieces: a real-time
    // byte stands alone wherever it comes and leaves an open SysEx open; any other status
    // byte, F0 included, ends an open SysEx that has not seen its F7. Every part carries the
    // driver's stamp, or the moment it arrived when the driver has none.
    void received(const uint8_t* bytes, size_t size, uint64_t timeNs) override {
        const uint64_t taken = nowNs();
        if (timeNs == 0) timeNs = taken;
        std::lock_guard guard(lock);
        arrivalNs = timeNs;
        takenNs = taken;
        if (events) {
            queue(Arrival::Kind::Event, bytes, size, false);
            return;
        }
        size_t at = 0;
        while (at < size) {
            const uint8_t first = bytes[at];
            if (isRealTime(first)) {
                queue(Arrival::Kind::Short, bytes + at, 1, false);
                ++at;
                continue;
            }
            if (inSysEx && isStatus(first) && first != 0xF7) cutSysEx();
            if (first == 0xF0) {
                inSysEx = true;
                sysExQueued = false;
                sysExLost = false;
            }
            size_t end = at + 1;
            if (inSysEx) {
                if (first == 0xF7) end = at; // F7 ends the piece below
                while (end < size && !isStatus(bytes[end]))
                    ++end;
                const bool ends = end < size && bytes[end] == 0xF7;
                if (ends) ++end;
                queueSysExPiece(bytes + at, end - at, ends);
            } else {
                while (end < size && !isStatus(bytes[end]))
                    ++end;
                queue(Arrival::Kind::Short, bytes + at, end - at, false);
            }
            at = end;
        }
    }

    // Driver's thread, lock held. False when the queue had no room.
    bool queue(Arrival::Kind kind, const uint8_t* bytes, size_t size, bool ends) {
        if (!started) return true; // nothing is taken in before start, nor counted
        if (inbox.size() >= kQueueMessages || inboxBytes + size > kQueueBytes) {
            loseOne();
            return false;
        }
        Arrival a;
        a.kind = kind;
        a.ends = ends;
        a.bytes.assign(bytes, bytes + size);
        a.timeNs = arrivalNs;
        a.receivedNs = takenNs;
        inboxBytes += size;
        inbox.push_back(std::move(a));
        wake.notify_all();
        return true;
    }

    // Driver's thread, lock held.
    void loseOne() {
        if (lostToFullQueue++ == 0) wake.notify_all();
    }

    // Driver's thread, lock held.
    void queueSysExPiece(const uint8_t* bytes, size_t size, bool ends) {
        if (ends) inSysEx = false;
        if (sysExLost) { // the rest of a SysEx that lost a piece is lost with it
            if (started) loseOne();
            if (ends) sysExLost = false;
            return;
        }
        if (queue(Arrival::Kind::SysEx, bytes, size, ends)) {
            sysExQueued = started && !ends;
            return;
        }
        // What was queued of it goes back now rather than waiting for an end that is lost.
        if (sysExQueued) pushCut();
        sysExQueued = false;
        sysExLost = !ends;
    }

    // Driver's thread, lock held. The open SysEx ended without its F7.
    void cutSysEx() {
        if (sysExQueued) pushCut();
        inSysEx = false;
        sysExQueued = false;
        sysExLost = false;
    }

    // Never refused for want of room: there is at most one per SysEx piece queued, and
    // without it a buffer holding the head of a cut SysEx would wait for the next one.
    void pushCut() {
        Arrival a;
        a.kind = Arrival::Kind::Cut;
        inbox.push_back(std::move(a));
        wake.notify_all();
    }

    // The driver's thread: the device can receive no more. Queued whether or not the input
    // has started, and never refused for want of room, so that it is told.
    void failed(MMRESULT result) override {
        std::lock_guard guard(lock);
        Arrival a;
        a.kind = Arrival::Kind::Failed;
        a.failure = result;
        a.timeNs = nowNs();
        inbox.push_back(std::move(a));
        wake.notify_all();
    }

    // MIM_DATA's param2. A stamp a little before the start (an event of the cycle in which
    // the input started) counts as the start itself.
    DWORD millisecondsSinceStart(uint64_t timeNs) const {
        return timeNs > startNs ? static_cast<DWORD>((timeNs - startNs) / 1000000) : 0;
    }

    void call(UINT message, DWORD_PTR param1, DWORD_PTR param2) {
        if (callback != nullptr) callback(this, message, instance, param1, param2);
    }

    // Calls back without the lock, so the callback may queue its buffer again. timeNs is the
    // stamp of what is handed over, which the callback reads through mm::InputMessageTime.
    void callUnlocked(std::unique_lock<std::mutex>& held, UINT message, DWORD_PTR param1,
                      uint64_t timeNs, uint64_t receivedNs = 0) {
        const DWORD at = millisecondsSinceStart(timeNs);
        messageTimeNs.store(timeNs, std::memory_order_relaxed);
        receivedTimeNs.store(receivedNs != 0 ? receivedNs : timeNs, std::memory_order_relaxed);
        held.unlock();
        call(message, param1, at);
        held.lock();
    }

    // Hands the first queued buffer back as done. Lock held on entry and exit.
    void returnFirstBuffer(std::unique_lock<std::mutex>& held) {
        MIDIHDR* header = buffers.front();
        buffers.pop_front();
        header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        callUnlocked(held, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), firstBufferNs,
                     firstBufferReceivedNs);
    }

    // Hands every queued buffer back as done and forgets what was waiting. Lock held on
    // entry and exit.
    void reset(std::unique_lock<std::mutex>& held) {
        // Whole events the driver took before the reset are handed over first: unlike a
        // message split into a buffer, nothing of them waits for more.
        while (!inbox.empty() && inbox.front().kind == Arrival::Kind::Event)
            deliverEvent(held);
        inbox.clear();
        inboxBytes = 0;
        pieceOffset = 0;
        sysExQueued = false;
        droppingSysEx = false;
        std::deque<MIDIHDR*> returned;
        returned.swap(buffers);
        // Only the first buffer can hold bytes; an empty one is stamped with the reset.
        const uint64_t resetNs = nowNs();
        for (MIDIHDR* header : returned) {
            header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            const uint64_t stamp = header->dwBytesRecorded != 0 ? firstBufferNs : resetNs;
            callUnlocked(held, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), stamp);
        }
    }

    Arrival takeFront() {
        Arrival a = std::move(inbox.front());
        inbox.pop_front();
        inboxBytes -= a.bytes.size();
        pieceOffset = 0;
        return a;
    }

    // Delivery thread, lock held. Puts as much of the SysEx piece at the front into the
    // first buffer as fits, and hands the buffer back when it is full or the message ends.
    void deliverSysExPiece(std::unique_lock<std::mutex>& held) {
        Arrival& a = inbox.front();
        if (pieceOffset == 0 && a.bytes.front() == 0xF0) droppingSysEx = false;
        if (droppingSysEx || buffers.empty()) {
            const size_t dropped = a.bytes.size() - pieceOffset;
            droppingSysEx = !a.ends;
            const uint64_t stamp = takeFront().timeNs;
            callUnlocked(held, MIM_LONGERROR, dropped, stamp);
            return;
        }
        MIDIHDR* header = buffers.front();
        const size_t room = header->dwBufferLength - header->dwBytesRecorded;
        const size_t n = std::min(room, a.bytes.size() - pieceOffset);
        if (header->dwBytesRecorded == 0) {
            firstBufferNs = a.timeNs;
            firstBufferReceivedNs = a.receivedNs;
        }
        std::memcpy(header->lpData + header->dwBytesRecorded, a.bytes.data() + pieceOffset, n);
        header->dwBytesRecorded += static_cast<DWORD>(n);
        pieceOffset += n;
        bool messageDone = false;
        if (pieceOffset == a.bytes.size()) messageDone = takeFront().ends;
        if (messageDone || header->dwBytesRecorded == header->dwBufferLength)
            returnFirstBuffer(held);
    }

    // Delivery thread, lock held: the event at the front, whole.
    void deliverEvent(std::unique_lock<std::mutex>& held) {
        const Arrival a = takeFront();
        const mm::InputEvent event{a.bytes.data(), uint32_t(a.bytes.size()), a.timeNs,
                                   a.receivedNs};
        callUnlocked(held, mm::MIM_EVENT, reinterpret_cast<DWORD_PTR>(&event), a.timeNs,
                     a.receivedNs);
    }

    // Delivery thread.
    void run() {
        std::unique_lock held(lock);
        for (;;) {
            wake.wait(held, [&] {
                return quit || resetsAsked != resetsDone || lostToFullQueue != 0 || !inbox.empty();
            });
            if (resetsAsked != resetsDone) {
                reset(held);
                resetsDone = resetsAsked;
                wake.notify_all();
                continue;
            }
            if (quit) return;
            if (lostToFullQueue != 0) {
                const uint64_t lost = std::exchange(lostToFullQueue, 0);
                callUnlocked(held, MIM_ERROR, static_cast<DWORD_PTR>(lost), nowNs());
                continue;
            }
            switch (inbox.front().kind) {
            case Arrival::Kind::Short: {
                const Arrival a = takeFront();
                DWORD_PTR packed = 0;
                for (size_t i = 0; i < a.bytes.size() && i < 3; ++i)
                    packed |= static_cast<DWORD_PTR>(a.bytes[i]) << (8 * i);
                callUnlocked(held, MIM_DATA, packed, a.timeNs, a.receivedNs);
                break;
            }
            case Arrival::Kind::Event:
                deliverEvent(held);
                break;
            case Arrival::Kind::Cut:
                takeFront();
                droppingSysEx = false;
                if (!buffers.empty() && buffers.front()->dwBytesRecorded != 0)
                    returnFirstBuffer(held);
                break;
            case Arrival::Kind::SysEx:
                deliverSysExPiece(held);
                break;
            case Arrival::Kind::Failed: {
                const Arrival a = takeFront();
                callUnlocked(held, mm::MIM_FAILED, static_cast<DWORD_PTR>(a.failure), a.timeNs);
                break;
            }
            }
        }
    }

    bool onDeliveryThread() const { return std::this_thread::get_id() == delivery.get_id(); }
};

namespace {

std::mutex handlesLock;
std::set<HMIDIIN> liveHandles;

bool isLive(HMIDIIN handle) {
    std::lock_guard guard(handlesLock);
    return handle != nullptr && liveHandles.count(handle) != 0;
}

} // namespace

UINT midiInGetNumDevs() {
    return static_cast<UINT>(mm::Enumerate(mm::Direction::Input));
}

MMRESULT midiInGetDevCapsA(UINT_PTR deviceId, MIDIINCAPSA* caps, UINT capsSize) {
    if (caps == nullptr || capsSize != sizeof(MIDIINCAPSA)) return MMSYSERR_INVALPARAM;
    mm::DeviceEntry entry;
    if (deviceId > UINT32_MAX ||
        !mm::FindDevice(mm::Direction::Input, static_cast<UINT>(deviceId), entry))
        return MMSYSERR_BADDEVICEID;
    if (MMRESULT r = entry.driver->admit(mm::MmCall::InGetDevCaps, static_cast<UINT>(deviceId)))
        return r;
    std::memset(caps, 0, sizeof *caps);
    mm::CopyDeviceName(caps->szPname, entry.name);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInOpen(HMIDIIN* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    if (flags != CALLBACK_NULL && flags != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (flags == CALLBACK_FUNCTION && callback == 0) return MMSYSERR_INVALPARAM;
    mm::DeviceEntry entry;
    if (!mm::FindDevice(mm::Direction::Input, deviceId, entry)) return MMSYSERR_BADDEVICEID;
    if (MMRESULT r = entry.driver->admit(mm::MmCall::InOpen, deviceId)) return r;
    auto device = std::make_unique<HMIDIIN__>();
    device->driver = entry.driver;
    device->deviceId = deviceId;
    device->callback =
        flags == CALLBACK_FUNCTION ? reinterpret_cast<MIDIINPROC>(callback) : nullptr;
    device->instance = instance;
    if (MMRESULT r = entry.driver->openInput(entry.driverIndex, *device, device->connection))
        return r;
    if (!device->connection) return MMSYSERR_ERROR;
    HMIDIIN raw = device.get();
    device->delivery = std::thread([raw] { raw->run(); });
    std::lock_guard guard(handlesLock);
    *handle = device.release();
    liveHandles.insert(*handle);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN handle) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InClose, handle->deviceId)) return r;
    // Closing from the device's own callback would have to join the thread it runs on.
    if (handle->onDeliveryThread()) return MMSYSERR_HANDLEBUSY;
    {
        std::lock_guard guard(handle->lock);
        if (!handle->buffers.empty()) return MIDIERR_STILLPLAYING;
    }
    {
        std::lock_guard guard(handlesLock);
        liveHandles.erase(handle);
    }
    handle->connection.reset(); // the driver calls received() no more
    {
        std::lock_guard guard(handle->lock);
        handle->quit = true;
        handle->wake.notify_all();
    }
    handle->delivery.join(); // no callback after this
    delete handle;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN handle) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InStart, handle->deviceId)) return r;
    std::lock_guard guard(handle->lock);
    if (!handle->started) handle->startNs = nowNs();
    handle->started = true;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN handle) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InStop, handle->deviceId)) return r;
    std::lock_guard guard(handle->lock);
    handle->started = false;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN handle) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InReset, handle->deviceId)) return r;
    std::unique_lock held(handle->lock);
    handle->started = false;
    if (handle->onDeliveryThread()) {
        handle->reset(held);
        return MMSYSERR_NOERROR;
    }
    const uint64_t ticket = ++handle->resetsAsked;
    handle->wake.notify_all();
    handle->wake.wait(held, [&] { return handle->resetsDone >= ticket; });
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (!mm::IsValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InPrepareHeader, handle->deviceId)) return r;
    if (header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (!mm::IsValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InUnprepareHeader, handle->deviceId))
        return r;
    std::lock_guard guard(handle->lock);
    if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header, UINT headerSize) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (!mm::IsValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InAddBuffer, handle->deviceId)) return r;
    std::lock_guard guard(handle->lock);
    if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
    if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
    if (header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    handle->buffers.push_back(header);
    handle->wake.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT mm::DeliverInputEvents(HMIDIIN handle, bool on) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    std::lock_guard guard(handle->lock);
    handle->events = on;
    return MMSYSERR_NOERROR;
}

MMRESULT mm::InputReceivedTime(HMIDIIN handle, uint64_t* ns) {
    if (ns == nullptr) return MMSYSERR_INVALPARAM;
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    *ns = handle->receivedTimeNs.load(std::memory_order_relaxed);
    return MMSYSERR_NOERROR;
}

MMRESULT mm::InputHostEvents(HMIDIIN handle, std::vector<HostEvent>* events) {
    if (events == nullptr) return MMSYSERR_INVALPARAM;
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    *events = handle->connection->hostEvents();
    return MMSYSERR_NOERROR;
}

MMRESULT mm::InputMessageTime(HMIDIIN handle, uint64_t* ns) {
    // Asked in the callback for every message: no admit, so a fault injected into the
    // device's other calls does not take the stamps with it.
    if (ns == nullptr) return MMSYSERR_INVALPARAM;
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    *ns = handle->messageTimeNs.load(std::memory_order_relaxed);
    return MMSYSERR_NOERROR;
}

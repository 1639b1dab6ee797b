// The input side of the multimedia interface. Each open input device has a delivery
// thread of its own: the driver's thread only writes what arrived into the device's ring
// (memory taken at open; no lock, no wait, no allocation) and wakes the delivery thread once
// for each batch it hands over, and the delivery thread calls the user's callback, so no user
// code ever runs on a driver's thread. Each arrival keeps the driver's stamp of it through the
// ring; the callback reads the stamp of what it is handed with mm::InputMessageTime.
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
#include "base/SteadyNs.h"
#include "mm/Doorbell.h"
#include "mm/Extensions.h"
#include "mm/InputRing.h"
#include "mm/MMInternal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {
// The ring between the driver's thread and the delivery thread holds at most this much; what
// arrives beyond it is dropped and counted. A driver's thread must never wait for the
// callback, and a callback that is stuck must not hold up the driver.
constexpr size_t kQueueMessages = 8192;
constexpr size_t kQueueBytes = size_t(1) << 20;
// A batch this long wakes the delivery thread before its end, so that a driver that hands
// over much at once does not fill the ring while the delivery thread sleeps.
constexpr size_t kBatchWakeMessages = kQueueMessages / 4;
constexpr size_t kBatchWakeBytes = kQueueBytes / 4;
// Each telling of messages the ring dropped is a host event (mm::InputHostEvents); beyond this
// many, the last one's count takes the rest.
constexpr size_t kRingLossEvents = 4096;

// What a record of the ring holds (mm::RingRecord::tag).
enum class Kind : uint8_t {
    Short, // a short message or a real-time byte
    SysEx, // a SysEx or a piece of one (ends: it ends with F7); the first piece starts with F0
    Cut,   // the open SysEx ended without its F7: its buffer goes back as it is
    Event, // one event whole, as the driver gave it (events mode)
};

// A failure the driver reported: told once every record written before it has been taken.
struct Failure {
    MMRESULT result = MMSYSERR_NOERROR;
    uint64_t timeNs = 0;
    uint64_t after = 0; // the ring's records written when it came
};

uint64_t nowNs() {
    return static_cast<uint64_t>(SteadyNowNs());
}

bool isRealTime(uint8_t byte) {
    return byte >= 0xF8;
}
bool isStatus(uint8_t byte) {
    return byte >= 0x80;
}
} // namespace

// The driver's thread writes what arrives into the ring and never takes the lock, waits or
// allocates; at the end of each batch (flush) it rings the delivery thread's doorbell once if
// the batch gave it anything. Everything else (buffers, the calls, the delivery thread's own
// state) is under the lock, which the delivery thread lets go of around each callback.
struct HMIDIIN__ final : mm::InputListener {
    std::shared_ptr<mm::Driver> driver;
    UINT deviceId = 0;
    MIDIINPROC callback = nullptr;
    DWORD_PTR instance = 0;
    std::unique_ptr<mm::InputConnection> connection;

    mm::InputRing ring{kQueueMessages, kQueueBytes};
    mm::Doorbell bell; // rung for the delivery thread: by the driver's thread and by the calls

    std::mutex lock;
    std::condition_variable resetDone; // midiInReset waits on it for its reset
    std::deque<MIDIHDR*> buffers;
    std::deque<Failure> failures;
    std::vector<mm::HostEvent> ringLosses; // the drops told so far, each a host event
    bool quit = false;
    uint64_t resetsAsked = 0; // resets requested of the delivery thread
    uint64_t resetsDone = 0;  // resets it has carried out
    std::thread delivery;
    // The stamp of the message being handed over (mm::InputMessageTime). Written by the
    // delivery thread before each callback; atomic only so that another thread's read is no
    // race.
    std::atomic<uint64_t> messageTimeNs{0};
    std::atomic<uint64_t> receivedTimeNs{0}; // the same for when the driver's thread took it
    // Read by the driver's thread at every message; a call that changes one waits until no
    // received() that may have read the old value still runs (waitForDriver).
    std::atomic<bool> started{false};
    std::atomic<bool> events{false}; // each event whole (mm::DeliverInputEvents)
    // When midiInStart took effect, for MIM_DATA's param2 (under the lock).
    uint64_t startNs = nowNs();

    // The driver's side. Its own, but for the counters the other threads read.
    std::atomic<uint64_t> inside{0};          // received() calls begun and ended: odd in one
    std::atomic<uint64_t> resetsCarried{0};   // resets the delivery thread has carried out
    std::atomic<uint64_t> lostToFullQueue{0}; // messages dropped since the delivery thread told
    std::atomic<uint64_t> lastLostNs{0};      // when the driver's thread last dropped one
    uint64_t resetsSeen = 0;                  // of resetsCarried, when received() last looked
    bool inSysEx = false;                     // an F0 has come and its F7 has not
    bool sysExQueued = false;                 // a piece of the open SysEx went into the ring
    bool sysExLost = false;                   // a piece of the open SysEx found the ring full
    bool handOver = false;                    // this batch gave the delivery thread something
    size_t batchMessages = 0; // records and bytes this batch has put since the last ring
    size_t batchBytes = 0;
    uint64_t arrivalNs = 0; // the stamp of what received() is splitting
    uint64_t takenNs = 0;   // when the driver's thread took it

    // The delivery thread's side (under the lock).
    size_t pieceOffset = 0;               // bytes of the ring's front record already delivered
    bool droppingSysEx = false;           // bytes of the current SysEx were dropped: drop the rest
    uint64_t firstBufferNs = 0;           // the stamp of the first byte in buffers.front()
    uint64_t firstBufferReceivedNs = 0;   // when the driver's thread took that byte
    std::vector<uint8_t> spareEventBytes; // kept for the next event's copy (events mode)

    // Driver's thread. Splits what arrived into short messages and SysEx pieces: a real-time
    // byte stands alone wherever it comes and leaves an open SysEx open; any other status
    // byte, F0 included, ends an open SysEx that has not seen its F7. Every part carries the
    // driver's stamp, or the moment it arrived when the driver has none.
    void received(const uint8_t* bytes, size_t size, uint64_t timeNs) override {
        inside.fetch_add(1);
        // JACK hands a cycle's events over as the cycle starts, ahead of the frames they lie
        // on: an event is taken no sooner than its own frame's moment, so that no message is
        // received before it was due.
        const uint64_t taken = std::max(nowNs(), timeNs);
        if (timeNs == 0) timeNs = taken;
        // A reset forgot the pieces of the open SysEx that were waiting: no cut follows them.
        const uint64_t resets = resetsCarried.load(std::memory_order_acquire);
        if (resets != resetsSeen) {
            resetsSeen = resets;
            sysExQueued = false;
        }
        arrivalNs = timeNs;
        takenNs = taken;
        if (events.load()) {
            queue(Kind::Event, bytes, size, false);
        } else {
            split(bytes, size);
        }
        inside.fetch_add(1);
    }

    // Driver's thread, after a batch of received() calls: one ring for all of it.
    void flush() override {
        if (std::exchange(handOver, false)) bell.ring();
        batchMessages = 0;
        batchBytes = 0;
    }

    // Driver's thread.
    void split(const uint8_t* bytes, size_t size) {
        size_t at = 0;
        while (at < size) {
            const uint8_t first = bytes[at];
            if (isRealTime(first)) {
                queue(Kind::Short, bytes + at, 1, false);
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
                queue(Kind::Short, bytes + at, end - at, false);
            }
            at = end;
        }
    }

    // Driver's thread. False when the ring had no room.
    bool queue(Kind kind, const uint8_t* bytes, size_t size, bool ends) {
        if (!started.load()) return true; // nothing is taken in before start, nor counted
        const mm::RingRecord record{uint8_t(kind), ends, uint32_t(size), arrivalNs, takenNs};
        if (size > UINT32_MAX || !ring.put(record, bytes)) {
            loseOne();
            return false;
        }
        noteHandOver(size);
        return true;
    }

    // Driver's thread: something went into the ring.
    void noteHandOver(size_t size) {
        handOver = true;
        batchBytes += size;
        if (++batchMessages >= kBatchWakeMessages || batchBytes >= kBatchWakeBytes) {
            bell.ring();
            handOver = false;
            batchMessages = 0;
            batchBytes = 0;
        }
    }

    // Driver's thread.
    void loseOne() {
        lastLostNs.store(takenNs, std::memory_order_relaxed); // before the count that tells it
        if (lostToFullQueue.fetch_add(1, std::memory_order_release) == 0) handOver = true;
    }

    // Driver's thread.
    void queueSysExPiece(const uint8_t* bytes, size_t size, bool ends) {
        if (ends) inSysEx = false;
        if (sysExLost) { // the rest of a SysEx that lost a piece is lost with it
            if (started.load()) loseOne();
            if (ends) sysExLost = false;
            return;
        }
        if (queue(Kind::SysEx, bytes, size, ends)) {
            sysExQueued = started.load() && !ends;
            return;
        }
        // What was queued of it goes back now rather than waiting for an end that is lost.
        if (sysExQueued) pushCut();
        sysExQueued = false;
        sysExLost = !ends;
    }

    // Driver's thread. The open SysEx ended without its F7.
    void cutSysEx() {
        if (sysExQueued) pushCut();
        inSysEx = false;
        sysExQueued = false;
        sysExLost = false;
    }

    // Driver's thread. Never refused for want of room: it follows a SysEx piece that went in
    // since the last cut, so the ring's one record beyond its bound is always there for it;
    // without it a buffer holding the head of a cut SysEx would wait for the next one.
    void pushCut() {
        const mm::RingRecord record{uint8_t(Kind::Cut), false, 0, arrivalNs, takenNs};
        if (ring.put(record, nullptr, false)) noteHandOver(0);
    }

    // The driver's thread (any of its threads): the device can receive no more. Kept whether
    // or not the input has started, never refused for want of room, and told after every
    // record written before it.
    void failed(MMRESULT result) override {
        {
            std::lock_guard guard(lock);
            failures.push_back({result, nowNs(), ring.written()});
        }
        bell.ring();
    }

    // Any thread but the driver's, after changing started or events: returns once no
    // received() runs that may have read the value before the change. The driver's thread
    // does not wait in received(), so this waits at most for the rest of one call.
    void waitForDriver() const {
        const uint64_t seen = inside.load();
        if (seen % 2 == 0) return;
        while (inside.load() == seen)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }

    // Delivery thread, lock held. Messages the ring dropped, as a host event of the input.
    void noteRingLoss(uint64_t atNs, uint64_t count) {
        if (ringLosses.size() < kRingLossEvents)
            ringLosses.push_back({mm::HostEventKind::Lost, atNs, 0, count});
        else
            ringLosses.back().count += count;
    }

    // Delivery thread, lock held: the failure that is due now, if any.
    bool failureDue() const { return !failures.empty() && failures.front().after <= ring.taken(); }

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

    // Delivery thread. Hands every queued buffer back as done and forgets what was waiting.
    // Lock held on entry and exit; the driver's thread has stopped taking messages in.
    void reset(std::unique_lock<std::mutex>& held) {
        // Whole events the driver took before the reset are handed over first: unlike a
        // message split into a buffer, nothing of them waits for more.
        while (!ring.empty() && Kind(ring.front().tag) == Kind::Event && !failureDue())
            deliverEvent(held);
        while (!ring.empty())
            ring.pop();
        failures.clear();
        resetsCarried.fetch_add(1, std::memory_order_release);
        pieceOffset = 0;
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

    // Delivery thread: the ring's front record, let go of (its bytes with it).
    mm::RingRecord takeFront() {
        const mm::RingRecord record = ring.front();
        ring.pop();
        pieceOffset = 0;
        return record;
    }

    // Delivery thread, lock held. Puts as much of the SysEx piece at the front into the
    // first buffer as fits, and hands the buffer back when it is full or the message ends.
    void deliverSysExPiece(std::unique_lock<std::mutex>& held) {
        const mm::RingRecord& a = ring.front();
        const uint8_t* bytes = ring.frontBytes();
        if (pieceOffset == 0 && a.size != 0 && bytes[0] == 0xF0) droppingSysEx = false;
        if (droppingSysEx || buffers.empty()) {
            const size_t dropped = a.size - pieceOffset;
            droppingSysEx = !a.ends;
            const uint64_t stamp = takeFront().timeNs;
            callUnlocked(held, MIM_LONGERROR, dropped, stamp);
            return;
        }
        MIDIHDR* header = buffers.front();
        const size_t room = header->dwBufferLength - header->dwBytesRecorded;
        const size_t n = std::min(room, a.size - pieceOffset);
        if (header->dwBytesRecorded == 0) {
            firstBufferNs = a.timeNs;
            firstBufferReceivedNs = a.receivedNs;
        }
        std::memcpy(header->lpData + header->dwBytesRecorded, bytes + pieceOffset, n);
        header->dwBytesRecorded += static_cast<DWORD>(n);
        pieceOffset += n;
        bool messageDone = false;
        if (pieceOffset == a.size) messageDone = takeFront().ends;
        if (messageDone || header->dwBytesRecorded == header->dwBufferLength)
            returnFirstBuffer(held);
    }

    // Delivery thread, lock held: the event at the front, whole. Its bytes are copied out
    // first, so that the ring has their room again while the callback runs.
    void deliverEvent(std::unique_lock<std::mutex>& held) {
        std::vector<uint8_t> bytes = std::move(spareEventBytes); // a reset in the callback
                                                                 // takes one of its own
        bytes.assign(ring.frontBytes(), ring.frontBytes() + ring.front().size);
        const mm::RingRecord a = takeFront();
        const mm::InputEvent event{bytes.data(), uint32_t(bytes.size()), a.timeNs, a.receivedNs};
        callUnlocked(held, mm::MIM_EVENT, reinterpret_cast<DWORD_PTR>(&event), a.timeNs,
                     a.receivedNs);
        spareEventBytes = std::move(bytes);
    }

    // Delivery thread.
    void run() {
        std::unique_lock held(lock);
        for (;;) {
            if (resetsAsked != resetsDone) {
                reset(held);
                resetsDone = resetsAsked;
                resetDone.notify_all();
                continue;
            }
            if (quit) return;
            if (lostToFullQueue.load() != 0) {
                const uint64_t lost = lostToFullQueue.exchange(0, std::memory_order_acquire);
                noteRingLoss(lastLostNs.load(std::memory_order_relaxed), lost);
                callUnlocked(held, MIM_ERROR, static_cast<DWORD_PTR>(lost), nowNs());
                continue;
            }
            if (failureDue()) {
                const Failure f = failures.front();
                failures.pop_front();
                callUnlocked(held, mm::MIM_FAILED, static_cast<DWORD_PTR>(f.result), f.timeNs);
                continue;
            }
            if (ring.empty()) {
                // Whoever changes what is looked at above rings after the change.
                held.unlock();
                bell.wait();
                held.lock();
                continue;
            }
            switch (Kind(ring.front().tag)) {
            case Kind::Short: {
                const uint8_t* bytes = ring.frontBytes();
                DWORD_PTR packed = 0;
                for (size_t i = 0; i < ring.front().size && i < 3; ++i)
                    packed |= static_cast<DWORD_PTR>(bytes[i]) << (8 * i);
                const mm::RingRecord a = takeFront();
                callUnlocked(held, MIM_DATA, packed, a.timeNs, a.receivedNs);
                break;
            }
            case Kind::Event:
                deliverEvent(held);
                break;
            case Kind::Cut:
                takeFront();
                droppingSysEx = false;
                if (!buffers.empty() && buffers.front()->dwBytesRecorded != 0)
                    returnFirstBuffer(held);
                break;
            case Kind::SysEx:
                deliverSysExPiece(held);
                break;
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
    }
    handle->bell.ring();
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
    handle->waitForDriver(); // nothing is taken in once it returns
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN handle) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InReset, handle->deviceId)) return r;
    std::unique_lock held(handle->lock);
    handle->started = false;
    handle->waitForDriver(); // what the reset forgets is all there is
    if (handle->onDeliveryThread()) {
        handle->reset(held);
        return MMSYSERR_NOERROR;
    }
    const uint64_t ticket = ++handle->resetsAsked;
    handle->bell.ring();
    handle->resetDone.wait(held, [&] { return handle->resetsDone >= ticket; });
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
    return MMSYSERR_NOERROR;
}

MMRESULT mm::DeliverInputEvents(HMIDIIN handle, bool on) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    std::lock_guard guard(handle->lock);
    handle->events = on;
    handle->waitForDriver(); // every event from now on is taken in by the new mode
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
    {
        std::lock_guard guard(handle->lock);
        events->insert(events->end(), handle->ringLosses.begin(), handle->ringLosses.end());
    }
    std::stable_sort(events->begin(), events->end(),
                     [](const HostEvent& a, const HostEvent& b) { return a.startNs < b.startNs; });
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

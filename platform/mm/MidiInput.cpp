// The input side of the multimedia interface. Each open input device has a delivery
// thread of its own: the driver's thread only queues what arrived, and the delivery thread
// calls the user's callback, so no user code ever runs on a driver's thread.
#include "mm/MMInternal.h"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

namespace {
// One item the driver's thread queued for the delivery thread: either a short message, sent whole
// through MIM_DATA, or a SysEx piece, which is copied into the caller's queued buffers.
struct Arrival {
    bool sysEx = false; // a SysEx or a piece of one
    bool ends = false;  // the piece ends its SysEx
    std::vector<uint8_t> bytes;
};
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
    std::deque<MIDIHDR*> buffers;
    bool started = false;
    bool quit = false;
    bool inSysEx = false;        // the driver's thread is inside a SysEx
    uint64_t resetsAsked = 0;    // resets requested of the delivery thread
    uint64_t resetsDone = 0;     // resets it has carried out
    size_t pieceOffset = 0;      // bytes of inbox.front() already delivered
    std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
    std::thread delivery;

    // Driver's thread.
    void received(const uint8_t* bytes, size_t size) override {
        // An empty arrival is dropped before bytes[0] is read.
        if (size == 0) return;
        std::lock_guard guard(lock);
        Arrival a;
        // A single byte of 0xF8 or above is real time: it may fall inside a SysEx, so it neither
        // continues nor ends one and leaves inSysEx as it is.
        const bool realTime = size == 1 && bytes[0] >= 0xF8;
        // A piece counts as SysEx if it opens with F0, or if a SysEx is unfinished and it opens
        // with a data byte or with F7; any other status byte falls to the branch below.
        if (!realTime && (bytes[0] == 0xF0 || (inSysEx && bytes[0] < 0x80) ||
                          (inSysEx && bytes[0] == 0xF7))) {
            a.sysEx = true;
            a.ends = bytes[size - 1] == 0xF7;
            // For example, the piece F0 41 10 leaves inSysEx set, so a later 42 12 F7 is taken as
            // its last piece.
            inSysEx = !a.ends;
        } else if (!realTime) {
            inSysEx = false; // a status byte ends an unfinished SysEx
        }
        // The SysEx state is tracked before this check, so pieces that arrive while stopped are
        // dropped but still keep inSysEx right for what comes after a start.
        if (!started) return;
        a.bytes.assign(bytes, bytes + size);
        inbox.push_back(std::move(a));
        wake.notify_all();
    }

    // Measured from startTime, which midiInStart sets; the count is narrowed to 32 bits, so it
    // wraps after about 49.7 days.
    DWORD millisecondsSinceStart() const {
        return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - startTime)
                                      .count());
    }

    // The callback is null when the device was opened with CALLBACK_NULL; then nothing is
    // reported. Every caller releases the lock first, so the callback may call back into these
    // functions.
    void call(UINT message, DWORD_PTR param1, DWORD_PTR param2) {
        if (callback != nullptr) callback(this, message, instance, param1, param2);
    }

    // Hands every queued buffer back as done. Lock held on entry and exit.
    void returnAllBuffers(std::unique_lock<std::mutex>& held) {
        // The queue is emptied before the lock is released, so buffers the callback adds meanwhile
        // stay queued and are not returned by this pass.
        std::deque<MIDIHDR*> returned;
        returned.swap(buffers);
        // Any part of a SysEx piece already copied is forgotten, so the next piece starts at its
        // first byte.
        pieceOffset = 0;
        for (MIDIHDR* header : returned) {
            // A buffer goes back with whatever dwBytesRecorded it had reached, which may be zero.
            header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            const DWORD at = millisecondsSinceStart();
            held.unlock();
            call(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), at);
            held.lock();
        }
    }

    // Short messages can always go out, but a SysEx piece waits for a buffer, and everything
    // queued behind it waits too, so the order of arrival is kept.
    bool canDeliver() const {
        return !inbox.empty() && (!inbox.front().sysEx || !buffers.empty());
    }

    // Delivery thread.
    void run() {
        // The lock is held for the whole loop and is released only around each callback.
        std::unique_lock held(lock);
        for (;;) {
            wake.wait(held, [&] { return quit || resetsAsked != resetsDone || canDeliver(); });
            // A pending reset is handled before quit and before delivery; midiInReset has already
            // cleared the inbox.
            if (resetsAsked != resetsDone) {
                returnAllBuffers(held);
                // Catching up to resetsAsked satisfies every reset requested so far in a single
                // pass.
                resetsDone = resetsAsked;
                // The waiting midiInReset calls share this condition variable.
                wake.notify_all();
                continue;
            }
            // Arrivals still in the inbox at quit are not delivered.
            if (quit) return;
            // The reference is used only while the lock is held; both paths below pop the item
            // before they unlock.
            Arrival& a = inbox.front();
            if (!a.sysEx) {
                // Up to three bytes are packed with the status byte lowest, so 90 3C 64 gives
                // 0x643C90.
                DWORD_PTR packed = 0;
                for (size_t i = 0; i < a.bytes.size() && i < 3; ++i)
                    packed |= static_cast<DWORD_PTR>(a.bytes[i]) << (8 * i);
                inbox.pop_front();
                const DWORD at = millisecondsSinceStart();
                held.unlock();
                call(MIM_DATA, packed, at);
                held.lock();
                continue;
            }
            // canDeliver made sure there is a buffer for a SysEx piece.
            MIDIHDR* header = buffers.front();
            // The room is at least one byte: a buffer is handed back as soon as it fills, and
            // midiInAddBuffer refuses a length of zero.
            const size_t room = header->dwBufferLength - header->dwBytesRecorded;
            // For example, a 10-byte piece and 4-byte buffers give copies of 4, 4 and 2 bytes,
            // with pieceOffset recording the progress between passes.
            const size_t n = std::min(room, a.bytes.size() - pieceOffset);
            std::memcpy(header->lpData + header->dwBytesRecorded, a.bytes.data() + pieceOffset, n);
            header->dwBytesRecorded += static_cast<DWORD>(n);
            pieceOffset += n;
            const bool pieceDone = pieceOffset == a.bytes.size();
            const bool messageDone = pieceDone && a.ends;
            if (pieceDone) {
                inbox.pop_front();
                pieceOffset = 0;
            }
            // A buffer can collect several pieces of one SysEx. It goes back when the message ends
            // or when it is full, even if that happens in the middle of a message.
            if (messageDone || header->dwBytesRecorded == header->dwBufferLength) {
                buffers.pop_front();
                header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
                const DWORD at = millisecondsSinceStart();
                held.unlock();
                call(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), at);
                held.lock();
            }
        }
    }

    // Tells apart calls made from within the callback, which cannot wait for this thread or join
    // it.
    bool onDeliveryThread() const { return std::this_thread::get_id() == delivery.get_id(); }
};

namespace {

// Each handle that midiInOpen returned and midiInClose has not yet removed; handlesLock guards it.
std::mutex handlesLock;
std::set<HMIDIIN> liveHandles;

bool isLive(HMIDIIN handle) {
    std::lock_guard guard(handlesLock);
    return handle != nullptr && liveHandles.count(handle) != 0;
}


} // namespace

// The count of input devices as the enumeration reports it.
UINT midiInGetNumDevs() { return static_cast<UINT>(mm::Enumerate(mm::Direction::Input)); }

MMRESULT midiInGetDevCapsA(UINT_PTR deviceId, MIDIINCAPSA* caps, UINT capsSize) {
    // The size must equal the struct's size exactly; no smaller or older layout is accepted.
    if (caps == nullptr || capsSize != sizeof(MIDIINCAPSA)) return MMSYSERR_INVALPARAM;
    mm::DeviceEntry entry;
    // The ID is range-checked before it is narrowed to UINT, so large values are not truncated
    // into a valid ID.
    if (deviceId > UINT32_MAX ||
        !mm::FindDevice(mm::Direction::Input, static_cast<UINT>(deviceId), entry))
        return MMSYSERR_BADDEVICEID;
    if (MMRESULT r = entry.driver->admit(mm::MmCall::InGetDevCaps, static_cast<UINT>(deviceId)))
        return r;
    // Every field except the name is left at zero.
    std::memset(caps, 0, sizeof *caps);
    mm::CopyDeviceName(caps->szPname, entry.name);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInOpen(HMIDIIN* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    // Only no callback or a function callback is accepted.
    if (flags != CALLBACK_NULL && flags != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (flags == CALLBACK_FUNCTION && callback == 0) return MMSYSERR_INVALPARAM;
    mm::DeviceEntry entry;
    if (!mm::FindDevice(mm::Direction::Input, deviceId, entry)) return MMSYSERR_BADDEVICEID;
    if (MMRESULT r = entry.driver->admit(mm::MmCall::InOpen, deviceId)) return r;
    // Held by unique_ptr until published, so any early return below frees the device.
    auto device = std::make_unique<HMIDIIN__>();
    device->driver = entry.driver;
    device->deviceId = deviceId;
    device->callback = flags == CALLBACK_FUNCTION ? reinterpret_cast<MIDIINPROC>(callback) : nullptr;
    device->instance = instance;
    // The device itself is passed as the driver's listener, and the driver fills in connection.
    if (MMRESULT r = entry.driver->openInput(entry.driverIndex, *device, device->connection))
        return r;
    // A driver that reports success but gives no connection still fails the open.
    if (!device->connection) return MMSYSERR_ERROR;
    HMIDIIN raw = device.get();
    // The thread is started only after the connection exists. Until midiInStart, received() queues
    // nothing.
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
        // Queued buffers have to be handed back first, by midiInReset.
        if (!handle->buffers.empty()) return MIDIERR_STILLPLAYING;
    }
    {
        std::lock_guard guard(handlesLock);
        // Removing the handle first makes later calls see an invalid handle before it is torn
        // down.
        liveHandles.erase(handle);
    }
    // The connection is dropped before quit and delete so that received() never runs on a freed
    // device.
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
    // The timestamps start over at the first start after a stop or reset; repeated starts keep the
    // running time.
    if (!handle->started) handle->startTime = std::chrono::steady_clock::now();
    handle->started = true;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN handle) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InStop, handle->deviceId)) return r;
    std::lock_guard guard(handle->lock);
    // New arrivals are dropped from now on, but what is already queued is still delivered and the
    // buffers stay queued.
    handle->started = false;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN handle) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InReset, handle->deviceId)) return r;
    std::unique_lock held(handle->lock);
    handle->started = false;
    // Undelivered arrivals are discarded, including a SysEx piece that was only partly copied.
    handle->inbox.clear();
    // On the delivery thread the reset is done directly, since waiting for that thread would never
    // end. The callback is called again from within itself.
    if (handle->onDeliveryThread()) {
        handle->returnAllBuffers(held);
        return MMSYSERR_NOERROR;
    }
    // Each call takes a ticket and waits until resetsDone reaches it; a delivery thread that is
    // inside a callback finishes it first.
    const uint64_t ticket = ++handle->resetsAsked;
    handle->wake.notify_all();
    handle->wake.wait(held, [&] { return handle->resetsDone >= ticket; });
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (!mm::IsValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InPrepareHeader, handle->deviceId)) return r;
    // Only the flag is set; no memory is locked or copied.
    if (header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (!mm::IsValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::InUnprepareHeader, handle->deviceId))
        return r;
    // Held because the delivery thread rewrites dwFlags.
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
    // Recording starts at the buffer's first byte.
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    handle->buffers.push_back(header);
    // Wakes a SysEx piece that may be waiting for a buffer.
    handle->wake.notify_all();
    return MMSYSERR_NOERROR;
}

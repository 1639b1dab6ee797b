/*
 * Relays MIDI from the input port to the output port on JACK's process thread, giving each event
 * the planned fault of the plan message it is found to be. Process takes the cycle's events in
 * order: before each one it writes the delayed messages already due, then relay finds the message
 * by its bytes (forward from next_, or among recent ones for a repeat) and writes, drops, changes,
 * cuts, doubles, holds it or puts an insert before it. Held slots keep delayed and swapped
 * messages until releaseDue or releaseSwapped writes them. Each write appends to a log made before
 * activation and published through logged_, which deliveries() reads from another thread.
 */
#include "FaultRelay.h"

#include "JackMidiDump.h"
#include "JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velorin::test {

namespace {

// Swallows JACK's messages, so a missing server shows up only as the exception below.
void Quiet(const char*) {}

// Messages held at once: more than a plan's delays ever overlap.
constexpr size_t kHeldSlots = 64;
// The log's mark of an event that is none of the plan's messages.
constexpr int64_t kNotPlanned = -2;
// How far past the next message an event is looked for, when the host lost some.
constexpr uint64_t kLookAhead = 256;

} // namespace

FaultRelay::FaultRelay(const TFaultPlan& plan, std::string clientName) : plan_(plan) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    // JackNoStartServer joins only a server that is already running; a null client means there is
    // none.
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) throw std::runtime_error("FaultRelay: no JACK server to join");
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // A throwing constructor runs no destructor, so the client is closed here by hand.
    if (in_ == nullptr || out_ == nullptr) {
        jack_client_close(client_);
        throw std::runtime_error("FaultRelay: cannot make its ports");
    }
    inPortName_ = jack_port_name(in_);
    outPortName_ = jack_port_name(out_);
    sampleRate_ = jack_get_sample_rate(client_);
    // Room for everything the process thread keeps, made here.
    for (const TBytes& m : plan.Messages())
        slotBytes_ = std::max(slotBytes_, m.size());
    // slotBytes_ is the longest message, so any held or changed copy fits whole: messages of 3 and
    // 12 bytes give 12, and 64 × 12 = 768 held bytes.
    held_.resize(kHeldSlots);
    heldBytes_.resize(kHeldSlots * slotBytes_);
    scratch_.resize(slotBytes_);
    // Every message twice at most (a duplicate), an insert beside it, and events beyond the plan.
    log_.resize(2 * plan.size() + plan.Inserts().size() + 1024);
    jack_set_process_callback(client_, &FaultRelay::Process, this);
    // Waits until the server lists both ports, so a caller can connect at once.
    if (jack_activate(client_) != 0 || !WaitForJackPort(inPortName_, kArrivalWait) ||
        !WaitForJackPort(outPortName_, kArrivalWait)) {
        jack_client_close(client_);
        throw std::runtime_error("FaultRelay: cannot activate " + clientName);
    }
}

FaultRelay::~FaultRelay() {
    jack_client_close(client_); // returns after the last process cycle
}

void FaultRelay::connect(jack_port_t* own, const std::string& from, const std::string& to) {
    if (jack_connect(client_, from.c_str(), to.c_str()) != 0)
        throw std::runtime_error("FaultRelay: cannot connect " + from + " to " + to);
    // jack_port_connected_to takes the far end's name: the source for the input port, the
    // destination for the output port.
    const std::string& other = own == in_ ? from : to;
    if (!PollUntil([&] { return jack_port_connected_to(own, other.c_str()) != 0; }))
        throw std::runtime_error("FaultRelay: the server does not list " + from + " -> " + to);
}

void FaultRelay::connectFrom(const std::string& sourcePort) {
    connect(in_, sourcePort, inPortName_);
}

void FaultRelay::connectTo(const std::string& destinationPort) {
    connect(out_, outPortName_, destinationPort);
}

bool FaultRelay::waitForReceived(uint64_t count, std::chrono::milliseconds bound) const {
    return PollUntil([&] { return received_.load() >= count; }, bound);
}

std::vector<TDelivery> FaultRelay::deliveries() const {
    // Acquire pairs with the release in write: the first count entries are complete.
    const size_t count = logged_.load(std::memory_order_acquire);
    std::vector<TDelivery> out;
    if (count == 0) return out;
    const jack_nframes_t first = log_[0].in;
    // Frame times wrap around: each is read as its distance from the first.
    const auto ms = [&](jack_nframes_t frame) {
        // The signed cast reads a wrapped difference correctly: first = 4294967000 and frame = 296
        // give 592 frames, 12.33 ms at 48000 Hz; earlier frames come out negative.
        return double(int32_t(frame - first)) * 1000.0 / sampleRate_;
    };
    for (size_t i = 0; i < count; ++i) {
        const Logged& e = log_[i];
        // Events outside the plan are relayed but are no part of the truth.
        if (e.message == kNotPlanned) continue;
        TDelivery d;
        d.Message = e.message;
        d.Insert = e.insert;
        d.Fault = e.fault;
        d.Whole = e.whole;
        d.Copy = e.copy;
        d.InMs = ms(e.in);
        d.OutMs = ms(e.out);
        out.push_back(d);
    }
    return out;
}

int FaultRelay::Process(uint32_t nframes, void* arg) {
    auto* self = static_cast<FaultRelay*>(arg);
    void* in = jack_port_get_buffer(self->in_, nframes);
    Output out{jack_port_get_buffer(self->out_, nframes), jack_last_frame_time(self->client_)};
    // The output buffer must be cleared each cycle before anything is written to it.
    jack_midi_clear_buffer(out.buffer);
    const uint32_t count = jack_midi_get_event_count(in);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0) continue;
        // Held messages due at or before this event's frame go out first, so frames stay in order.
        self->releaseDue(out, event.time);
        self->relay(out, event.time, event.buffer, event.size);
        // Counted once written: a test that sees the count sees what it wrote too.
        self->received_.fetch_add(1);
    }
    // Everything due within this cycle is flushed; later ones wait for a later cycle.
    self->releaseDue(out, nframes - 1);
    return 0;
}

bool FaultRelay::identify(const uint8_t* bytes, size_t size, uint64_t& index) const {
    // A match needs equal size and equal bytes; plan messages are unique, so the first match is
    // the only one.
    const auto is = [&](uint64_t k) {
        const TBytes& m = plan_.Messages()[k];
        return m.size() == size && std::memcmp(m.data(), bytes, size) == 0;
    };
    // With next_ = 10 and 100 messages, indices 10 to 99 are searched.
    const uint64_t end = std::min<uint64_t>(plan_.size(), next_ + kLookAhead);
    for (uint64_t k = next_; k < end; ++k)
        if (is(k)) {
            index = k;
            return true;
        }
    return false;
}

bool FaultRelay::identifyAgain(const uint8_t* bytes, size_t size, uint64_t& index) const {
    // Searches the 256 messages before next_, newest first: next_ = 300 searches 299 down to 44.
    for (uint64_t k = next_; k > 0 && k + kLookAhead > next_; --k) {
        const TBytes& m = plan_.Messages()[k - 1];
        if (m.size() == size && std::memcmp(m.data(), bytes, size) == 0) {
            index = k - 1;
            return true;
        }
    }
    return false;
}

void FaultRelay::relay(Output& out, jack_nframes_t offset, const uint8_t* bytes, size_t size) {
    const jack_nframes_t in = out.cycleStart + offset;
    uint64_t index = 0;
    // The forward search runs first, so a recent repeat is only tried when no message ahead
    // matches.
    if (next_ < plan_.size() && !identify(bytes, size, index) &&
        identifyAgain(bytes, size, index)) {
        // The host handed over a message it had handed over before: copied as it came.
        write(out, offset, bytes, size,
              Logged{int64_t(index), 0, TFaultKind::None, true, true, in, 0});
        repeated_.fetch_add(1);
        return;
    }
    if (next_ >= plan_.size() || !identify(bytes, size, index)) {
        // Past the plan's end nothing is mismatched; such events are simply copied.
        if (next_ < plan_.size()) mismatched_.fetch_add(1);
        write(out, offset, bytes, size,
              Logged{kNotPlanned, 0, TFaultKind::None, true, false, in, 0});
        return;
    }
    // The messages jumped over never arrived: next_ = 10 and index = 13 add 3 (messages 10, 11 and
    // 12).
    skipped_.fetch_add(index - next_);
    next_ = index + 1;
    Logged entry{int64_t(index), 0, TFaultKind::None, true, false, in, 0};
    const TPlannedFault& f = plan_.Fault(index);
    entry.fault = f.Kind;
    switch (f.Kind) {
    case TFaultKind::None:
        write(out, offset, bytes, size, entry);
        break;
    case TFaultKind::Drop:
        break;
    case TFaultKind::Change:
        // The change is made on a copy in scratch_, at most slotBytes_ long; an offset past the
        // arrival leaves the copy unchanged.
        std::memcpy(scratch_.data(), bytes, std::min(size, scratch_.size()));
        if (f.Offset < size) scratch_[f.Offset] = f.Value;
        entry.whole = false;
        write(out, offset, scratch_.data(), std::min(size, scratch_.size()), entry);
        break;
    case TFaultKind::Cut:
        entry.whole = false;
        // A 12-byte SysEx with Keep = 5 goes out as its first 5 bytes, F7 lost.
        write(out, offset, bytes, std::min<size_t>(size, f.Keep), entry);
        break;
    case TFaultKind::Duplicate:
        write(out, offset, bytes, size, entry);
        entry.copy = true;
        write(out, offset, bytes, size, entry);
        break;
    case TFaultKind::Delay:
        // The delay in frames is truncated: 2.5 ms at 48000 Hz gives due = in + 120.
        hold(index, in, in + jack_nframes_t(f.DelayMs * sampleRate_ / 1000.0), false, bytes, size);
        break;
    case TFaultKind::Swap:
        // A swapped message has no due frame; it waits for a later message to be relayed.
        hold(index, in, 0, true, bytes, size);
        break;
    case TFaultKind::InsertLike:
    case TFaultKind::InsertOther: {
        const TBytes& extra = plan_.Inserts()[f.Insert];
        write(out, offset, extra.data(), extra.size(),
              Logged{-1, f.Insert, f.Kind, false, false, in, 0});
        // The insert is logged on its own entry; the message itself goes out as sent.
        entry.fault = TFaultKind::None;
        write(out, offset, bytes, size, entry);
        break;
    }
    }
    // After each message except a swap, earlier swapped messages follow at the same offset, even
    // when this one was dropped.
    if (f.Kind != TFaultKind::Swap) releaseSwapped(out, offset, index);
}

void FaultRelay::hold(uint64_t message, jack_nframes_t in, jack_nframes_t due, bool untilNext,
                      const uint8_t* bytes, size_t size) {
    // The first free slot is taken; when all 64 are busy the message is neither written nor
    // logged.
    for (size_t i = 0; i < held_.size(); ++i) {
        Held& h = held_[i];
        if (h.used) continue;
        const size_t kept = std::min(size, slotBytes_);
        std::memcpy(heldBytes_.data() + i * slotBytes_, bytes, kept);
        h = Held{true, untilNext, due, in, message, uint32_t(kept)};
        return;
    }
    lost_.fetch_add(1);
}

void FaultRelay::releaseDue(Output& out, jack_nframes_t upTo) {
    // Each pass writes the earliest due message, so several due at once go out in frame order.
    for (;;) {
        // The earliest delayed message due by then, if any.
        Held* next = nullptr;
        int32_t nextOffset = 0;
        for (Held& h : held_) {
            if (!h.used || h.untilNext) continue;
            // A due frame already past gives a negative offset, which is written at frame 0.
            const int32_t offset = int32_t(h.due - out.cycleStart);
            if (offset > int32_t(upTo)) continue;
            if (next == nullptr || offset < nextOffset) {
                next = &h;
                nextOffset = offset;
            }
        }
        if (next == nullptr) return;
        const size_t slot = size_t(next - held_.data());
        write(out, jack_nframes_t(std::max(nextOffset, 0)), heldBytes_.data() + slot * slotBytes_,
              next->size,
              Logged{int64_t(next->message), 0, TFaultKind::Delay, true, false, next->in, 0});
        next->used = false;
    }
}

void FaultRelay::releaseSwapped(Output& out, jack_nframes_t offset, uint64_t after) {
    for (size_t i = 0; i < held_.size(); ++i) {
        Held& h = held_[i];
        // Only messages before the one just relayed are released, at its offset.
        if (!h.used || !h.untilNext || h.message >= after) continue;
        write(out, offset, heldBytes_.data() + i * slotBytes_, h.size,
              Logged{int64_t(h.message), 0, TFaultKind::Swap, true, false, h.in, 0});
        h.used = false;
    }
}

void FaultRelay::write(Output& out, jack_nframes_t offset, const uint8_t* bytes, size_t size,
                       const Logged& entry) {
    // JACK takes a cycle's events in the order of their frames.
    out.last = std::max(out.last, offset);
    if (jack_midi_event_write(out.buffer, out.last, bytes, size) != 0) {
        // A failed write is counted in lost_ and not logged.
        lost_.fetch_add(1);
        return;
    }
    // Relaxed is enough: only the process thread writes logged_.
    const size_t place = logged_.load(std::memory_order_relaxed);
    if (place >= log_.size()) {
        lost_.fetch_add(1);
        return;
    }
    log_[place] = entry;
    // The out frame is the one actually written, after the clamp above.
    log_[place].out = out.cycleStart + out.last;
    logged_.store(place + 1, std::memory_order_release);
}

} // namespace velorin::test

// The input set on the fake driver: short messages and SysEx delivered from the driver's own
// thread, the receive buffer's round trip, failures on the delivery thread, open and close.
#include "FakeDriver.h"
#include "Outcome.h"

#include "base/Exception.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

using mm::MmCall;
using Bytes = std::vector<uint8_t>;

namespace {

// F0, `size - 2` data bytes, F7.
Bytes sysEx(size_t size) {
    // Inner bytes are i % 0x80, so each one is a data byte below 0x80; e.g. sysEx(5) gives F0 01
    // 02 03 F7.
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i % 0x80);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// What the handlers were called with. They run on the delivery thread, so every wait is
// bounded and only says whether the calls came.
class Recorder {
public:
    // One handler call, recorded as it arrived.
    struct Event {
        bool sysEx;
        int32_t device;
        Bytes bytes; // status, data1, data2 for a short message
        // Kept so tests can check that handlers run off the test thread.
        std::thread::id thread;
    };

    void Short(int32_t device, uint8_t status, uint8_t data1, uint8_t data2) {
        add({false, device, {status, data1, data2}, std::this_thread::get_id()});
    }
    // Only the bytes from the stream's current position to its end are copied, i.e. what the
    // handler has not yet read.
    void SysEx(int32_t device, TMemoryStream& stream) {
        Bytes bytes(static_cast<size_t>(stream.Size() - stream.Position()));
        stream.Read(bytes.data(), bytes.size());
        add({true, device, std::move(bytes), std::this_thread::get_id()});
    }
    // True once `count` events have arrived (gives up after 5 s).
    bool WaitFor(size_t count) {
        // The predicate is checked under the lock before waiting, so events that came earlier
        // still count; false means the 5 s ran out.
        std::unique_lock held(FLock);
        return FWake.wait_for(held, std::chrono::seconds(5),
                              [&] { return FEvents.size() >= count; });
    }
    std::vector<Event> Events() {
        std::lock_guard guard(FLock);
        return FEvents;
    }
    // Copies the whole list under the lock just to count it.
    size_t Count() { return Events().size(); }
    // The events as text, "SysEx F0 01 F7" or "Short 90 40 40", in order.
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const Event& e : Events())
            texts.push_back(describe(e.sysEx, e.bytes));
        return texts;
    }
    static std::string describe(bool sysEx, const Bytes& bytes) {
        std::string text = sysEx ? "SysEx" : "Short";
        // " %02X" writes three characters for one byte, plus the terminating NUL.
        char digits[4];
        for (uint8_t b : bytes) {
            std::snprintf(digits, sizeof digits, " %02X", b);
            text += digits;
        }
        return text;
    }

    // What the set's error reporter was given.
    void Error(const std::string& text) {
        std::lock_guard guard(FLock);
        FErrors.push_back(text);
        // The same condition variable serves events and errors, so WaitForErrors and WaitUntil
        // wake on both.
        FWake.notify_all();
    }
    std::vector<std::string> Errors() {
        std::lock_guard guard(FLock);
        return FErrors;
    }
    // True once `count` error lines have come (gives up after 10 s).
    bool WaitForErrors(size_t count) {
        std::unique_lock held(FLock);
        return FWake.wait_for(held, std::chrono::seconds(10),
                              [&] { return FErrors.size() >= count; });
    }
    // True once `done`, given the number of events, holds (gives up after 10 s); it is
    // checked at each event and each error line.
    bool WaitUntil(const std::function<bool(size_t)>& done) {
        // `done` runs with FLock held, so it must not call back into this Recorder; the mutex is
        // not recursive.
        std::unique_lock held(FLock);
        return FWake.wait_for(held, std::chrono::seconds(10), [&] { return done(FEvents.size()); });
    }

private:
    void add(Event e) {
        std::lock_guard guard(FLock);
        FEvents.push_back(std::move(e));
        FWake.notify_all();
    }
    // Guards both lists; FWake is signalled at every added event and every error line.
    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<Event> FEvents;
    std::vector<std::string> FErrors;
};

// Each test gets a fake driver with no outputs and two inputs: "Keys In" at index 0 and "Pads In"
// at index 1.
class InputSet : public testing::Test {
protected:
    void SetUp() override { fake = InstallFakeDriver({}, {"Keys In", "Pads In"}); }
    void TearDown() override { ReleaseFakeDriver(); }

    // The set with both handlers and the error reporter recording; they are set before any
    // device opens.
    TMidiInput& Recording() { return RecordingInto(rec); }
    // The handlers capture `r` by reference, so `r` must outlive every delivery to the set
    // MidiInput returns.
    TMidiInput& RecordingInto(Recorder& r) {
        TMidiInput& in = MidiInput();
        in.OnMidiData = [&r](int32_t d, uint8_t s, uint8_t a, uint8_t b) { r.Short(d, s, a, b); };
        in.OnSysExData = [&r](int32_t d, TMemoryStream& s) { r.SysEx(d, s); };
        in.OnError = [&r](const std::string& text) { r.Error(text); };
        return in;
    }

    std::shared_ptr<FakeDriver> fake;
    Recorder rec;
};
} // namespace

TEST_F(InputSet, ListsTheInputDevicesWithNamesCutTo32Characters) {
    // The second name is 40 'K's; the listed one is 20 'K's, the three UTF-8 bytes of the ellipsis
    // and 9 'K's, 32 bytes in all.
    fake->SetInputs({"Keys In", std::string(40, 'K')});
    EXPECT_EQ(MidiInput().Devices(),
              (std::vector<std::string>{"Keys In",
                                        std::string(20, 'K') + "\u2026" + std::string(9, 'K')}));
    // Each device's capabilities are queried once.
    EXPECT_EQ(fake->CountOf(MmCall::InGetDevCaps), 2);
}

TEST_F(InputSet, IndexesOutsideTheListAreRefusedWithTheClassName) {
    TMidiInput& in = MidiInput();
    // -1 and 2 lie just outside the two inputs; the message carries the class name and the index.
    for (int32_t index : {-1, 2}) {
        const std::string expected =
            "TMidiInput: Device index out of bounds! (" + std::to_string(index) + ")";
        EXPECT_EQ(MessageOf([&] { in.Open(index); }), expected);
        EXPECT_EQ(MessageOf([&] { in.Close(index); }), expected);
        EXPECT_EQ(MessageOf([&] { in.DoSysExData(index); }), expected);
        EXPECT_EQ(MessageOf([&] { in.MessageTime(index); }), expected);
    }
    // None of the refused calls reached the driver's open.
    EXPECT_EQ(fake->CountOf(MmCall::InOpen), 0);
}

TEST_F(InputSet, ShortMessagesReachTheHandlerUnpackedOnAnotherThread) {
    const struct {
        int32_t device;
        Bytes delivered;
        Bytes expected; // status, data1, data2
    } cases[] = {
        {0, {0x90, 0x7F, 0x45}, {0x90, 0x7F, 0x45}}, // parameter 0x00457F90
        {1, {0xB3, 0x07, 0x00}, {0xB3, 0x07, 0x00}},
        {1, {0xC0, 0x05}, {0xC0, 0x05, 0x00}},
        {0, {0xF8}, {0xF8, 0x00, 0x00}},
    };
    TMidiInput& in = Recording();
    in.Open(0);
    in.Open(1);
    for (const auto& c : cases)
        ASSERT_TRUE(fake->Deliver(c.device, c.delivered));
    // Waits for all four before reading, since they arrive on other threads.
    ASSERT_TRUE(rec.WaitFor(std::size(cases)));
    // Each device keeps its own order; the two delivery threads do not keep one between them.
    std::vector<Bytes> expected[2], got[2];
    for (const auto& c : cases)
        expected[c.device].push_back(c.expected);
    for (const auto& e : rec.Events()) {
        EXPECT_FALSE(e.sysEx);
        // Every handler call happened on a thread other than the test's.
        EXPECT_NE(e.thread, std::this_thread::get_id());
        got[e.device].push_back(e.bytes);
    }
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
}

TEST_F(InputSet, WithoutAShortMessageHandlerShortMessagesAreDroppedAndSysExStillArrives) {
    TMidiInput& in = MidiInput();
    // Only the SysEx handler is set here.
    in.OnSysExData = [this](int32_t d, TMemoryStream& s) { rec.SysEx(d, s); };
    in.Open(0);
    ASSERT_TRUE(fake->Deliver(0, {0x90, 0x7F, 0x45}));
    ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x7E, 0xF7}));
    // Deliveries to one device keep their order, so once the SysEx has been recorded the earlier
    // short message has already been processed and dropped.
    ASSERT_TRUE(rec.WaitFor(1));
    const auto events = rec.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, (Bytes{0xF0, 0x7E, 0xF7}));
}

TEST_F(InputSet, SysExArrivesInPiecesOfAtMostOneBufferThatJoinToTheMessage) {
    const struct {
        const char* name;
        size_t size;
        std::vector<size_t> delivered; // sizes of the driver's pieces
        std::vector<size_t> handed;    // sizes of the handler's pieces
    } cases[] = {
        {"5000 bytes at once", 5000, {5000}, {2048, 2048, 904}},
        {"three small pieces", 7, {3, 2, 2}, {7}},
        {"pieces across a buffer", 2100, {2000, 100}, {2048, 52}},
        {"exactly one buffer", 2048, {2048}, {2048}},
    };
    // A complete SysEx on the same device, so its arrival shows that every earlier piece has been
    // handed over.
    const Bytes marker{0xF0, 0x7D, 0xF7}; // everything before it has been handed over
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder per case keeps the counts at zero; the handler is cleared at the end of
        // the case, so no later call reaches `local` after it is gone.
        Recorder local;
        TMidiInput& in = MidiInput();
        in.OnSysExData = [&](int32_t d, TMemoryStream& s) { local.SysEx(d, s); };
        in.Open(1);
        const Bytes message = sysEx(c.size);
        size_t at = 0;
        for (size_t n : c.delivered) {
            // The delivered pieces are consecutive slices of the one message.
            ASSERT_TRUE(fake->Deliver(1, Bytes(message.begin() + at, message.begin() + at + n)));
            at += n;
        }
        ASSERT_TRUE(fake->Deliver(1, marker));
        ASSERT_TRUE(local.WaitFor(c.handed.size() + 1));
        const auto events = local.Events();
        // Exactly the expected pieces plus the marker, with nothing extra.
        ASSERT_EQ(events.size(), c.handed.size() + 1);
        Bytes joined;
        for (size_t i = 0; i < c.handed.size(); ++i) {
            EXPECT_TRUE(events[i].sysEx);
            EXPECT_EQ(events[i].device, 1);
            EXPECT_EQ(events[i].bytes.size(), c.handed[i]) << i;
            joined.insert(joined.end(), events[i].bytes.begin(), events[i].bytes.end());
        }
        // Joined in arrival order, the pieces give back the message byte for byte.
        EXPECT_EQ(joined, message);
        EXPECT_EQ(events.back().bytes, marker);
        in.Close(1);
        in.OnSysExData = nullptr;
    }
}

TEST_F(InputSet, AnEmptyReturnedBufferIsNeitherHandedOverNorQueuedAgain) {
    const struct {
        const char* name;
        bool resetByClose; // else reset directly while the device stays open
    } cases[] = {{"reset by Close", true}, {"reset while open", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMidiInput& in = Recording();
        // Clears the call records so the counts below cover only this case.
        fake->ClearRecords();
        in.Open(0);
        if (c.resetByClose)
            in.Close(0);
        else
            ASSERT_EQ(midiInReset(static_cast<HMIDIIN>(in.GetHandle(0))), MMSYSERR_NOERROR);
        EXPECT_EQ(fake->CountOf(MmCall::InReset), 1);
        // One add and one prepare, both from the open: the empty buffer the reset returned was not
        // queued again.
        EXPECT_EQ(fake->CountOf(MmCall::InAddBuffer), 1);
        EXPECT_EQ(fake->CountOf(MmCall::InPrepareHeader), 1);
        EXPECT_EQ(rec.Count(), 0u);
        // In the Close case the device is already closed, and this second Close does nothing.
        in.Close(0);
        EXPECT_EQ(in.GetHandle(0), nullptr);
    }
}

TEST_F(InputSet, CloseWithAPartialSysExPendingHandsItOverAndSucceeds) {
    TMidiInput& in = Recording();
    in.Open(0);
    ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x01, 0x02}));
    // The delivery thread keeps order: once the clock byte has arrived, the partial SysEx
    // sits in the buffer (a real-time byte leaves it open).
    ASSERT_TRUE(fake->Deliver(0, {0xF8}));
    // The one event awaited is the clock byte.
    ASSERT_TRUE(rec.WaitFor(1));
    in.Close(0);
    EXPECT_EQ(in.GetHandle(0), nullptr);
    EXPECT_EQ(fake->OpenInputs(), 0);
    // The only add is the one from open; the buffer handed back at close is not queued again.
    EXPECT_EQ(fake->CountOf(MmCall::InAddBuffer), 1);
    const auto events = rec.Events();
    // The clock message comes first, then the partial SysEx, handed over without its F7.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1].sysEx);
    EXPECT_EQ(events[1].bytes, (Bytes{0xF0, 0x01, 0x02}));
}

TEST_F(InputSet, AThrowingHandlerIsReportedOnOneLineAndReceptionGoesOn) {
    const struct {
        const char* name;
        bool sysEx;
        // The line on stderr carries a std::exception's what() text; anything else gives "unknown
        // error".
        bool standard; // a std::exception, else something else entirely
        const char* line;
    } cases[] = {
        {"short, standard", false, true, "Velorin: MIDI input: handler failed\n"},
        {"short, other", false, false, "Velorin: MIDI input: unknown error\n"},
        {"SysEx, standard", true, true, "Velorin: MIDI input: handler failed\n"},
        {"SysEx, other", true, false, "Velorin: MIDI input: unknown error\n"},
    };
    const Bytes shortMessage{0x90, 0x3C, 0x64}, sysExMessage{0xF0, 0x42, 0xF7};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder local;
        bool thrown = false; // delivery thread only
        // Throws only on its first call, so the second delivery is recorded normally.
        auto failOnce = [&thrown, standard = c.standard] {
            if (thrown) return;
            thrown = true;
            if (standard) throw std::runtime_error("handler failed");
            throw 42;
        };
        TMidiInput& in = MidiInput();
        // The throwing handler fails before recording, so the first message is lost and the
        // recorded event is the second delivery.
        in.OnMidiData = [&, sysEx = c.sysEx](int32_t d, uint8_t s, uint8_t a, uint8_t b) {
            if (!sysEx) failOnce();
            local.Short(d, s, a, b);
        };
        in.OnSysExData = [&, sysEx = c.sysEx](int32_t d, TMemoryStream& s) {
            if (sysEx) failOnce();
            local.SysEx(d, s);
        };
        in.Open(0);
        const Bytes& message = c.sysEx ? sysExMessage : shortMessage;
        // The captured stderr is taken before any assertion, because a failing ASSERT returns at
        // once and would leave the capture running.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(fake->Deliver(0, message));
        ASSERT_TRUE(fake->Deliver(0, message));
        const bool arrived = local.WaitFor(1);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(arrived);
        EXPECT_EQ(err, c.line);
        // Reception went on after the throw: the recorded event is the second, identical message.
        EXPECT_EQ(local.Events()[0].bytes, message);
        in.Close(0);
        EXPECT_EQ(in.GetHandle(0), nullptr);
    }
}

TEST_F(InputSet, AFailingRequeueOnTheDeliveryThreadIsReportedAndCloseStillWorks) {
    const MmCall failing[] = {MmCall::InPrepareHeader, MmCall::InAddBuffer};
    for (MmCall call : failing) {
        SCOPED_TRACE(mm::MmCallName(call));
        Recorder local;
        TMidiInput& in = MidiInput();
        in.OnMidiData = [&](int32_t d, uint8_t s, uint8_t a, uint8_t b) {
            local.Short(d, s, a, b);
        };
        in.OnSysExData = [&](int32_t d, TMemoryStream& s) { local.SysEx(d, s); };
        in.Open(0);
        // The failure is armed after Open, so the open succeeds and the failure hits the requeue
        // after the SysEx buffer comes back.
        fake->Fail(call, MMSYSERR_NOMEM);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x01, 0xF7}));
        // Handed over after the failed requeue, on the same thread.
        ASSERT_TRUE(fake->Deliver(0, {0x80, 0x3C, 0x00}));
        const bool arrived = local.WaitFor(2);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(arrived);
        // The reported line is the driver error's text behind the same prefix a handler failure
        // uses.
        EXPECT_EQ(err, "Velorin: MIDI input: " + ErrorText(MMSYSERR_NOMEM) + "\n");
        EXPECT_EQ(local.Events()[0].bytes, (Bytes{0xF0, 0x01, 0xF7}));
        in.Close(0);
        EXPECT_EQ(in.GetHandle(0), nullptr);
        EXPECT_EQ(fake->OpenInputs(), 0);
    }
}

TEST_F(InputSet, AFailingStepOfOpenRaisesItsTextAndLeavesTheDeviceOpenForClose) {
    // Each of these steps comes after the driver's open has succeeded.
    const MmCall failing[] = {MmCall::InPrepareHeader, MmCall::InAddBuffer, MmCall::InStart};
    TMidiInput& in = MidiInput();
    for (MmCall call : failing) {
        SCOPED_TRACE(mm::MmCallName(call));
        fake->Fail(call, MIDIERR_NOTREADY);
        // Open raises the error's text and keeps its code in MidiResult, while the handle stays
        // set, so Close must still release the device.
        EXPECT_EQ(MessageOf([&] { in.Open(1); }), ErrorText(MIDIERR_NOTREADY));
        EXPECT_EQ(in.MidiResult(), MIDIERR_NOTREADY);
        EXPECT_NE(in.GetHandle(1), nullptr);
        EXPECT_EQ(fake->OpenInputs(), 1);
        in.Close(1);
        EXPECT_EQ(in.GetHandle(1), nullptr);
        EXPECT_EQ(fake->OpenInputs(), 0);
    }
}

TEST_F(InputSet, AFailingOpenLeavesTheSlotNull) {
    TMidiInput& in = MidiInput();
    // The open itself fails, so no handle is kept and no buffer is prepared.
    fake->Fail(MmCall::InOpen, MMSYSERR_ALLOCATED);
    EXPECT_EQ(MessageOf([&] { in.Open(0); }), ErrorText(MMSYSERR_ALLOCATED));
    EXPECT_EQ(in.GetHandle(0), nullptr);
    EXPECT_EQ(fake->OpenInputs(), 0);
    EXPECT_EQ(fake->CountOf(MmCall::InPrepareHeader), 0);
}

TEST_F(InputSet, OpenAndCloseDoNothingWhenTheDeviceIsAlreadyInThatState) {
    TMidiInput& in = MidiInput();
    // Closing a device that is not open does nothing.
    in.Close(0);
    in.Open(0);
    void* handle = in.GetHandle(0);
    in.Open(0);
    EXPECT_EQ(in.GetHandle(0), handle);
    in.Close(0);
    in.Close(0);
    EXPECT_EQ(fake->CountOf(MmCall::InOpen), 1);
    EXPECT_EQ(fake->CountOf(MmCall::InClose), 1);
    const std::vector<MmCall> closing{MmCall::InStop, MmCall::InReset, MmCall::InUnprepareHeader,
                                      MmCall::InClose};
    std::vector<MmCall> calls;
    for (const auto& c : fake->Calls())
        if (c.call != MmCall::InGetDevCaps) calls.push_back(c.call);
    ASSERT_EQ(calls.size(), 8u);
    // Close stops first, then resets to get the buffer back, unprepares it and only then closes
    // the handle.
    EXPECT_EQ(std::vector<MmCall>(calls.begin() + 4, calls.end()), closing);
}

TEST_F(InputSet, NoCallbackArrivesAfterClose) {
    TMidiInput& in = Recording();
    in.Open(0);
    ASSERT_TRUE(fake->Deliver(0, {0x90, 0x7F, 0x45}));
    ASSERT_TRUE(rec.WaitFor(1));
    in.Close(0);
    const size_t before = rec.Count();
    // Deliver reports false for a closed device, and nothing reaches the recorder.
    EXPECT_FALSE(fake->Deliver(0, {0x90, 0x7F, 0x45}));
    EXPECT_FALSE(fake->Deliver(0, {0xF0, 0x01, 0xF7}));
    EXPECT_EQ(rec.Count(), before);
}

TEST_F(InputSet, ReleasingTheSetClosesItsOpenDevices) {
    MidiInput().Open(0);
    MidiInput().Open(1);
    ReleaseDeviceSets();
    EXPECT_EQ(fake->OpenInputs(), 0);
    // Both open devices were closed, once each.
    EXPECT_EQ(fake->CountOf(MmCall::InClose), 2);
}

TEST_F(InputSet, AnUnfinishedSysExIsHandedOverByItselfWhenAStatusByteEndsIt) {
    const struct {
        const char* name;
        std::vector<Bytes> delivered; // the driver's pieces, in order
        std::vector<std::string> handed;
    } cases[] = {
        {"a status byte ends it",
         {{0xF0, 0x01, 0x02}, {0x90, 0x40, 0x40}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
         {"SysEx F0 01 02", "Short 90 40 40", "SysEx F0 7E 7F 06 01 F7"}},
        {"a new SysEx ends it",
         {{0xF0, 0x01, 0x02}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
         {"SysEx F0 01 02", "SysEx F0 7E 7F 06 01 F7"}},
        {"real-time bytes pass and leave it open",
         {{0xF0, 0x01}, {0xF8}, {0xFE}, {0x02, 0xF7}},
         {"Short F8 00 00", "Short FE 00 00", "SysEx F0 01 02 F7"}},
        {"a real-time byte inside one piece",
         {{0xF0, 0x01, 0xF8, 0x02, 0xF7}},
         {"Short F8 00 00", "SysEx F0 01 02 F7"}},
        {"a status byte inside one piece",
         {{0xF0, 0x01, 0x02, 0x90, 0x40, 0x40}},
         {"SysEx F0 01 02", "Short 90 40 40"}},
        {"a message after the F7 in one piece",
         {{0xF0, 0x01, 0xF7, 0xC0, 0x05}},
         {"SysEx F0 01 F7", "Short C0 05 00"}},
    };
    // A control change on the same device, so its arrival shows that everything before it has been
    // handed over.
    const Bytes marker{0xB0, 0x7B, 0x00}; // everything before it has been handed over
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder local;
        TMidiInput& in = RecordingInto(local);
        in.Open(0);
        for (const Bytes& piece : c.delivered)
            ASSERT_TRUE(fake->Deliver(0, piece));
        ASSERT_TRUE(fake->Deliver(0, marker));
        ASSERT_TRUE(local.WaitFor(c.handed.size() + 1));
        std::vector<std::string> expected = c.handed;
        expected.push_back(Recorder::describe(false, marker));
        EXPECT_EQ(local.Texts(), expected);
        in.Close(0);
        // The close handed back nothing more, and the splitting produced no error lines.
        EXPECT_EQ(local.Count(), expected.size()) << "the close handed back nothing more";
        EXPECT_EQ(local.Errors(), std::vector<std::string>{});
    }
}

TEST_F(InputSet, WithNoBufferQueuedSysExIsDroppedCountedAndReportedOnceWhileShortMessagesGoOn) {
    TMidiInput& in = Recording();
    in.Open(0);
    fake->Fail(MmCall::InAddBuffer, MMSYSERR_NOMEM); // the buffer's way back after the first
    ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x01, 0xF7}));
    // Dropped: no buffer is queued after the first came back.
    ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x02, 0x02, 0xF7}));
    ASSERT_TRUE(fake->Deliver(0, {0x90, 0x3C, 0x40}));
    const Bytes large = sysEx(3000);
    // The 3000-byte SysEx is dropped in both pieces, so 4 + 3000 = 3004 bytes are counted.
    ASSERT_TRUE(fake->Deliver(0, Bytes(large.begin(), large.begin() + 1000)));
    ASSERT_TRUE(fake->Deliver(0, Bytes(large.begin() + 1000, large.end())));
    ASSERT_TRUE(fake->Deliver(0, {0x80, 0x3C, 0x00}));
    // Short messages behind the dropped SysEx are still handed over.
    ASSERT_TRUE(rec.WaitFor(3)) << "short messages behind a SysEx with no buffer were withheld";
    EXPECT_EQ(rec.Texts(),
              (std::vector<std::string>{"SysEx F0 01 F7", "Short 90 3C 40", "Short 80 3C 00"}));
    // The failed requeue is reported once, and the drop once, although two SysEx messages were
    // dropped.
    EXPECT_EQ(rec.Errors(), (std::vector<std::string>{
                                ErrorText(MMSYSERR_NOMEM),
                                "Keys In: no SysEx buffer is queued, so SysEx input is dropped"}));
    EXPECT_EQ(in.Drops(0).SysExBytes, 4u + 3000u);
    // Dropped SysEx bytes are counted apart from dropped messages.
    EXPECT_EQ(in.Drops(0).Messages, 0u);
    in.Close(0);
    EXPECT_EQ(fake->OpenInputs(), 0);
    // Opening again starts with a buffer queued and nothing counted.
    in.Open(0);
    // Reopening resets the drop count, and a buffer is queued again.
    EXPECT_EQ(in.Drops(0).SysExBytes, 0u);
    ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x03, 0xF7}));
    ASSERT_TRUE(rec.WaitFor(4));
    EXPECT_EQ(rec.Texts().back(), "SysEx F0 03 F7");
}

TEST_F(InputSet, WhenTheHandlersFallBehindTheQueueIsBoundedAndWhatFindsItFullIsCounted) {
    // Each message carries its number, so what arrives shows which ones were dropped.
    const struct {
        const char* name;
        size_t count;
        std::function<Bytes(size_t)> message;
    } cases[] = {
        {"short messages", 50000,
         [](size_t i) {
             // The number sits in the low 7-bit groups, e.g. 300 gives B0 02 2C; 50000 >> 14 is 3,
             // so the status stays between B0 and B3.
             return Bytes{static_cast<uint8_t>(0xB0 | (i >> 14)),
                          static_cast<uint8_t>((i >> 7) & 0x7F), static_cast<uint8_t>(i & 0x7F)};
         }},
        {"SysEx of 1000 bytes", 3000,
         [](size_t i) {
             Bytes bytes = sysEx(1000);
             // Numbers up to 2999 fit as two data bytes: 2999 >> 7 is 23.
             bytes[1] = static_cast<uint8_t>(i >> 7);
             bytes[2] = static_cast<uint8_t>(i & 0x7F);
             return bytes;
         }},
    };
    // The first message, whose handler call holds the delivery thread.
    const Bytes blocker{0x90, 0x00, 0x00};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder local;
        TMidiInput& in = RecordingInto(local);
        // On every way out, the delivery thread is let go first, then the device closed, while
        // what the handlers use still exists.
        struct Closing {
            TMidiInput& in;
            ~Closing() { in.Close(0); }
        } closing{in};
        std::promise<void> entered, release;
        struct Releasing {
            std::promise<void>& release;
            ~Releasing() { release.set_value(); }
        };
        // Optional, so the release is set once: either by the reset after the flood or by the
        // destructor on an early return.
        std::optional<Releasing> releasing;
        std::shared_future<void> released = release.get_future().share();
        bool first = true; // delivery thread only
        in.OnMidiData = [&](int32_t d, uint8_t s, uint8_t a, uint8_t b) {
            if (first) { // holds the delivery thread until every message has been handed over
                first = false;
                entered.set_value();
                released.wait();
            }
            local.Short(d, s, a, b);
        };
        in.Open(0);
        releasing.emplace(release);
        // Waits until the handler is holding the delivery thread, so the whole flood meets the
        // queue while nothing drains it.
        ASSERT_TRUE(fake->Deliver(0, blocker));
        ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
        std::vector<Bytes> flood;
        for (size_t i = 0; i < c.count; ++i)
            flood.push_back(c.message(i));
        const bool handed = fake->DeliverAll(0, flood); // returns: the driver's thread never waits
        // Lets the blocked handler go, after which the queued messages drain.
        releasing.reset();
        ASSERT_TRUE(handed);
        const bool settled = local.WaitUntil(
            [&](size_t handed) { return handed - 1 + in.Drops(0).Messages == c.count; });
        ASSERT_TRUE(settled) << local.Count() << " handed, " << in.Drops(0).Messages << " dropped";
        const auto events = local.Events();
        const size_t kept = events.size() - 1;
        EXPECT_GT(in.Drops(0).Messages, 0u);
        EXPECT_GT(kept, 0u);
        // The oldest were kept, in order; the newest found the queue full.
        for (size_t i = 0; i < kept; ++i) {
            // events[0] is the blocker, so flood message i is event i + 1.
            ASSERT_EQ(events[i + 1].bytes, flood[i]) << i;
        }
        // The overflow is reported once per device, however many messages were dropped.
        EXPECT_EQ(local.Errors(),
                  std::vector<std::string>{
                      "Keys In: input arrives faster than it is handled, so some is dropped"});
        // SysEx that finds the queue full counts as dropped messages, not as dropped SysEx bytes.
        EXPECT_EQ(in.Drops(0).SysExBytes, 0u);
        // What the queue had no room for is the host's loss, each message of it once.
        uint64_t lost = 0;
        for (const TMidiHostEvent& e : in.HostEvents(0)) {
            EXPECT_EQ(e.Kind, TMidiHostEventKind::Lost);
            lost += e.Count;
        }
        // The Lost events' counts add up to exactly the messages not kept.
        EXPECT_EQ(lost, c.count - kept);
    }
}

TEST_F(InputSet, ReleasingTheSetHandsTheClosingBuffersToItAndLeavesNoSetBehind) {
    // Only sets the handlers; the same set is used below.
    Recording();
    MidiInput().Open(0);
    MidiInput().Open(1);
    ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x01, 0x02}));
    // The clock byte is the one event awaited, and its arrival shows the partial SysEx is already
    // in the buffer.
    ASSERT_TRUE(fake->Deliver(0, {0xF8})); // once it has arrived, the SysEx sits in the buffer
    ASSERT_TRUE(rec.WaitFor(1));
    ReleaseDeviceSets();
    EXPECT_FALSE(HasMidiInput()) << "a callback during the release created a new set";
    // Two queries are from the first enumeration only, so the release did not list the devices
    // again.
    EXPECT_EQ(fake->CountOf(MmCall::InGetDevCaps), 2) << "the devices were enumerated again";
    EXPECT_EQ(fake->OpenInputs(), 0);
    // The release closes both devices and hands the partial SysEx to the handler.
    EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"Short F8 00 00", "SysEx F0 01 02"}));
}

TEST_F(InputSet, ACallbackWhenNoSetExistsCreatesNone) {
    // Each message type reaches the callback with a null handle while no set exists.
    for (UINT message : {MIM_DATA, MIM_LONGDATA, MIM_ERROR, MIM_LONGERROR, MIM_OPEN}) {
        SCOPED_TRACE(message);
        MidiInCallback(nullptr, message, 0, 0x00457F90, 0);
        EXPECT_FALSE(HasMidiInput());
    }
    // No device list was built, so no set was created behind the scenes.
    EXPECT_EQ(fake->CountOf(MmCall::InGetDevCaps), 0);
}

TEST_F(InputSet, ASetWithADeviceThatWouldNotCloseIsLetGoOfButKeptForThatDevice) {
    // Held by raw pointer: after the release the set still exists for the device that would not
    // close, and the test deletes it at the end.
    TMidiInput* set = &Recording();
    set->Open(0);
    // Close fails at its first step, so the device stays started and its buffer queued.
    fake->Fail(MmCall::InStop, MMSYSERR_NOMEM); // the device stays started, its buffer queued
    ReleaseDeviceSets();
    EXPECT_FALSE(HasMidiInput());
    EXPECT_EQ(rec.Errors(),
              (std::vector<std::string>{ErrorText(MMSYSERR_NOMEM),
                                        "a device would not close; its set is kept for it"}));
    // The device still calls back; the callback finds no set and the buffer is still there.
    ASSERT_TRUE(fake->Deliver(0, {0x90, 0x3C, 0x40}));
    ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x01, 0xF7}));
    // Closing through the kept set now closes the device; no delivered message reached the
    // handlers, because the callback found no set.
    set->Close(0);
    EXPECT_EQ(fake->OpenInputs(), 0);
    EXPECT_EQ(rec.Count(), 0u);
    EXPECT_FALSE(HasMidiInput());
    delete set;
}

namespace {
using Clock = std::chrono::steady_clock;

// One piece the driver hands over, with its stamp as an offset from the test's base time.
struct StampedPiece {
    Bytes bytes;
    int stampMs;
};
} // namespace

TEST_F(InputSet, EachMessageReachesItsHandlerWithTheDriversStampOfItsFirstByte) {
    // Longer than one 2048-byte buffer, so its two pieces cross a buffer's end.
    const Bytes longSysEx = sysEx(2100);
    const struct {
        const char* name;
        std::vector<StampedPiece> delivered;
        std::vector<size_t> handed; // sizes of the handler's pieces (3 for a short message)
        std::vector<int> stampsMs;  // MessageTime in each handler call
    } cases[] = {
        {"short messages, stamps in any order",
         {{{0x90, 0x3C, 0x40}, 250}, {{0x80, 0x3C, 0x40}, 40}, {{0xF8}, 41}},
         {3, 3, 3},
         {250, 40, 41}},
        {"a SysEx in three pieces", {{{0xF0, 0x01}, 7}, {{0x02, 0x03}, 9}, {{0xF7}, 12}}, {5}, {7}},
        {"a SysEx of one piece over two buffers, then another",
         {{sysEx(2048 + 100), 20}, {{0xF0, 0x05, 0xF7}, 30}},
         {2048, 100, 3},
         {20, 20, 30}},
        // The first buffer ends with bytes of the second piece and starts with the first's;
        // the second buffer holds only the second piece's.
        {"a SysEx whose pieces cross a buffer's end",
         {{Bytes(longSysEx.begin(), longSysEx.begin() + 2000), 100},
          {Bytes(longSysEx.begin() + 2000, longSysEx.end()), 105}},
         {2048, 52},
         {100, 105}},
    };
    // Far from the moment of delivery, so a stamp taken then could not pass for these.
    const Clock::time_point base = Clock::now() - std::chrono::hours(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        std::vector<std::pair<size_t, Clock::time_point>> got; // size, MessageTime
        std::condition_variable changed;
        TMidiInput& in = MidiInput();
        // MessageTime is read inside the handler on the delivery thread; `lock` guards `got`
        // against the test thread.
        auto note = [&](size_t size, int32_t device) {
            const Clock::time_point at = in.MessageTime(device);
            std::lock_guard held(lock);
            got.emplace_back(size, at);
            changed.notify_all();
        };
        in.OnMidiData = [&](int32_t d, uint8_t, uint8_t, uint8_t) { note(3, d); };
        // A handler's piece size is the stream's whole size.
        in.OnSysExData = [&](int32_t d, TMemoryStream& s) { note(size_t(s.Size()), d); };
        in.Open(1);
        for (const StampedPiece& piece : c.delivered)
            ASSERT_TRUE(
                fake->Deliver(1, piece.bytes, base + std::chrono::milliseconds(piece.stampMs)));
        {
            std::unique_lock held(lock);
            ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(10),
                                         [&] { return got.size() >= c.handed.size(); }));
        }
        // Once closed, no more callbacks come, so `got` is read below without the lock.
        in.Close(1);
        std::vector<size_t> sizes;
        std::vector<Clock::time_point> stamps, expected;
        for (const auto& [size, at] : got) {
            sizes.push_back(size);
            stamps.push_back(at);
        }
        for (int ms : c.stampsMs)
            expected.push_back(base + std::chrono::milliseconds(ms));
        EXPECT_EQ(sizes, c.handed);
        EXPECT_EQ(stamps, expected);
        // Cleared because the handlers capture this iteration's locals.
        in.OnMidiData = nullptr;
        in.OnSysExData = nullptr;
    }
}

TEST_F(InputSet, MessageTimeIsTheClocksEpochWhileClosedAndTheArrivalForADriverWithoutStamps) {
    TMidiInput& in = MidiInput();
    // While closed, MessageTime returns the clock's default time point.
    EXPECT_EQ(in.MessageTime(0), Clock::time_point{});
    std::promise<Clock::time_point> stamp;
    in.OnMidiData = [&](int32_t d, uint8_t, uint8_t, uint8_t) {
        stamp.set_value(in.MessageTime(d));
    };
    in.Open(0);
    const Clock::time_point before = Clock::now();
    // The driver gives no stamp for this message.
    ASSERT_TRUE(fake->Deliver(0, {0x90, 0x3C, 0x40}, FakeDriver::kNoStamp));
    const Clock::time_point after = Clock::now();
    std::future<Clock::time_point> handed = stamp.get_future();
    ASSERT_EQ(handed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Stamped by the layer as it took the message in, on the steady clock.
    const Clock::time_point at = handed.get();
    // The stamp falls between just before and just after the delivery.
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
    in.Close(0);
    // After close it returns the default time point again.
    EXPECT_EQ(in.MessageTime(0), Clock::time_point{});
}

TEST_F(InputSet, ADriversFailureComesAfterWhatArrivedBeforeItIsKeptAndReportedWithItsText) {
    TMidiInput& in = Recording();
    in.Open(1);
    EXPECT_EQ(in.Failure(1), std::nullopt);
    ASSERT_TRUE(fake->Deliver(1, {0x90, 0x40, 0x40}));
    // Without an error code the fake's default failure is used.
    ASSERT_TRUE(fake->FailInput(1));
    ASSERT_TRUE(fake->FailInput(1, MIDIERR_SERVERGONE));
    // Errors come after the short message delivered before them.
    ASSERT_TRUE(rec.WaitForErrors(2));
    EXPECT_EQ(rec.Texts(), (std::vector<std::string>{"Short 90 40 40"}));
    const std::vector<std::string> errors = rec.Errors();
    // Each reported line starts with the device's name, followed by the driver error's text.
    EXPECT_EQ(errors[0].rfind("Pads In: The JACK server is not responding;", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("Pads In: The JACK server has shut down", 0), 0u) << errors[1];
    // The first failure is the one kept; the other device has none.
    ASSERT_TRUE(in.Failure(1).has_value());
    EXPECT_EQ(in.Failure(1)->rfind("The JACK server is not responding;", 0), 0u);
    EXPECT_EQ(in.Failure(0), std::nullopt);
    // Index 2 is outside the two inputs and raises the set's error.
    EXPECT_THROW(in.Failure(2), Exception);
    // Reception goes on until the device is closed, and a new open starts without a failure.
    ASSERT_TRUE(fake->Deliver(1, {0x80, 0x40, 0x00}));
    // A message after the failures is still handed over.
    ASSERT_TRUE(rec.WaitFor(2));
    in.Close(1);
    in.Open(1);
    // A new open starts with no failure recorded.
    EXPECT_EQ(in.Failure(1), std::nullopt);
}

// Every multimedia call of every device-layer operation failing once, with a code that has a
// text and with one that has none: what is raised, which calls were made, what the handle
// slot holds, what reached the driver, and that the set works again afterwards.
#include "FakeDriver.h"
#include "Outcome.h"

#include "base/Exception.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>

using mm::MmCall;
using Bytes = std::vector<uint8_t>;

namespace {
constexpr MMRESULT kWithText = MMSYSERR_NOMEM;
constexpr MMRESULT kWithoutText = 999;

const Bytes kNote{0x90, 0x3C, 0x64};
const Bytes kSysEx{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// What an operation that fails with this code raises.
std::string raisedBy(MMRESULT code) {
    return code == MMSYSERR_NOERROR ? kNothingRaised : ErrorText(code);
}

enum class Op {
    OutEnumerate,
    OutOpen,
    OutClose,
    OutSendToClosed,
    OutSendToOpen,
    OutSysEx,
    InEnumerate,
    InOpen,
    InClose,
};

const char* opName(Op op) {
    switch (op) {
    case Op::OutEnumerate:
        return "output enumeration";
    case Op::OutOpen:
        return "TMidiOutput::Open";
    case Op::OutClose:
        return "TMidiOutput::Close";
    case Op::OutSendToClosed:
        return "TMidiOutput::Send to a closed device";
    case Op::OutSendToOpen:
        return "TMidiOutput::Send to an open device";
    case Op::OutSysEx:
        return "TMidiOutput::SendSysEx";
    case Op::InEnumerate:
        return "input enumeration";
    case Op::InOpen:
        return "TMidiInput::Open";
    case Op::InClose:
        return "TMidiInput::Close";
    }
    return "?";
}

bool isInput(Op op) {
    return op == Op::InEnumerate || op == Op::InOpen || op == Op::InClose;
}
bool isEnumeration(Op op) {
    return op == Op::OutEnumerate || op == Op::InEnumerate;
}
// The operations that start from device 0 open; the others start from it closed.
bool startsOpen(Op op) {
    return op == Op::OutClose || op == Op::OutSendToOpen || op == Op::OutSysEx || op == Op::InClose;
}

// What is left after the failed operation.
enum class Slot {
    Null,   // device 0's slot holds no handle
    Same,   // the handle it held before
    New,    // a handle the operation opened
    NoSet,  // enumeration: the accessor kept no set
    Listed, // enumeration: the set is kept, device 0 listed with an empty name
};

struct Outcome {
    MMRESULT raises; // the code whose text is raised; 0 when nothing is
    Slot slot;
    std::vector<MmCall> calls; // the calls the operation made, in order
    size_t sent;               // messages that reached the driver
};

struct Fault {
    Op op;
    std::optional<MmCall> failing; // empty: the driver's own send answers the code
    Outcome withText, withoutText;
};

using C = MmCall;
const std::optional<MmCall> kDriverSend;

const Fault kFaults[] = {
    {Op::OutEnumerate,
     C::OutGetDevCaps,
     {kWithText, Slot::NoSet, {C::OutGetDevCaps}, 0},
     {0, Slot::Listed, {C::OutGetDevCaps, C::OutGetDevCaps}, 0}},
    {Op::OutOpen,
     C::OutOpen,
     {kWithText, Slot::Null, {C::OutOpen}, 0},
     {0, Slot::Null, {C::OutOpen}, 0}},
    {Op::OutClose,
     C::OutClose,
     {kWithText, Slot::Same, {C::OutClose}, 0},
     {0, Slot::Same, {C::OutClose}, 0}},
    // The failed open leaves no handle, and the send on it names the invalid handle.
    {Op::OutSendToClosed,
     C::OutOpen,
     {kWithText, Slot::Null, {C::OutOpen}, 0},
     {MMSYSERR_INVALHANDLE, Slot::Null, {C::OutOpen}, 0}},
    {Op::OutSendToClosed,
     C::OutShortMsg,
     {kWithText, Slot::New, {C::OutOpen, C::OutShortMsg}, 0},
     {0, Slot::New, {C::OutOpen, C::OutShortMsg}, 0}},
    {Op::OutSendToClosed,
     kDriverSend,
     {kWithText, Slot::New, {C::OutOpen, C::OutShortMsg}, 0},
     {0, Slot::New, {C::OutOpen, C::OutShortMsg}, 0}},
    {Op::OutSendToOpen,
     C::OutShortMsg,
     {kWithText, Slot::Same, {C::OutShortMsg}, 0},
     {0, Slot::Same, {C::OutShortMsg}, 0}},
    {Op::OutSendToOpen,
     kDriverSend,
     {kWithText, Slot::Same, {C::OutShortMsg}, 0},
     {0, Slot::Same, {C::OutShortMsg}, 0}},
    // Without a text the steps go on: the long message then refuses the unprepared header.
    {Op::OutSysEx,
     C::OutPrepareHeader,
     {kWithText, Slot::Same, {C::OutPrepareHeader}, 0},
     {MIDIERR_UNPREPARED, Slot::Same, {C::OutPrepareHeader, C::OutLongMsg}, 0}},
    {Op::OutSysEx,
     C::OutLongMsg,
     {kWithText, Slot::Same, {C::OutPrepareHeader, C::OutLongMsg}, 0},
     {0, Slot::Same, {C::OutPrepareHeader, C::OutLongMsg, C::OutUnprepareHeader}, 0}},
    {Op::OutSysEx,
     kDriverSend,
     {kWithText, Slot::Same, {C::OutPrepareHeader, C::OutLongMsg}, 0},
     {0, Slot::Same, {C::OutPrepareHeader, C::OutLongMsg, C::OutUnprepareHeader}, 0}},
    {Op::OutSysEx,
     C::OutUnprepareHeader,
     {kWithText, Slot::Same, {C::OutPrepareHeader, C::OutLongMsg, C::OutUnprepareHeader}, 1},
     {0, Slot::Same, {C::OutPrepareHeader, C::OutLongMsg, C::OutUnprepareHeader}, 1}},

    {Op::InEnumerate,
     C::InGetDevCaps,
     {kWithText, Slot::NoSet, {C::InGetDevCaps}, 0},
     {0, Slot::Listed, {C::InGetDevCaps, C::InGetDevCaps}, 0}},
    // Without a text the open leaves no handle, and the prepare on it names the invalid handle.
    {Op::InOpen,
     C::InOpen,
     {kWithText, Slot::Null, {C::InOpen}, 0},
     {MMSYSERR_INVALHANDLE, Slot::Null, {C::InOpen}, 0}},
    {Op::InOpen,
     C::InPrepareHeader,
     {kWithText, Slot::New, {C::InOpen, C::InPrepareHeader}, 0},
     {MIDIERR_UNPREPARED, Slot::New, {C::InOpen, C::InPrepareHeader, C::InAddBuffer}, 0}},
    {Op::InOpen,
     C::InAddBuffer,
     {kWithText, Slot::New, {C::InOpen, C::InPrepareHeader, C::InAddBuffer}, 0},
     {0, Slot::New, {C::InOpen, C::InPrepareHeader, C::InAddBuffer, C::InStart}, 0}},
    {Op::InOpen,
     C::InStart,
     {kWithText, Slot::New, {C::InOpen, C::InPrepareHeader, C::InAddBuffer, C::InStart}, 0},
     {0, Slot::New, {C::InOpen, C::InPrepareHeader, C::InAddBuffer, C::InStart}, 0}},
    {Op::InClose,
     C::InStop,
     {kWithText, Slot::Same, {C::InStop}, 0},
     {0, Slot::Null, {C::InStop, C::InReset, C::InUnprepareHeader, C::InClose}, 0}},
    // Without a text the buffer is never handed back, so the unprepare finds it in use.
    {Op::InClose,
     C::InReset,
     {kWithText, Slot::Same, {C::InStop, C::InReset}, 0},
     {MIDIERR_STILLPLAYING, Slot::Same, {C::InStop, C::InReset, C::InUnprepareHeader}, 0}},
    {Op::InClose,
     C::InUnprepareHeader,
     {kWithText, Slot::Same, {C::InStop, C::InReset, C::InUnprepareHeader}, 0},
     {0, Slot::Null, {C::InStop, C::InReset, C::InUnprepareHeader, C::InClose}, 0}},
    {Op::InClose,
     C::InClose,
     {kWithText, Slot::Same, {C::InStop, C::InReset, C::InUnprepareHeader, C::InClose}, 0},
     {0, Slot::Same, {C::InStop, C::InReset, C::InUnprepareHeader, C::InClose}, 0}},
};

// What the input handlers received. They run on the delivery thread, so the wait is bounded
// and only says whether the messages came.
class Received {
public:
    void Add(Bytes bytes) {
        std::lock_guard guard(FLock);
        FMessages.push_back(std::move(bytes));
        FWake.notify_all();
    }
    std::vector<Bytes> WaitFor(size_t count) {
        std::unique_lock held(FLock);
        FWake.wait_for(held, std::chrono::seconds(5), [&] { return FMessages.size() >= count; });
        return FMessages;
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<Bytes> FMessages;
};

TMidiDevices& setOf(Op op) {
    if (isInput(op)) return MidiInput();
    return MidiOutput();
}

bool hasSet(Op op) {
    return isInput(op) ? HasMidiInput() : HasMidiOutput();
}

void run(Op op) {
    switch (op) {
    case Op::OutEnumerate:
        MidiOutput();
        break;
    case Op::OutOpen:
        MidiOutput().Open(0);
        break;
    case Op::OutClose:
        MidiOutput().Close(0);
        break;
    case Op::OutSendToClosed:
    case Op::OutSendToOpen:
        MidiOutput().Send(0, kNote[0], kNote[1], kNote[2]);
        break;
    case Op::OutSysEx: {
        TMemoryStream stream;
        stream.Write(kSysEx.data(), kSysEx.size());
        MidiOutput().SendSysEx(0, stream);
        break;
    }
    case Op::InEnumerate:
        MidiInput();
        break;
    case Op::InOpen:
        MidiInput().Open(0);
        break;
    case Op::InClose:
        MidiInput().Close(0);
        break;
    }
}

std::vector<MmCall> callsMade(const FakeDriver& fake) {
    std::vector<MmCall> calls;
    for (const FakeDriver::Call& c : fake.Calls())
        calls.push_back(c.call);
    return calls;
}

std::string describe(const std::vector<MmCall>& calls) {
    std::string text;
    for (MmCall c : calls)
        text += std::string(text.empty() ? "" : ", ") + mm::MmCallName(c);
    return "{" + text + "}";
}
} // namespace

TEST(FaultInjection, EveryFailingCallOfEveryOperationEndsAsTheResultCheckDecidesAndTheSetRecovers) {
    const std::vector<std::string> outputs{"Synth A", "Interface B"}, inputs{"Keys In", "Pads In"};
    int injected = 0;
    for (const Fault& f : kFaults) {
        for (const MMRESULT code : {kWithText, kWithoutText}) {
            const Outcome& want = code == kWithText ? f.withText : f.withoutText;
            SCOPED_TRACE(std::string(opName(f.op)) + ", failing " +
                         (f.failing ? mm::MmCallName(*f.failing) : "the driver's send") +
                         " with code " + std::to_string(code));
            auto fake = InstallFakeDriver(outputs, inputs);
            Received received;
            if (isInput(f.op) && !isEnumeration(f.op)) {
                MidiInput().OnMidiData = [&](int32_t, uint8_t s, uint8_t a, uint8_t b) {
                    received.Add({s, a, b});
                };
                MidiInput().OnSysExData = [&](int32_t, TMemoryStream& s) {
                    Bytes bytes(static_cast<size_t>(s.Size()));
                    s.Read(bytes.data(), bytes.size());
                    received.Add(std::move(bytes));
                };
            }
            if (startsOpen(f.op)) setOf(f.op).Open(0);
            void* before = isEnumeration(f.op) ? nullptr : setOf(f.op).GetHandle(0);
            fake->ClearRecords();

            if (f.failing)
                fake->Fail(*f.failing, code);
            else
                fake->FailSend(code);
            ++injected;
            EXPECT_EQ(MessageOf([&] { run(f.op); }), raisedBy(want.raises));
            EXPECT_EQ(describe(callsMade(*fake)), describe(want.calls));
            EXPECT_EQ(fake->SentMessages().size(), want.sent);
            switch (want.slot) {
            case Slot::Null:
                EXPECT_EQ(setOf(f.op).GetHandle(0), nullptr);
                break;
            case Slot::Same:
                EXPECT_EQ(setOf(f.op).GetHandle(0), before);
                break;
            case Slot::New:
                EXPECT_EQ(before, nullptr);
                EXPECT_NE(setOf(f.op).GetHandle(0), nullptr);
                break;
            case Slot::NoSet:
                EXPECT_FALSE(hasSet(f.op));
                break;
            case Slot::Listed:
                ASSERT_TRUE(hasSet(f.op));
                EXPECT_EQ(setOf(f.op).Devices(),
                          (std::vector<std::string>{"", (isInput(f.op) ? inputs : outputs)[1]}));
                break;
            }

            // The same operation again, from the state it started from, now succeeds.
            EXPECT_EQ(MessageOf([&] {
                          if (isEnumeration(f.op)) {
                              ReleaseDeviceSets();
                              return;
                          }
                          void* slot = setOf(f.op).GetHandle(0);
                          if (startsOpen(f.op) && slot == nullptr) setOf(f.op).Open(0);
                          if (!startsOpen(f.op) && slot != nullptr) setOf(f.op).Close(0);
                      }),
                      "(nothing raised)")
                << "restoring the starting state";
            fake->ClearRecords();
            EXPECT_EQ(MessageOf([&] { run(f.op); }), "(nothing raised)") << "the retry";
            switch (f.op) {
            case Op::OutEnumerate:
                EXPECT_EQ(MidiOutput().Devices(), outputs);
                break;
            case Op::InEnumerate:
                EXPECT_EQ(MidiInput().Devices(), inputs);
                break;
            case Op::OutOpen:
            case Op::InOpen:
                EXPECT_NE(setOf(f.op).GetHandle(0), nullptr);
                break;
            case Op::OutClose:
            case Op::InClose:
                EXPECT_EQ(setOf(f.op).GetHandle(0), nullptr);
                break;
            case Op::OutSendToClosed:
            case Op::OutSendToOpen:
                EXPECT_EQ(fake->SentBytes(), std::vector<Bytes>{kNote});
                break;
            case Op::OutSysEx:
                EXPECT_EQ(fake->SentBytes(), std::vector<Bytes>{kSysEx});
                break;
            }

            // The device works: output reaches the driver, input reaches the handlers.
            if (isInput(f.op) && !isEnumeration(f.op)) {
                EXPECT_EQ(MessageOf([] { MidiInput().Open(0); }), "(nothing raised)");
                EXPECT_TRUE(fake->Deliver(0, kNote));
                EXPECT_TRUE(fake->Deliver(0, kSysEx));
                EXPECT_EQ(received.WaitFor(2), (std::vector<Bytes>{kNote, kSysEx}));
            } else if (!isInput(f.op)) {
                fake->ClearRecords();
                EXPECT_EQ(MessageOf([] { MidiOutput().Send(0, 0xB0, 7, 100); }),
                          "(nothing raised)");
                EXPECT_EQ(fake->SentBytes(), (std::vector<Bytes>{{0xB0, 7, 100}}));
            }

            // Nothing the set has let go of is still open in the driver.
            ReleaseFakeDriver();
            EXPECT_EQ(fake->OpenOutputs(), 0);
            EXPECT_EQ(fake->OpenInputs(), 0);
        }
    }
    std::cout << "injected " << injected << " faults\n";
    testing::Test::RecordProperty("injected_faults", injected);
}

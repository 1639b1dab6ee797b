// The multimedia interface's own extensions over fake drivers: the system each device comes
// from, offering a port of the program's own on the first driver that can, and its handle.
#include "FakeDriver.h"

#include "mm/Extensions.h"
#include "mm/MMInternal.h"

#include <gtest/gtest.h>

#include <string>

using Bytes = std::vector<uint8_t>;

namespace {
// A fake driver that stands for one MIDI system: its name and rank as the real one has them.
std::shared_ptr<FakeDriver> System(const std::string& name, int rank,
                                   std::vector<std::string> outputs = {},
                                   std::vector<std::string> inputs = {}) {
    // The name and the rank are set on the fake before it is installed.
    auto fake = std::make_shared<FakeDriver>(std::move(outputs), std::move(inputs));
    fake->SetName(name);
    fake->SetVirtualRank(rank);
    return fake;
}

// Only releases the fakes after each test; each test installs the drivers it needs itself.
class OwnPorts : public testing::Test {
protected:
    void TearDown() override { ReleaseFakeDriver(); }
};
} // namespace

TEST_F(OwnPorts, EachDeviceTellsTheSystemOfItsDriverInLowerCase) {
    // Clears any driver left installed before the two are installed.
    ReleaseFakeDriver();
    // Devices are numbered in the order the drivers are listed, so ALSA's devices come before
    // JACK's even though JACK has the lower rank.
    mm::InstallDrivers(
        {System("ALSA", 1, {"Synth A"}, {"Keys"}), System("JACK", 0, {"a:in", "b:in"}, {"c:out"})});
    const struct {
        bool output;
        std::vector<std::string> systems;
    } cases[] = {{true, {"alsa", "jack", "jack"}}, {false, {"alsa", "jack"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output ? "outputs" : "inputs");
        // The output and input queries share one signature, so one loop checks both.
        auto get = c.output ? mm::OutputSystem : mm::InputSystem;
        const UINT count = c.output ? midiOutGetNumDevs() : midiInGetNumDevs();
        ASSERT_EQ(count, c.systems.size());
        for (UINT id = 0; id < count; ++id) {
            // Starts as "?" so a call that succeeds but writes nothing would fail the comparison.
            char system[mm::kMaxSystemNameLength] = "?";
            ASSERT_EQ(get(id, system, sizeof system), MMSYSERR_NOERROR);
            EXPECT_EQ(std::string(system), c.systems[id]) << id;
        }
        char system[mm::kMaxSystemNameLength];
        EXPECT_EQ(get(count, system, sizeof system), MMSYSERR_BADDEVICEID);
        EXPECT_EQ(get(0, nullptr, sizeof system), MMSYSERR_INVALPARAM);
        EXPECT_EQ(get(0, system, 0), MMSYSERR_INVALPARAM);
        char small[3];
        // A three-byte buffer takes two characters and the terminating zero, so the name is cut
        // short rather than the call failing.
        ASSERT_EQ(get(0, small, sizeof small), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(small), "al");
    }
}

// JACK has rank 0 and ALSA rank 1, so JACK is asked first. In these cases the next driver is asked
// only when JACK answers that there is no server or no driver. Any other error is returned as it
// is. When no driver can offer the port, the answer is MIDIERR_NOSYSTEM.
TEST_F(OwnPorts, APortIsOfferedByTheFirstDriverInRankOrderThatCanAndOnlyByIt) {
    // Two systems as the program has them: ALSA listed first but asked second.
    struct Case {
        const char* what;
        MMRESULT jackAnswer, alsaAnswer;
        MMRESULT result;
        const char* name;   // full name of the offered port
        const char* system; // who offered it
    };
    const Case cases[] = {
        {"both can", 0, 0, MMSYSERR_NOERROR, "JACK:sweep", "jack"},
        {"no JACK server", MIDIERR_NOSERVER, 0, MMSYSERR_NOERROR, "ALSA:sweep", "alsa"},
        {"no JACK driver", MMSYSERR_NOTSUPPORTED, 0, MMSYSERR_NOERROR, "ALSA:sweep", "alsa"},
        {"neither runs", MIDIERR_NOSERVER, MMSYSERR_NOTSUPPORTED, MIDIERR_NOSYSTEM, "", ""},
        // A refusal is the answer: the port is not offered elsewhere under another system.
        {"JACK refuses the name", MIDIERR_BADPORTNAME, 0, MIDIERR_BADPORTNAME, "", ""},
        {"JACK does not answer", MIDIERR_NOTRESPONDING, 0, MIDIERR_NOTRESPONDING, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto alsa = System("ALSA", 1, {"Synth A"});
        auto jack = System("JACK", 0, {"a:in"});
        jack->SetVirtualAnswer(c.jackAnswer);
        alsa->SetVirtualAnswer(c.alsaAnswer);
        // Each case installs fresh fakes, so the port counts checked below are this case's alone.
        mm::InstallDrivers({alsa, jack});

        HMIDIOUT handle = nullptr;
        mm::VirtualPort port{};
        EXPECT_EQ(mm::OpenVirtualOutput(&handle, "sweep", &port, sizeof port), c.result);
        EXPECT_EQ(std::string(port.name), c.name);
        EXPECT_EQ(std::string(port.system), c.system);
        // On success exactly one port exists across both drivers, and on failure none does.
        const size_t offered = jack->VirtualOutputs().size() + alsa->VirtualOutputs().size();
        EXPECT_EQ(offered, c.result == MMSYSERR_NOERROR ? 1u : 0u);
        EXPECT_EQ(handle != nullptr, c.result == MMSYSERR_NOERROR);
        if (handle != nullptr) {
            EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
        }
        // Closing the handle removes the offered port, and a failed offer leaves none behind.
        EXPECT_TRUE(jack->VirtualOutputs().empty());
        EXPECT_TRUE(alsa->VirtualOutputs().empty());
    }
    // With no driver installed, there is no system to offer the port.
    mm::InstallDrivers({});
    HMIDIOUT handle = nullptr;
    mm::VirtualPort port{};
    EXPECT_EQ(mm::OpenVirtualOutput(&handle, "sweep", &port, sizeof port), MIDIERR_NOSYSTEM);
}

// With one driver, its name and a colon come before the asked name. The connection count is the
// driver's own, and it is read through the handle.
TEST_F(OwnPorts, TheHandleOfAnOfferedPortSendsCountsAndClosesLikeAnyOther) {
    auto fake = InstallFakeDriver({"Out 1"});
    HMIDIOUT handle = nullptr;
    mm::VirtualPort port{};
    ASSERT_EQ(mm::OpenVirtualOutput(&handle, "sweep", &port, sizeof port), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(port.name), "fake:sweep");
    EXPECT_EQ(fake->VirtualOutputs(), std::vector<std::string>{"sweep"});

    // count starts at 7 so that the check sees it overwritten with 0.
    int32_t count = 7;
    ASSERT_EQ(mm::OutputConnections(handle, &count), MMSYSERR_NOERROR);
    EXPECT_EQ(count, 0);
    fake->SetConnections(2);
    ASSERT_EQ(mm::OutputConnections(handle, &count), MMSYSERR_NOERROR);
    EXPECT_EQ(count, 2);

    ASSERT_EQ(midiOutShortMsg(handle, 0x00643C90), MMSYSERR_NOERROR);
    std::vector<char> sysEx = {char(0xF0), 0x01, char(0xF7)};
    MIDIHDR header{};
    header.lpData = sysEx.data();
    header.dwBufferLength = 3;
    ASSERT_EQ(midiOutPrepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(handle, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutUnprepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
    const auto sent = fake->SentMessages();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& s : sent) {
        // Both the short message and the long message went to the port itself, not to a numbered
        // device.
        EXPECT_EQ(s.device, FakeDriver::kVirtual);
        EXPECT_EQ(s.port, "sweep");
    }
    EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0xF0, 0x01, 0xF7}));
    // Every call on it reached the driver under the id of no device of the enumeration.
    for (const auto& call : fake->Calls())
        EXPECT_EQ(call.deviceId, mm::kVirtualDeviceId) << mm::MmCallName(call.call);

    ASSERT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(fake->VirtualOutputs().empty());
    // After the close, the handle is refused like any unknown one.
    EXPECT_EQ(midiOutShortMsg(handle, 0x00643C90), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mm::OutputConnections(handle, &count), MMSYSERR_INVALHANDLE);
}

// Each bad argument is refused without the handle being written or the driver being asked: a null
// handle pointer, a null or empty name, a null port record, or a record size one byte short.
TEST_F(OwnPorts, BadArgumentsAreRefusedBeforeAnyDriverIsAsked) {
    auto fake = InstallFakeDriver();
    HMIDIOUT handle = nullptr;
    mm::VirtualPort port{};
    EXPECT_EQ(mm::OpenVirtualOutput(nullptr, "sweep", &port, sizeof port), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mm::OpenVirtualOutput(&handle, nullptr, &port, sizeof port), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mm::OpenVirtualOutput(&handle, "", &port, sizeof port), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mm::OpenVirtualOutput(&handle, "sweep", nullptr, sizeof port), MMSYSERR_INVALPARAM);
    EXPECT_EQ(mm::OpenVirtualOutput(&handle, "sweep", &port, sizeof port - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(fake->Calls().empty());
    int32_t count = 0;
    EXPECT_EQ(mm::OutputConnections(nullptr, &count), MMSYSERR_INVALHANDLE);
    ASSERT_EQ(mm::OpenVirtualOutput(&handle, "sweep", &port, sizeof port), MMSYSERR_NOERROR);
    // A valid handle with a null count pointer is a bad parameter, not a bad handle.
    EXPECT_EQ(mm::OutputConnections(handle, nullptr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

TEST_F(OwnPorts, APortWhoseFullNameWouldNotFitTheRecordIsNotOffered) {
    auto fake = InstallFakeDriver();
    HMIDIOUT handle = nullptr;
    mm::VirtualPort port{};
    // The port name length limit counts the terminating zero. So "fake:" (5 characters) plus this
    // name comes to the limit less one character, and it just fits.
    const std::string fits(mm::kMaxPortNameLength - 1 - std::string("fake:").size(), 'p');
    ASSERT_EQ(mm::OpenVirtualOutput(&handle, fits.c_str(), &port, sizeof port), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(port.name), "fake:" + fits);
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);

    handle = nullptr;
    const std::string tooLong = fits + "p";
    // One character more does not fit. The name is refused, and the handle stays null.
    EXPECT_EQ(mm::OpenVirtualOutput(&handle, tooLong.c_str(), &port, sizeof port),
              MIDIERR_BADPORTNAME);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(fake->VirtualOutputs().empty()); // the port the driver made is gone again
}

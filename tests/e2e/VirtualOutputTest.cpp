// The output set's ports of the program's own through a real JACK server: offered under
// their full name and connected to nothing, linked by Debian's jack_connect to
// jack_midi_dump, byte-exact delivery, draining and removal on close, refusals, and a
// server that stops.
#include "JackMidiDump.h"
#include "JackServer.h"
#include "LayerOnJack.h"
#include "Outcome.h"

#include "midi/Midi.h"
#include "mm/JackDriver.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using velorin::test::JackMidiDump;
using velorin::test::JackServer;
using velorin::test::PollUntil;
using Bytes = std::vector<uint8_t>;

namespace {
constexpr auto kWait = velorin::test::kArrivalWait;

void Quiet(const char*) {}

// What another program on the server sees of a port: a client of the test's own asks.
struct SeenPort {
    bool exists = false;
    bool output = false;
    bool midi = false;
    int connections = -1;
};

SeenPort LookAt(const std::string& portName) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("virtual-probe", JackNoStartServer, &status);
    SeenPort seen;
    if (probe == nullptr) return seen;
    if (jack_port_t* port = jack_port_by_name(probe, portName.c_str())) {
        seen.exists = true;
        seen.output = (jack_port_flags(port) & JackPortIsOutput) != 0;
        seen.midi = std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) == 0;
        seen.connections = jack_port_connected(port);
    }
    jack_client_close(probe);
    return seen;
}

// Runs Debian's jack_connect on the current server and answers its exit code; -1 if it did
// not end within the bound (it is stopped then).
int RunJackConnect(const std::string& from, const std::string& to) {
    const int devNull = open("/dev/null", O_WRONLY);
    pid_t pid = velorin::test::SpawnProcess({"jack_connect", from, to}, devNull, devNull);
    close(devNull);
    int status = 0;
    const bool ended = PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        velorin::test::StopProcess(pid);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using VirtualOutputOnJack = velorin::test::LayerOnJack;
} // namespace

TEST_F(VirtualOutputOnJack, IsAnOutputPortOfTheProgramsClientUnderItsFullNameConnectedToNothing) {
    TMidiOutput& out = MidiOutput();
    const int32_t port = out.OpenVirtual("sweep");
    ASSERT_GE(port, 0);
    // The server named the program's client "velorin": it has no other on this server.
    EXPECT_EQ(out.Devices()[port], "velorin:sweep");
    EXPECT_EQ(out.Systems()[port], "jack");

    SeenPort seen;
    ASSERT_TRUE(PollUntil([&] { return (seen = LookAt("velorin:sweep")).exists; }));
    EXPECT_TRUE(seen.output);
    EXPECT_TRUE(seen.midi);
    EXPECT_EQ(seen.connections, 0);
    EXPECT_EQ(out.Connections(port), 0);
    // Nobody listens: the server drops what is sent, and the send still succeeds.
    EXPECT_EQ(MessageOf([&] { out.Send(port, 0x90, 60, 100); }), kNothingRaised);
}

TEST_F(VirtualOutputOnJack, CountsTheReceiverJackConnectLinksDeliversByteExactAndDrainsOnClose) {
    JackMidiDump monitor;
    TMidiOutput& out = MidiOutput();
    const int32_t port = out.OpenVirtual("sweep");
    ASSERT_GE(port, 0);
    const std::string name = out.Devices()[port];
    ASSERT_EQ(out.Connections(port), 0);

    ASSERT_EQ(RunJackConnect(name, monitor.portName()), 0);
    ASSERT_TRUE(PollUntil([&] { return out.Connections(port) == 1; }))
        << out.Connections(port) << " connections";

    const std::vector<Bytes> first = {{0x90, 0x3C, 0x64}, {0xC5, 0x03}, {0xE0, 0x00, 0x40}};
    for (const Bytes& m : first)
        out.Send(port, m[0], m[1], m.size() > 2 ? m[2] : 0);
    out.SendSysEx(port, "F0 43 10 4C 00 00 7E 00 F7 F7");
    std::vector<Bytes> expected = first;
    expected.push_back({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
    EXPECT_EQ(monitor.waitForMessages(expected.size(), kWait), expected) << monitor.output();

    // Sent and closed at once: the close lets the queue go out before the port goes.
    for (uint8_t value = 0; value < 20; ++value) {
        out.Send(port, 0xB0, 7, value);
        expected.push_back({0xB0, 0x07, value});
    }
    out.Close(port);
    EXPECT_EQ(out.GetHandle(port), nullptr);
    EXPECT_EQ(monitor.waitForMessages(expected.size(), kWait), expected) << monitor.output();
    EXPECT_TRUE(PollUntil([&] { return !LookAt(name).exists; })) << name << " is still there";
    EXPECT_EQ(out.Connections(port), -1);
    EXPECT_EQ(MessageOf([&] { out.Send(port, 0x90, 1, 1); }), ErrorText(MIDIERR_PORTCLOSED));
}

TEST_F(VirtualOutputOnJack, ANameInUseOnTheSameClientOrOneTooLongIsRefusedWithItsOwnError) {
    TMidiOutput& out = MidiOutput();
    const int32_t port = out.OpenVirtual("sweep");
    ASSERT_GE(port, 0);
    EXPECT_EQ(MessageOf([&] { out.OpenVirtual("sweep"); }), ErrorText(MIDIERR_PORTNAMETAKEN));
    EXPECT_EQ(MessageOf([&] { out.OpenVirtual(std::string(1000, 'p')); }),
              ErrorText(MIDIERR_BADPORTNAME));
    EXPECT_EQ(out.Count(), port + 1);
    // Servers cut long names short at lengths of their own (jackd at 256 bytes of full name,
    // pipewire-jack at 512): a port is offered under exactly its name, or refused.
    for (const size_t length : {240, 260, 300, 500}) {
        const std::string name(length, 'q');
        int32_t index = -1;
        const std::string raised = MessageOf([&] { index = out.OpenVirtual(name); });
        if (raised == kNothingRaised) {
            EXPECT_EQ(out.Devices()[index], "velorin:" + name) << length << " bytes";
            out.Close(index);
        } else {
            EXPECT_EQ(raised, ErrorText(MIDIERR_BADPORTNAME)) << length << " bytes";
        }
    }
    // The first port is untouched, and another name is offered beside it.
    EXPECT_TRUE(PollUntil([] { return LookAt("velorin:sweep").exists; }));
    const int32_t second = out.OpenVirtual("sweep-2");
    EXPECT_EQ(out.Devices()[second], "velorin:sweep-2");
    EXPECT_TRUE(PollUntil([] { return LookAt("velorin:sweep-2").exists; }));
}

TEST_F(VirtualOutputOnJack, AStoppedServerMakesTheNextSendRaiseServerGoneWithoutHanging) {
    TMidiOutput& out = MidiOutput();
    const int32_t port = out.OpenVirtual("sweep");
    ASSERT_GE(port, 0);
    server.stop();
    // The driver learns of the end on JACK's thread a moment later.
    std::string raised = kNothingRaised;
    PollUntil([&] {
        return (raised = MessageOf([&] { out.Send(port, 0x90, 1, 1); })) != kNothingRaised;
    });
    EXPECT_EQ(raised, ErrorText(MIDIERR_SERVERGONE));
    EXPECT_EQ(MessageOf([&] { out.Send(port, 0x90, 1, 1); }), ErrorText(MIDIERR_SERVERGONE));
    EXPECT_EQ(out.Connections(port), -1);
    EXPECT_EQ(MessageOf([&] { out.Close(port); }), kNothingRaised);
}

TEST(VirtualOutputWithoutASystem, NoJackServerAndNoSequencerRaisesNoSystem) {
    setenv("JACK_DEFAULT_SERVER", JackServer::UniqueName().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    ReleaseDeviceSets();
    mm::InstallDrivers(mm::SystemDrivers());
    testing::internal::CaptureStderr();
    const std::string raised = MessageOf([] { MidiOutput().OpenVirtual("sweep"); });
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(raised, ErrorText(MIDIERR_NOSYSTEM));
    EXPECT_EQ(MidiOutput().Count(), 0);
    EXPECT_EQ(printed, "");
    ReleaseDeviceSets();
}

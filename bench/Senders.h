// The senders the benchmark plays, one after the other, on one server and one receiver:
// jack_midiseq (the floor: a sample-accurate sender), the window (bench/Sender.cpp),
// velorin-cli from the command line, and the plain Python sender (reference_sender.py).
#pragma once

#include "Processes.h"
#include "Records.h"

#include <jack/jack.h>

#include <functional>
#include <optional>
#include <string>

namespace velorin::test {
class JackServer;
}

namespace velorin::bench {

struct SenderSetup {
    std::string bin;              // the folder of velorin_bench_sender
    std::string cli;              // velorin-cli
    std::string python;           // the interpreter of the reference (one with python3-rtmidi)
    std::string reference;        // reference_sender.py
    std::string work;             // where the records go
    std::string slackNs;          // the window sender's timer slack, or empty for the default
    std::optional<int> cliLeadMs; // passed as velorin-cli --lead, when it has that option
};

class Senders {
public:
    // Opens a client of its own on the server (to connect jack_midiseq, read the frame clock and
    // measure the server clock's offset); throws if it cannot.
    Senders(SenderSetup setup, ReceiverProcess& receiver, velorin::test::JackServer& server);
    ~Senders();
    Senders(const Senders&) = delete;
    Senders& operator=(const Senders&) = delete;

    // Each plays the 1000 ticks to the receiver and answers what was measured; a sender that
    // fails gives a Run with its failure and no figures, and the next one still runs.
    Run floor();
    Run window();
    Run cli();
    Run python();

private:
    Run measure(const std::string& sender, const std::function<void(Run&)>& play);

    SenderSetup setup_;
    ReceiverProcess& receiver_;
    velorin::test::JackServer& server_;
    jack_client_t* control_ = nullptr;
};

} // namespace velorin::bench

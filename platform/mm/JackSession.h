// The JACK driver's hold on a server across its restarts and on the ports kept between device
// choices (Session), and connecting an output port of ours to the port of a receiver
// (ConnectOutput, LinkOutput).
#pragma once

#include "mm/JackClient.h"
#include "mm/JackWorker.h"

#include <jack/jack.h>

#include <memory>
#include <string>
#include <vector>

namespace mm::jack {

// The driver's connection to the server, shared by the driver and the devices opened on it,
// so that a device can connect again by itself. Worker only.
class Session {
public:
    // Worker. The live client, connecting (again) when there is none or the server has gone;
    // devices opened on a dead client keep it until they let go.
    std::shared_ptr<Client> connect();

    // Worker. Other clients' MIDI ports with the given direction, by full name, in byte
    // order: the same list on every server, whatever order it keeps its ports in.
    std::vector<std::string> listPorts(unsigned long direction);

    // Worker. The MIDI port of that name and direction, or null.
    static jack_port_t* FindPort(Client& client, const std::string& name, unsigned long direction);

    // Worker. Keeps the port of a device that closed, disconnected from that device (the
    // target an output sent to, the source an input heard), for the next device of the same
    // direction opened on the same client: one port and one name across device choices, so
    // that connections others made to it by hand stay. A port of a lost client, or an output
    // whose queue still holds messages, goes instead; a spare of that direction already kept
    // goes too.
    void keepSpare(std::shared_ptr<PortLease> lease, const std::string& device);

    // Worker. The spare port of that direction, when it is on that client; null otherwise.
    std::shared_ptr<PortLease> takeSpare(const Client& client, bool output);

private:
    std::shared_ptr<Client> FClient;
    std::shared_ptr<PortLease> FSpareOutput;
    std::shared_ptr<PortLease> FSpareInput;
};

// What one attempt to connect an output port gave.
struct Linking {
    MMRESULT result = MMSYSERR_NOERROR;
    // The port, also when the connection failed (to try again with); null when there is none.
    std::shared_ptr<PortLease> lease;
};

// Worker. Connects the output port of the lease to the port named target, or makes a port
// and connects it when there is no lease (then on a live client of the session). The link
// may still be on its way when this returns.
Linking ConnectOutput(Session& session, std::shared_ptr<PortLease> lease,
                      const std::string& target);

// Caller's thread. Connects (see ConnectOutput) and waits for the connection to show, all
// within the deadline. The server refuses to connect a port of a client that has not
// activated yet, as a receiver that has just started may not have: a refusal is tried again
// for most of the time given (the last attempt keeps some for itself). Answers the port also
// on failure, when there is one.
Linking LinkOutput(const std::shared_ptr<Session>& session, std::shared_ptr<PortLease> lease,
                   const std::string& target, Clock::time_point deadline);

} // namespace mm::jack

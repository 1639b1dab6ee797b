/*
 * Keeps the driver's one JACK client and at most one spare port per direction, and connects output
 * ports to a target port by name. Session::connect gives a live client, opening a new one when
 * there is none or the last has died; listPorts, FindPort and ConnectOutput work with that client
 * on the worker thread, as the driver and LinkOutput call them. LinkOutput runs on the caller's
 * thread: it has the worker run ConnectOutput, retries refusals every 10 ms, and then polls the
 * port's linked flag until the deadline. keepSpare parks a port that a device let go, disconnected
 * from that device, and takeSpare hands it back only for the same live client.
 */
#include "mm/JackSession.h"

#include "mm/JackDriver.h"

#include <jack/ringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

namespace mm::jack {

// A dead client is dropped first, so a server that went away and came back gets a new client; when
// Client::Open gives none, nullptr goes back and the next call tries again.
std::shared_ptr<Client> Session::connect() {
    if (FClient != nullptr && FClient->dead()) FClient.reset();
    if (FClient == nullptr) FClient = Client::Open();
    return FClient;
}

std::vector<std::string> Session::listPorts(unsigned long direction) {
    std::vector<std::string> names;
    std::shared_ptr<Client> client = connect();
    if (client == nullptr) return names;
    jack_client_t* handle = client->handle();
    const char** ports = jack_get_ports(handle, nullptr, JACK_DEFAULT_MIDI_TYPE, direction);
    if (ports == nullptr) return names;
    for (const char** name = ports; *name != nullptr; ++name) {
        jack_port_t* port = jack_port_by_name(handle, *name);
        // The driver's own ports are left out, so its virtual outputs and input ports are never
        // offered as devices.
        if (port != nullptr && !jack_port_is_mine(handle, port)) names.emplace_back(*name);
    }
    jack_free(ports);
    // The driver's captured lists are indexed by this order, the byte order of the full names.
    std::sort(names.begin(), names.end());
    return names;
}

void Session::keepSpare(std::shared_ptr<PortLease> lease, const std::string& device) {
    if (lease == nullptr) return;
    // Only outputs have a queue.
    const bool output = lease->port().queue != nullptr;
    // One slot per direction: the previous spare goes before this lease is weighed, even when this
    // one is then not kept.
    std::shared_ptr<PortLease>& spare = output ? FSpareOutput : FSpareInput;
    spare.reset();
    // A port of a dead client, or an output with bytes still queued, is not kept.
    if (lease->client().dead()) return;
    if (output && jack_ringbuffer_read_space(lease->port().queue) > 0) return;
    Client& client = lease->client();
    Port& port = lease->port();
    // Only the connection to the device goes; those others made stay.
    const char* ours = jack_port_name(port.port);
    if (output) {
        // No longer watched: its loss is no news to anyone.
        client.watch(port, nullptr);
        jack_disconnect(client.handle(), ours, device.c_str());
    } else {
        jack_disconnect(client.handle(), device.c_str(), ours);
    }
    client.setSpare(port, true);
    spare = std::move(lease);
}

std::shared_ptr<PortLease> Session::takeSpare(const Client& client, bool output) {
    std::shared_ptr<PortLease>& spare = output ? FSpareOutput : FSpareInput;
    // A spare from an earlier client (the server restarted) is never handed out; it stays in its
    // slot until keepSpare replaces it.
    if (spare == nullptr || &spare->client() != &client || client.dead()) return nullptr;
    spare->client().setSpare(spare->port(), false);
    return std::move(spare);
}

jack_port_t* Session::FindPort(Client& client, const std::string& name, unsigned long direction) {
    jack_port_t* port = jack_port_by_name(client.handle(), name.c_str());
    const bool fits = port != nullptr && (jack_port_flags(port) & direction) != 0 &&
                      std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) == 0;
    return fits ? port : nullptr;
}

Linking ConnectOutput(Session& session, std::shared_ptr<PortLease> lease,
                      const std::string& target) {
    std::shared_ptr<Client> client;
    if (lease != nullptr) {
        // The aliasing constructor: the client pointer shares ownership with the lease, so the
        // lease lives as long as the client is in use.
        client = std::shared_ptr<Client>(lease, &lease->client());
    } else {
        client = session.connect();
        if (client == nullptr) return {MIDIERR_NOSERVER, nullptr};
    }
    if (client->dead()) return {MIDIERR_SERVERGONE, nullptr};
    jack_port_t* peer = Session::FindPort(*client, target, JackPortIsInput);
    if (peer == nullptr)
        return {lease != nullptr ? MIDIERR_DISCONNECTED : MIDIERR_NODEVICE, std::move(lease)};
    if (lease == nullptr) lease = session.takeSpare(*client, true);
    if (lease == nullptr) {
        Port* port = client->addPort(true, nullptr);
        if (port == nullptr) return {MMSYSERR_ERROR, nullptr};
        lease = std::make_shared<PortLease>(client, port);
    }
    Port& port = lease->port();
    client->watch(port, peer);
    const int answer = jack_connect(client->handle(), jack_port_name(port.port), target.c_str());
    // EEXIST: the connection is there already; 0: jackd has made it, PipeWire may still be
    // making it, or may never make it (the caller waits for it to show).
    if (answer == EEXIST || (answer == 0 && jack_port_connected_to(port.port, target.c_str())))
        client->noteLinked(port);
    else if (answer != 0)
        return {MIDIERR_REFUSED, std::move(lease)};
    return {MMSYSERR_NOERROR, std::move(lease)};
}

Linking LinkOutput(const std::shared_ptr<Session>& session, std::shared_ptr<PortLease> lease,
                   const std::string& target, Clock::time_point deadline) {
    // With the default 1000 ms bound, no refused attempt is retried later than 250 ms before the
    // deadline, which leaves time for the link to show.
    const auto lastRetry = deadline - JackCallBound() / 4;
    // A port this call made for a first open is no connection that was lost: a target that
    // goes while it is retried (PipeWire lists a port a moment after it has gone) is no device.
    const bool reconnecting = lease != nullptr;
    for (;;) {
        std::optional<Linking> linking = AskWorker<Linking>(
            [session, lease, target] { return ConnectOutput(*session, lease, target); }, deadline);
        if (!linking) return {MIDIERR_NOTRESPONDING, std::move(lease)};
        if (!reconnecting && linking->result == MIDIERR_DISCONNECTED)
            linking->result = MIDIERR_NODEVICE;
        // The lease from each attempt is carried into the next, so a retry reuses the port it made
        // instead of adding another.
        if (linking->lease != nullptr) lease = linking->lease;
        const auto retry = Clock::now() + std::chrono::milliseconds(10);
        if (linking->result == MIDIERR_REFUSED && retry < lastRetry) {
            std::this_thread::sleep_until(retry);
            continue;
        }
        if (linking->result != MMSYSERR_NOERROR) return *linking;
        break;
    }
    // Polls every 1 ms; a client that dies answers MIDIERR_SERVERGONE and the deadline
    // MIDIERR_REFUSED, both handing the lease back.
    while (!lease->port().linked.load()) {
        if (lease->client().dead()) return {MIDIERR_SERVERGONE, std::move(lease)};
        if (Clock::now() >= deadline) return {MIDIERR_REFUSED, std::move(lease)};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {MMSYSERR_NOERROR, std::move(lease)};
}

} // namespace mm::jack

#include "mm/JackDriver.h"

#include "mm/JackClient.h"
#include "mm/JackConnections.h"
#include "mm/JackSession.h"
#include "mm/JackWorker.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mm {

namespace {

using namespace jack;

class JackDriver final : public Driver {
public:
    // Caller's thread (at exit: the driver table's destruction). Lets the client go and waits,
    // at most kJackCallBound, for the worker to close it.
    ~JackDriver() override {
        FSession.reset();
        JackWorker::Get().Call([] {}, Clock::now() + kJackCallBound);
    }

    std::string name() const override { return "JACK"; }

    MMRESULT listingResult() const override { return FListingResult.load(); }

    std::vector<std::string> outputDevices() override {
        std::vector<std::string> names = list(JackPortIsInput);
        std::lock_guard lock(FNamesLock);
        FOutputs = names;
        return names;
    }

    std::vector<std::string> inputDevices() override {
        std::vector<std::string> names = list(JackPortIsOutput);
        std::lock_guard lock(FNamesLock);
        FInputs = names;
        return names;
    }

    MMRESULT openOutput(size_t index, std::unique_ptr<OutputConnection>& connection) override {
        const std::optional<std::string> target = nameAt(FOutputs, index);
        const auto deadline = Clock::now() + JackCallBound();
        // Connecting comes first: no server is "no server", whatever the index.
        const std::optional<MMRESULT> reached = AskWorker<MMRESULT>(
            [session = FSession, target]() -> MMRESULT {
                if (session->connect() == nullptr) return MIDIERR_NOSERVER;
                return target ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
            },
            deadline);
        if (!reached) return MIDIERR_NOTRESPONDING;
        if (*reached != MMSYSERR_NOERROR) return *reached;
        Linking linking = LinkOutput(FSession, nullptr, *target, deadline);
        if (linking.result != MMSYSERR_NOERROR) return linking.result;
        connection = std::make_unique<JackOutput>(FSession, *target, std::move(linking.lease));
        return MMSYSERR_NOERROR;
    }

    // Caller's thread. A server that does not answer within JackCallBound() counts as running.
    MMRESULT systemRunning() override {
        const std::optional<bool> connected =
            AskWorker<bool>([session = FSession] { return session->connect() != nullptr; },
                            Clock::now() + JackCallBound());
        return connected && !*connected ? MIDIERR_NOSERVER : MMSYSERR_NOERROR;
    }

    // Worker thread. Whether a client of any Velorin process (IsVelorinClientName) has a
    // port of that name.
    static bool offeredByAnyVelorin(Client& client, const std::string& name) {
        const char** ports = jack_get_ports(client.handle(), nullptr, nullptr, 0);
        if (ports == nullptr) return false;
        bool found = false;
        for (const char** p = ports; *p != nullptr && !found; ++p) {
            const std::string full = *p;
            const size_t colon = full.find(':');
            if (colon == std::string::npos || full.compare(colon + 1, std::string::npos, name) != 0)
                continue;
            found = IsVelorinClientName(full.substr(0, colon));
        }
        jack_free(ports);
        return found;
    }

    // Caller's thread. Registers an output port of that name on the driver's client,
    // connected to nothing, all within JackCallBound().
    MMRESULT openVirtualOutput(const std::string& name,
                               std::unique_ptr<OutputConnection>& connection,
                               std::string& fullName) override {
        struct Offer {
            MMRESULT result = MMSYSERR_NOERROR;
            std::shared_ptr<PortLease> lease;
            std::string fullName;
        };
        const std::optional<Offer> offer = AskWorker<Offer>(
            [session = FSession, name]() -> Offer {
                std::shared_ptr<Client> client = session->connect();
                if (client == nullptr) return {MIDIERR_NOSERVER, nullptr, {}};
                if (client->dead()) return {MIDIERR_SERVERGONE, nullptr, {}};
                const std::string full =
                    std::string(jack_get_client_name(client->handle())) + ":" + name;
                // jack_port_name_size() counts the NUL.
                if (full.size() >= size_t(jack_port_name_size()))
                    return {MIDIERR_BADPORTNAME, nullptr, {}};
                if (offeredByAnyVelorin(*client, name)) return {MIDIERR_PORTNAMETAKEN, nullptr, {}};
                Port* port = client->addPort(true, nullptr, name);
                if (port == nullptr) return {MIDIERR_BADPORTNAME, nullptr, {}};
                // jackd and pipewire-jack cut a long name short without a word (at different
                // lengths): a port under another name than the one asked for is no offer.
                if (full != jack_port_name(port->port)) {
                    client->removePort(port);
                    return {MIDIERR_BADPORTNAME, nullptr, {}};
                }
                auto lease = std::make_shared<PortLease>(client, port);
                return {MMSYSERR_NOERROR, lease, full};
            },
            Clock::now() + JackCallBound());
        if (!offer) return MIDIERR_NOTRESPONDING;
        if (offer->result != MMSYSERR_NOERROR) return offer->result;
        fullName = offer->fullName;
        connection = std::make_unique<JackOutput>(FSession, std::nullopt, offer->lease);
        return MMSYSERR_NOERROR;
    }

    MMRESULT openInput(size_t index, InputListener& listener,
                       std::unique_ptr<InputConnection>& connection) override {
        const std::optional<std::string> source = nameAt(FInputs, index);
        const std::optional<Linking> linking = AskWorker<Linking>(
            [session = FSession, source]() -> Linking {
                std::shared_ptr<Client> client = session->connect();
                if (client == nullptr) return {MIDIERR_NOSERVER, nullptr};
                if (!source) return {MMSYSERR_BADDEVICEID, nullptr};
                if (Session::FindPort(*client, *source, JackPortIsOutput) == nullptr)
                    return {MIDIERR_NODEVICE, nullptr};
                // The port the last input closed keeps its name and the connections others
                // made to it; no listener yet: only a caller that still waits for this
                // attaches its own.
                std::shared_ptr<PortLease> lease = session->takeSpare(*client, false);
                if (lease == nullptr) {
                    Port* port = client->addPort(false, nullptr);
                    if (port == nullptr) return {MMSYSERR_ERROR, nullptr};
                    lease = std::make_shared<PortLease>(client, port);
                }
                const int answer = jack_connect(client->handle(), source->c_str(),
                                                jack_port_name(lease->port().port));
                if (answer != 0 && answer != EEXIST) {
                    session->keepSpare(std::move(lease), *source);
                    return {MIDIERR_NODEVICE, nullptr};
                }
                return {MMSYSERR_NOERROR, std::move(lease)};
            },
            Clock::now() + JackCallBound());
        if (!linking) return MIDIERR_NOTRESPONDING;
        if (linking->result != MMSYSERR_NOERROR) return linking->result;
        // jackd has made the connection when jack_connect returns; PipeWire may still be making
        // it, and what the source sends before it shows would be lost. So the open waits for it
        // to show, within the same bound as an output's.
        const auto deadline = Clock::now() + JackCallBound();
        jack_port_t* const ours = linking->lease->port().port;
        for (;;) {
            const std::optional<bool> linked = AskWorker<bool>(
                [lease = linking->lease, ours, name = *source] {
                    return !lease->client().dead() &&
                           jack_port_connected_to(ours, name.c_str()) != 0;
                },
                deadline);
            if (!linked) return MIDIERR_NOTRESPONDING;
            if (*linked) break;
            if (linking->lease->client().dead()) return MIDIERR_SERVERGONE;
            if (Clock::now() >= deadline) {
                // The port stays for the next open.
                JackWorker::Get().Post([session = FSession, lease = linking->lease,
                                        name = *source] { session->keepSpare(lease, name); });
                return MIDIERR_REFUSED;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        linking->lease->port().listener = &listener;
        connection = std::make_unique<JackInput>(FSession, *source, linking->lease, listener);
        return MMSYSERR_NOERROR;
    }

private:
    // Caller's thread. The port names of one direction, empty when the server cannot be
    // reached or does not answer in time.
    std::vector<std::string> list(unsigned long direction) {
        std::optional<std::vector<std::string>> names = AskWorker<std::vector<std::string>>(
            [session = FSession, direction] { return session->listPorts(direction); },
            Clock::now() + JackCallBound());
        FListingResult = names ? MMSYSERR_NOERROR : MIDIERR_NOTRESPONDING;
        return names.value_or(std::vector<std::string>{});
    }

    std::optional<std::string> nameAt(const std::vector<std::string>& names, size_t index) {
        std::lock_guard lock(FNamesLock);
        if (index >= names.size()) return std::nullopt;
        return names[index];
    }

    std::shared_ptr<Session> FSession = std::make_shared<Session>();
    std::atomic<MMRESULT> FListingResult{MMSYSERR_NOERROR}; // of the last listing
    std::mutex FNamesLock;
    std::vector<std::string> FOutputs; // names captured by the last outputDevices()
    std::vector<std::string> FInputs;  // names captured by the last inputDevices()
};

std::atomic<int64_t> callBoundMs{kJackCallBound.count()};

} // namespace

std::chrono::milliseconds JackCallBound() {
    return std::chrono::milliseconds(callBoundMs.load());
}

void SetServerCallBound(uint32_t milliseconds) {
    callBoundMs = milliseconds;
}

std::shared_ptr<Driver> CreateJackDriver() {
    return std::make_shared<JackDriver>();
}

} // namespace mm

/*
 * Answers questions about the ALSA sequencer's clients and ports through alsa-lib directly. Each
 * function opens a short-lived Sequencer handle of its own and walks the clients, starting from
 * -1, and for each client its ports, also from -1. The handle is closed on return by the Sequencer
 * destructor. No state is kept between calls, and a failed open gives the empty answer: nothing,
 * an empty list or -1.
 */
#include "mm/AlsaSubscribers.h"

#include <alsa/asoundlib.h>

#include <unistd.h>

namespace mm {
namespace {

// A sequencer handle of its own for one question, closed again with the object. It opens no
// port and is never seen by other programs as more than a passing client.
class Sequencer {
public:
    // Non-blocking duplex open; on failure the handle stays null, which every caller checks before
    // using it.
    Sequencer() {
        if (snd_seq_open(&FHandle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
            FHandle = nullptr;
    }
    ~Sequencer() {
        if (FHandle != nullptr) snd_seq_close(FHandle);
    }
    // Copying is deleted so that no two objects can close one handle.
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;
    snd_seq_t* handle() const { return FHandle; }

private:
    snd_seq_t* FHandle = nullptr;
};

} // namespace

std::optional<AlsaAddress> FindOwnAlsaPort(const std::string& clientName,
                                           const std::string& portName) {
    Sequencer sequencer;
    snd_seq_t* seq = sequencer.handle();
    if (seq == nullptr) return std::nullopt;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    std::optional<AlsaAddress> found;
    // A client of -1 makes the first query_next_client answer the lowest client number.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        if (clientName != snd_seq_client_info_get_name(client)) continue;
        // The pid test leaves out a client of another process that bears the same name.
        if (snd_seq_client_info_get_pid(client) != getpid()) continue;
        const int id = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            if (portName != snd_seq_port_info_get_name(port)) continue;
            // The highest client number wins whatever the walk order: if clients 128 and 130 both
            // match, 130 is kept.
            if (!found || id > found->client)
                found = AlsaAddress{id, snd_seq_port_info_get_port(port)};
        }
    }
    return found;
}

std::vector<AlsaPortName> AlsaSequencerPorts() {
    Sequencer sequencer;
    snd_seq_t* seq = sequencer.handle();
    if (seq == nullptr) return {};
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    std::vector<AlsaPortName> ports;
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0)
            ports.push_back(
                {snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port)});
    }
    return ports;
}

int32_t AlsaReadSubscribers(AlsaAddress address) {
    Sequencer sequencer;
    snd_seq_t* seq = sequencer.handle();
    if (seq == nullptr) return -1;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_port_info_alloca(&port);
    // Asking for the port first makes a port that does not exist answer -1 rather than 0
    // subscribers.
    if (snd_seq_get_any_port_info(seq, address.client, address.port, port) < 0) return -1;
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_addr_t root{static_cast<unsigned char>(address.client),
                        static_cast<unsigned char>(address.port)};
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_query_subscribe_set_index(query, 0);
    int32_t count = 0;
    // Each successful query at an index is one subscriber: with two, indexes 0 and 1 answer, index
    // 2 fails, and the count is 2.
    while (snd_seq_query_port_subscribers(seq, query) >= 0) {
        ++count;
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return count;
}

} // namespace mm

// An ALSA sequencer with nothing on it, preloaded into a host whose engine will not start without
// one where the machine has no /dev/snd/seq (containers, CI runners): opening it succeeds, ports and
// queues are made and given up, nothing ever arrives and what is sent goes nowhere. Only the calls
// that would reach the kernel through the sequencer's handle are answered here; the info records
// are alsa-lib's own. With a real sequencer present, the test runs the host without this.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

struct _snd_seq {
    int client = 128;
    int nextPort = 0;
    int nextQueue = 0;
    int quiet[2] = {-1, -1}; // a pipe nobody writes: what the host polls for input
};

namespace {

snd_seq_t* fresh() {
    auto* seq = new (std::nothrow) _snd_seq;
    if (seq != nullptr && ::pipe2(seq->quiet, O_CLOEXEC | O_NONBLOCK) != 0) {
        delete seq;
        return nullptr;
    }
    return seq;
}

} // namespace

extern "C" {

int snd_seq_open(snd_seq_t** handle, const char*, int, int) {
    *handle = fresh();
    return *handle != nullptr ? 0 : -ENOMEM;
}

int snd_seq_close(snd_seq_t* seq) {
    ::close(seq->quiet[0]);
    ::close(seq->quiet[1]);
    delete seq;
    return 0;
}

int snd_seq_client_id(snd_seq_t* seq) { return seq->client; }
int snd_seq_set_client_name(snd_seq_t*, const char*) { return 0; }

int snd_seq_create_simple_port(snd_seq_t* seq, const char*, unsigned int, unsigned int) { return seq->nextPort++; }
int snd_seq_delete_simple_port(snd_seq_t*, int) { return 0; }
int snd_seq_get_port_info(snd_seq_t* seq, int port, snd_seq_port_info_t* info) {
    std::memset(info, 0, snd_seq_port_info_sizeof());
    snd_seq_port_info_set_client(info, seq->client);
    snd_seq_port_info_set_port(info, port);
    return 0;
}
int snd_seq_set_port_info(snd_seq_t*, int, snd_seq_port_info_t*) { return 0; }

// No other clients or ports; a subscription is taken and never carries anything.
int snd_seq_get_any_client_info(snd_seq_t*, int, snd_seq_client_info_t*) { return -ENOENT; }
int snd_seq_get_any_port_info(snd_seq_t*, int, int, snd_seq_port_info_t*) { return -ENOENT; }
int snd_seq_query_next_client(snd_seq_t*, snd_seq_client_info_t*) { return -ENOENT; }
int snd_seq_query_next_port(snd_seq_t*, snd_seq_port_info_t*) { return -ENOENT; }
int snd_seq_query_port_subscribers(snd_seq_t*, snd_seq_query_subscribe_t*) { return -ENOENT; }
int snd_seq_subscribe_port(snd_seq_t*, snd_seq_port_subscribe_t*) { return 0; }
int snd_seq_unsubscribe_port(snd_seq_t*, snd_seq_port_subscribe_t*) { return 0; }

int snd_seq_alloc_queue(snd_seq_t* seq) { return seq->nextQueue++; }
int snd_seq_free_queue(snd_seq_t*, int) { return 0; }
int snd_seq_control_queue(snd_seq_t*, int, int, int, snd_seq_event_t*) { return 0; }
int snd_seq_get_queue_status(snd_seq_t*, int, snd_seq_queue_status_t* status) {
    std::memset(status, 0, snd_seq_queue_status_sizeof());
    return 0;
}
int snd_seq_get_queue_tempo(snd_seq_t*, int, snd_seq_queue_tempo_t* tempo) {
    std::memset(tempo, 0, snd_seq_queue_tempo_sizeof());
    return 0;
}
int snd_seq_set_queue_tempo(snd_seq_t*, int, snd_seq_queue_tempo_t*) { return 0; }
int snd_seq_set_queue_timer(snd_seq_t*, int, snd_seq_queue_timer_t*) { return 0; }

int snd_seq_poll_descriptors_count(snd_seq_t*, short) { return 1; }
int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* fds, unsigned int space, short events) {
    if (space < 1) return 0;
    fds[0].fd = seq->quiet[0];
    fds[0].events = events;
    fds[0].revents = 0;
    return 1;
}
int snd_seq_event_input(snd_seq_t*, snd_seq_event_t** event) {
    *event = nullptr;
    return -EAGAIN;
}
int snd_seq_event_input_pending(snd_seq_t*, int) { return 0; }
int snd_seq_event_output(snd_seq_t*, snd_seq_event_t*) { return 0; }
int snd_seq_event_output_direct(snd_seq_t*, snd_seq_event_t*) { return 0; }
int snd_seq_drain_output(snd_seq_t*) { return 0; }
int snd_seq_drop_input(snd_seq_t*) { return 0; }
int snd_seq_drop_output(snd_seq_t*) { return 0; }
int snd_seq_remove_events(snd_seq_t*, snd_seq_remove_events_t*) { return 0; }

} // extern "C"

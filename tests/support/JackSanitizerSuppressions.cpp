// ThreadSanitizer's suppressions for a test executable whose JACK clients run in the test
// process (linked into each such executable that runs under it). libjack and the server hand
// port buffers and libjack's ring buffers from one thread to another through shared memory
// and their own futexes, which the sanitizer does not see: the bytes written into one
// client's buffer and read in another client's process cycle, or written by a caller and read
// on the process thread, look unordered to it. Only those copies are suppressed; every other
// access of our code on JACK's threads is still checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:jack_ringbuffer_read\n"
           "race:jack_ringbuffer_write\n"
           "race:jack_ringbuffer_peek\n"
           "race:jack_midi_event_write\n"
           "race:jack_midi_event_reserve\n"
           "race:jack_midi_clear_buffer\n";
}
#endif

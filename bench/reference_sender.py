#!/usr/bin/python3
# The benchmark's reference sender: the plain way to sweep with python3-rtmidi over JACK,
# a loop that sends a note and sleeps 10 ms. Same 1000 Note On messages as the window's sweep.
#
# Usage: reference_sender.py <receiver port> <output file>
# Writes "<key> <value>" lines in the format of velorin_bench_sender: the hand-over times
# ("t <ns>", time.monotonic_ns() just before send_message), the CPU time over the loop, and
# each thread's wake-ups and system calls from the first send to the last ("counts <tid>
# <voluntary switches> <nonvoluntary switches> <syscr> <syscw> <name>", from /proc).
import os
import resource
import sys
import time

import rtmidi


def thread_counts():
    counts = {}
    for tid in os.listdir("/proc/self/task"):
        task = "/proc/self/task/" + tid
        try:
            with open(task + "/comm") as f:
                name = f.read().strip()
            fields = {}
            for path in ("/status", "/io"):
                with open(task + path) as f:
                    for line in f:
                        key, _, value = line.partition(":")
                        fields[key] = value.strip()
        except OSError:
            continue  # the thread ended
        counts[int(tid)] = (name, [int(fields[key]) for key in (
            "voluntary_ctxt_switches", "nonvoluntary_ctxt_switches", "syscr", "syscw")])
    return counts


def main():
    port_name, out_path = sys.argv[1], sys.argv[2]
    out = rtmidi.MidiOut(rtapi=rtmidi.API_UNIX_JACK, name="vbench-ref")
    ports = out.get_ports()
    if port_name not in ports:
        sys.exit("reference: %s is not among %r" % (port_name, ports))
    out.open_port(ports.index(port_name), "out")
    messages = [[0x90, note, velocity] for note in range(10) for velocity in range(100)]
    stamps = []

    usage_start = resource.getrusage(resource.RUSAGE_SELF)
    wall_start = time.monotonic_ns()
    counts_first = counts_last = {}
    for k, message in enumerate(messages):
        stamps.append(time.monotonic_ns())
        out.send_message(message)
        if k == 0:
            counts_first = thread_counts()
        elif k == len(messages) - 1:
            counts_last = thread_counts()
        time.sleep(0.01)
    wall_end = time.monotonic_ns()
    usage_end = resource.getrusage(resource.RUSAGE_SELF)

    # Let RtMidi's process thread hand over the last message before the port goes.
    time.sleep(0.1)
    out.close_port()
    with open(out_path, "w") as f:
        f.write("start_ns %d\n" % wall_start)
        f.write("wall_ns %d\n" % (wall_end - wall_start))
        f.write("user_us %d\n" % round((usage_end.ru_utime - usage_start.ru_utime) * 1e6))
        f.write("sys_us %d\n" % round((usage_end.ru_stime - usage_start.ru_stime) * 1e6))
        f.write("ended 1\ndialogs 0\n")
        for tid, (name, last) in sorted(counts_last.items()):
            first = counts_first.get(tid, (name, [0, 0, 0, 0]))[1]
            spent = " ".join(str(b - a) for a, b in zip(first, last))
            f.write("counts %d %s %s\n" % (tid, spent, name))
        for t in stamps:
            f.write("t %d\n" % t)


if __name__ == "__main__":
    main()

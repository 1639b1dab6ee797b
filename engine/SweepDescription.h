// A sweep described as both faces fill it in, and the one report header made from it: the
// program, the output's system and timing, and the sweep's settings in one schema.
#pragma once

#include "midi/Midi.h"
#include "sweep/MessageTypes.h"
#include "sweep/Stepping.h"
#include "verify/Report.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TSweepDescription {
    std::string Output;   // the output device's name, or the name of a port of our own
    bool Virtual = false; // Output names a port of our own (velorin-cli --virtual)
    // None: no type is chosen (the window's list with nothing selected).
    std::optional<TMessageType> Type;
    TSweepRanges Ranges{}; // channel index 0-15, data values 0-127
    int32_t DelayMs = 0;
    int32_t LeadMs = 0;
    std::string SysEx; // a SysEx sweep's message as text (template, or the three fields)
    std::string Input; // the verify input's name
    // The verification's options; the interval is the delay.
    std::optional<int32_t> TimeoutMs; // as given; unset: the matcher's default
    bool KeepRealTime = false;
    bool NoteOffEquivalent = false;
};

// The matcher's options for the sweep: its delay as the interval, the timeout and switches.
TVerifyOptions VerifyOptionsOf(const TSweepDescription& sweep);

// The settings as the report's header tells them, in this order: output (or virtual), type
// (velorin-cli's names, "" for none), channel (1-16), data1, data2 (each range "A-B"),
// delay_ms, lead_ms, sysex (a SysEx sweep only), input, timeout_ms (the base timeout in
// force, given or default), keep_realtime, note_off_equivalent ("yes" or "no").
std::vector<std::pair<std::string, std::string>> SweepSettingsText(const TSweepDescription& sweep);

// The header of the sweep's report to output device `device` of out: the program's version,
// the device's system (none for a device out of range) and the settings. The server's timing
// and the start are the caller's to fill in (see AddServerTiming).
TReportHeader SweepReportHeader(const TSweepDescription& sweep, TMidiOutput& out, int32_t device);
// The output's server timing into the header, where its driver has one; raises as the device
// layer does.
void AddServerTiming(TReportHeader& header, TMidiOutput& out, int32_t device);

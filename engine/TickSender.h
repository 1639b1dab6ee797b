// One tick of a sweep sent: its messages built from the type, the position and the SysEx
// source, handed to the output with their due time, each one the device took accounted for
// with its exact wire bytes, and the text shown for the tick.
#pragma once

#include "midi/Midi.h"
#include "sweep/MessageTypes.h"
#include "sweep/Stepping.h"
#include "sweep/SysExTemplate.h"
#include "sweep/TickMessages.h"
#include "verify/Matcher.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What one tick sends.
struct TTickContent {
    // None: what a sweep sends with no type chosen (see NoMessageType).
    std::optional<TMessageType> Type;
    // For a SysEx: a template (velorin-cli's --sysex) when there is one, else the window's
    // three fields, start, middle and end. A field is the window's text in UTF-8 or the bytes
    // a settings file stores; the display shows it as given, and the conversion to bytes
    // reads it as the window does (see SysExFieldConversionText).
    std::optional<TSysExTemplate> Template;
    std::string Fields[3];
};

// Where and when a tick's messages go.
struct TTickTarget {
    TMidiOutput& Out;
    int32_t Device;
    TSweepPosition Position;
    TVerifyTime Deadline; // the tick's deadline on the grid
    TVerifyTime Due;      // when the device puts its messages on the wire
};

// Called on the sending thread with each message the device has taken, its wire bytes and
// its times; empty when the sweep is not verified.
using TExpectMessage = std::function<void(TExpected)>;

// One tick's messages and the text shown for it.
struct TTick {
    // "90 : 60 : 100", or the SysEx's hex.
    std::string Display;
    // A short message tick: its messages in the order they go out.
    std::vector<TShortMessage> Messages;
    // A SysEx tick: the message's bytes.
    std::optional<std::vector<uint8_t>> SysEx;
};

// What the tick at position sends and shows.
TTick BuildTick(const TTickContent& content, const TSweepPosition& position);

// The tick's messages as they go on the wire, one line each in the monitor's form: two
// upper-case hex digits a byte, one space between ("90 3C 64").
std::vector<std::string> TickWireLines(const TTick& tick);
// The bytes the tick's messages put on the wire, all of them together.
size_t TickWireSize(const TTick& tick);

// Sends the tick's messages in order, each handed to the device with the target's due time:
// the moment of the hand-over is stamped, the device takes the message, then it is expected.
// A message the device refuses raises as the device layer does, and is not expected. First,
// a message of an earlier tick that failed after it was handed over (see
// TMidiOutput::CheckSent) raises, naming it, and this tick sends nothing.
void SendTick(const TTick& tick, const TTickTarget& target, const TExpectMessage& expect);

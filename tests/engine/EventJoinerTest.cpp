// The events of an input as they are judged: each whole, its bytes as they came, and only a
// SysEx its sender split over events joined.
#include "engine/EventJoiner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {
// The messages as text, "F0 43 F7" and "cut F0 43" for a cut one, each followed by the index of
// the event whose stamps it carries.
std::vector<std::string> judged(const std::vector<Bytes>& events, bool flush = true) {
    TEventJoiner joiner;
    const TVerifyTime t0{};
    std::vector<TArrivedMessage> all;
    for (size_t i = 0; i < events.size(); ++i) {
        // Events are one second apart, so the whole seconds of a message's At name the event whose
        // stamps it carries; for example, an event added at t0 + 2 s is written as "@2".
        const TVerifyTime at = t0 + std::chrono::seconds(i);
        // Add's three stamps are 1 ms apart, so the checks below can tell whether Received and
        // HandedOver came from the same event as At.
        for (TArrivedMessage& m : joiner.Add(events[i], at, at + 1ms, at + 2ms))
            all.push_back(std::move(m));
    }
    // Flush hands out what is still held at the end of listening, such as an unended SysEx marked
    // cut. With flush off, that SysEx stays held, as the last test shows.
    if (flush)
        for (TArrivedMessage& m : joiner.Flush())
            all.push_back(std::move(m));
    std::vector<std::string> texts;
    for (const TArrivedMessage& m : all) {
        std::string text = m.Cut ? "cut" : "";
        // Two hex digits and the terminator fill the four chars, since a byte is at most FF.
        char pair[4];
        for (uint8_t b : m.Bytes) {
            std::snprintf(pair, sizeof pair, "%02X", b);
            // A space goes before a byte only when text is already there, so "cut" is followed by
            // a space and a plain message starts with no space.
            text += (text.empty() ? "" : " ") + std::string(pair);
        }
        const auto event = std::chrono::duration_cast<std::chrono::seconds>(m.At - t0).count();
        // A joined SysEx keeps all three stamps of its first piece, not those of the piece that
        // ended it.
        EXPECT_EQ(m.Received, m.At + 1ms);
        EXPECT_EQ(m.HandedOver, m.At + 2ms);
        texts.push_back(text + " @" + std::to_string(event));
    }
    return texts;
}
} // namespace

TEST(EventJoiner, EachEventIsJudgedAsItCameAndOnlyASplitSysExIsJoined) {
    using Texts = std::vector<std::string>;
    const struct {
        const char* what;
        std::vector<Bytes> events;
        Texts judged;
    } cases[] = {
        {"well-formed messages, one an event",
         {{0x90, 0x3C, 0x64}, {0xF8}, {0xF0, 0x43, 0xF7}},
         {"90 3C 64 @0", "F8 @1", "F0 43 F7 @2"}},
        {"an event that starts with a data byte", {{0x43, 0x10, 0x7E}}, {"43 10 7E @0"}},
        {"a status byte inside a SysEx", {{0xF0, 0x80, 0x01, 0xF7}}, {"F0 80 01 F7 @0"}},
        {"a real-time byte inside a SysEx",
         {{0xF0, 0x43, 0xF8, 0x10, 0xF7}},
         {"F0 43 F8 10 F7 @0"}},
        {"two messages in one event",
         {{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}},
         {"90 3C 64 80 3C 00 @0"}},
        {"a SysEx split over events, a clock byte between",
         {{0xF0, 0x43}, {0x10, 0x7E}, {0xF8}, {0x4C, 0xF7}},
         {"F8 @2", "F0 43 10 7E 4C F7 @0"}},
        {"a SysEx with no end, then a message",
         {{0xF0, 0x43, 0x10}, {0xB0, 0x07, 0x01}},
         {"cut F0 43 10 @0", "B0 07 01 @1"}},
        {"a SysEx with no end, then a new one",
         {{0xF0, 0x43}, {0xF0, 0x01, 0xF7}},
         {"cut F0 43 @0", "F0 01 F7 @1"}},
        {"a SysEx with no end at the end of listening", {{0xF0, 0x43, 0x10}}, {"cut F0 43 10 @0"}},
        {"a piece with a status byte in it ends the open one",
         {{0xF0, 0x43}, {0x10, 0x90, 0xF7}},
         {"cut F0 43 @0", "10 90 F7 @1"}},
        {"an F7 alone after an open SysEx ends it", {{0xF0, 0x43}, {0xF7}}, {"F0 43 F7 @0"}},
        {"an F7 alone otherwise is itself", {{0xF7}}, {"F7 @0"}},
    };
    // Order is part of the result: in the split case, F8 @2 comes before the SysEx @0, since the
    // SysEx leaves only when its F7 arrives in event 3.
    for (const auto& c : cases)
        EXPECT_EQ(judged(c.events), c.judged) << c.what;
}

TEST(EventJoiner, AnOpenSysExWaitsForItsNextEventOrTheEnd) {
    // A held SysEx gives nothing yet, even when a data-only piece follows it.
    EXPECT_EQ(judged({{0xF0, 0x43, 0x10}}, false), std::vector<std::string>{});
    EXPECT_EQ(judged({{0xF0, 0x43, 0x10}, {0x11}}, false), std::vector<std::string>{});
}

// The multimedia interface over the fake driver: records, handles, headers and texts.
#include "FakeDriver.h"

#include "mm/Extensions.h"
#include "mm/MMInternal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
// Each test gets a fake driver with one output named "Out 1" and one input named "In 1", installed
// before it and released after it, so the device counts, ids and names these tests expect rest on
// that pair.
class MultimediaLayer : public testing::Test {
protected:
    void SetUp() override { fake = InstallFakeDriver({"Out 1"}, {"In 1"}); }
    void TearDown() override { ReleaseFakeDriver(); }
    std::shared_ptr<FakeDriver> fake;
};
} // namespace

// Every code listed must give a text into a 256-byte buffer that is longer than 10 characters and
// shorter than 128, so each one reads as a sentence and fits a 128-byte buffer.
TEST(ErrorTexts, EveryKnownCodeHasAPlainTextThatFitsTheBuffer) {
    const MMRESULT codes[] = {
        MMSYSERR_ERROR,       MMSYSERR_BADDEVICEID,  MMSYSERR_NOTENABLED, MMSYSERR_ALLOCATED,
        MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER,     MMSYSERR_NOMEM,      MMSYSERR_NOTSUPPORTED,
        MMSYSERR_BADERRNUM,   MMSYSERR_INVALFLAG,    MMSYSERR_INVALPARAM, MMSYSERR_HANDLEBUSY,
        MIDIERR_UNPREPARED,   MIDIERR_STILLPLAYING,  MIDIERR_NOMAP,       MIDIERR_NOTREADY,
        MIDIERR_NODEVICE,     MIDIERR_INVALIDSETUP,  MIDIERR_BADOPENMODE, MIDIERR_DONT_CONTINUE,
        MIDIERR_MSGTOOLONG,   MIDIERR_SERVERGONE,    MIDIERR_NOSERVER,    MIDIERR_INCOMPLETE,
        MIDIERR_BADMESSAGE,   MIDIERR_SEQREFUSED,    MIDIERR_SENDFAILED,  MIDIERR_DISCONNECTED,
        MIDIERR_REFUSED,      MIDIERR_NOTRESPONDING, MIDIERR_NOSYSTEM,    MIDIERR_PORTNAMETAKEN,
        MIDIERR_BADPORTNAME,  MIDIERR_PORTCLOSED};
    for (MMRESULT code : codes) {
        char text[256];
        ASSERT_EQ(midiInGetErrorTextA(code, text, 256), MMSYSERR_NOERROR) << code;
        EXPECT_LT(std::strlen(text), 128u) << code;
        EXPECT_GT(std::strlen(text), 10u) << code;
    }
}

// An unknown code is refused, and so is a null buffer or a buffer size of zero; a buffer that is
// merely too small is not refused.
TEST(ErrorTexts, AnUnknownCodeOrNoBufferIsAnError) {
    char text[128];
    EXPECT_NE(midiInGetErrorTextA(999, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInGetErrorTextA(MMSYSERR_NOMEM, nullptr, 128), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiInGetErrorTextA(MMSYSERR_NOMEM, text, 0), MMSYSERR_INVALPARAM);
    char small[8];
    ASSERT_EQ(midiInGetErrorTextA(MMSYSERR_NOMEM, small, sizeof small), MMSYSERR_NOERROR);
    // The eight bytes hold seven characters and the terminating zero, so the text is cut short
    // rather than the call failing.
    EXPECT_EQ(std::strlen(small), 7u);
}

// A record size even one byte short is refused, and so is the output record's size passed for an
// input record; an id past the last device is a bad device id.
TEST_F(MultimediaLayer, RecordSizesAndDeviceIdsAreChecked) {
    MIDIOUTCAPSA out{};
    MIDIINCAPSA in{};
    EXPECT_EQ(midiOutGetNumDevs(), 1u);
    EXPECT_EQ(midiOutGetDevCapsA(0, &out, sizeof out - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiOutGetDevCapsA(1, &out, sizeof out), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiInGetDevCapsA(0, &in, sizeof out), MMSYSERR_INVALPARAM);
    ASSERT_EQ(midiOutGetDevCapsA(0, &out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_STREQ(out.szPname, "Out 1");
    HMIDIOUT handle = nullptr;
    EXPECT_EQ(midiOutOpen(&handle, 7, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // An open that fails leaves the caller's handle null.
    EXPECT_EQ(handle, nullptr);
}

// A closed handle becomes unknown: every call on it, including a second close, is refused as an
// invalid handle, like a null one, and nothing reaches the driver.
TEST_F(MultimediaLayer, CallsOnAClosedOrUnknownHandleAreRefused) {
    HMIDIOUT handle = nullptr;
    ASSERT_EQ(midiOutOpen(&handle, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
    MIDIHDR header{};
    EXPECT_EQ(midiOutShortMsg(handle, 0x90), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutShortMsg(nullptr, 0x90), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutPrepareHeader(handle, &header, sizeof header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInStart(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_TRUE(fake->SentMessages().empty());
}

TEST_F(MultimediaLayer, ALongMessageNeedsAPreparedHeaderAndIsDoneWhenTheCallReturns) {
    HMIDIOUT handle = nullptr;
    ASSERT_EQ(midiOutOpen(&handle, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<char> bytes = {char(0xF0), 0x01, char(0xF7)};
    MIDIHDR header{};
    header.lpData = bytes.data();
    header.dwBufferLength = 3;
    // The header has not been prepared yet, so the long message is refused before any bytes are
    // sent.
    EXPECT_EQ(midiOutLongMsg(handle, &header, sizeof header), MIDIERR_UNPREPARED);
    EXPECT_EQ(midiOutPrepareHeader(handle, &header, 64 - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(midiOutPrepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(handle, &header, sizeof header), MMSYSERR_NOERROR);
    // The done flag is already set when the call returns, so the caller need not wait for the
    // message.
    EXPECT_TRUE(header.dwFlags & MHDR_DONE);
    // The driver holds a copy: the buffer may change or go at once.
    bytes.assign(3, 0);
    ASSERT_EQ(midiOutUnprepareHeader(handle, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(fake->SentBytes(), (std::vector<std::vector<uint8_t>>{{0xF0, 0x01, 0xF7}}));
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

// A short message packs its status in the low byte, then the first and second data bytes. 0x00643C
// has data byte 0x3C low and no status sent before it, so it is refused. 0x00643C90 goes out as 90
// 3C 64. Then 0x00003E40, whose low byte 0x40 is a data byte, takes the running status 0x90 and
// goes out as 90 40 3E.
TEST_F(MultimediaLayer, AShortMessageWithoutStatusUsesTheRunningStatusOrIsRefused) {
    HMIDIOUT handle = nullptr;
    ASSERT_EQ(midiOutOpen(&handle, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(handle, 0x00643C), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiOutShortMsg(handle, 0xF0), MMSYSERR_INVALPARAM); // SysEx goes as a long message
    ASSERT_EQ(midiOutShortMsg(handle, 0x00643C90), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(handle, 0x00003E40), MMSYSERR_NOERROR);
    EXPECT_EQ(fake->SentBytes(),
              (std::vector<std::vector<uint8_t>>{{0x90, 0x3C, 0x64}, {0x90, 0x40, 0x3E}}));
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

namespace {
// What the input callback saw of each short message: param2, and the stamp it read inside.
struct CallbackRecord {
    // The callback thread and the test share this record: the lock guards shortMessages, and
    // changed wakes the test when an entry is added.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<DWORD_PTR, uint64_t>> shortMessages;
};
// The callback reaches the record only through this pointer. The test sets it before it opens the
// input and clears it after it closes the input.
CallbackRecord* record = nullptr;

// Only MIM_DATA is recorded. The stamp is read inside the callback, while that message is the one
// being handed over, and a failed read is stored as 1 so it cannot be taken for a real stamp of 0.
void recordingCallback(HMIDIIN handle, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR param2) {
    if (message != MIM_DATA) return;
    uint64_t ns = 0;
    if (mm::InputMessageTime(handle, &ns) != MMSYSERR_NOERROR) ns = 1; // no stamp is 1
    std::lock_guard held(record->lock);
    record->shortMessages.emplace_back(param2, ns);
    record->changed.notify_all();
}
} // namespace

TEST_F(MultimediaLayer, TheInputCallbackReadsEachMessagesStampAndItsParam2CountsFromIt) {
    using Clock = std::chrono::steady_clock;
    CallbackRecord seen;
    record = &seen;
    HMIDIIN handle = nullptr;
    ASSERT_EQ(midiInOpen(&handle, 0, reinterpret_cast<DWORD_PTR>(&recordingCallback), 0,
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // ns starts at 7 so that the check sees the call overwrite it with 0.
    uint64_t ns = 7;
    EXPECT_EQ(mm::InputMessageTime(handle, &ns), MMSYSERR_NOERROR);
    EXPECT_EQ(ns, 0u); // nothing handed over yet
    EXPECT_EQ(mm::InputMessageTime(handle, nullptr), MMSYSERR_INVALPARAM);
    // Taken before the start, so a stamp earlier than this one is surely from before the input
    // started.
    const Clock::time_point beforeStart = Clock::now();
    ASSERT_EQ(midiInStart(handle), MMSYSERR_NOERROR);
    // Stamps 1234 ms apart, far from the moment they are handed over, and one from before
    // the start (an event of the cycle in which the input started), which counts from 0.
    const Clock::time_point first = beforeStart + std::chrono::hours(1);
    const Clock::time_point stamps[] = {first, first + std::chrono::milliseconds(1234),
                                        beforeStart - std::chrono::seconds(1)};
    for (const Clock::time_point at : stamps)
        ASSERT_TRUE(fake->Deliver(0, {0x90, 0x3C, 0x40}, at));
    {
        std::unique_lock held(seen.lock);
        // The wait is bounded at ten seconds for all three messages, so a lost message fails the
        // test instead of hanging it.
        ASSERT_TRUE(seen.changed.wait_for(held, std::chrono::seconds(10),
                                          [&] { return seen.shortMessages.size() >= 3; }));
    }
    ASSERT_EQ(midiInStop(handle), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInClose(handle), MMSYSERR_NOERROR);
    // Cleared only after the close, so no callback runs while it points at nothing.
    record = nullptr;
    for (size_t i = 0; i < std::size(stamps); ++i)
        EXPECT_EQ(seen.shortMessages[i].second,
                  uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               stamps[i].time_since_epoch())
                               .count()))
            << i;
    // Stamps 1234 ms apart give param2 values 1234 apart, so param2 counts milliseconds.
    EXPECT_EQ(seen.shortMessages[1].first - seen.shortMessages[0].first, 1234u);
    // The stamp from before the start gives param2 0.
    EXPECT_EQ(seen.shortMessages[2].first, 0u);
    // After the close, the handle no longer answers for its stamps.
    EXPECT_EQ(mm::InputMessageTime(handle, &ns), MMSYSERR_INVALHANDLE);
}

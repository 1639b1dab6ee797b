// The multimedia MIDI interface, in the shape of the Windows calls the device layer was written
// against: device counts and names, open and close, short and long messages, input buffers,
// result codes and their texts. Every call returns a result code (0 = success) unless it
// returns a count. What the program needs beyond these calls is in Extensions.h.
#pragma once

#include <cstdint>

using UINT = uint32_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using MMRESULT = uint32_t;
using MMVERSION = uint32_t;

// Opaque device handles; null is never a valid handle.
struct HMIDIOUT__;
struct HMIDIIN__;
using HMIDIOUT = HMIDIOUT__*;
using HMIDIIN = HMIDIIN__*;

constexpr int MAXPNAMELEN = 32;

// Result codes. General codes first, then the MIDI codes from MIDIERR_BASE.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
constexpr MMRESULT MIDIERR_BASE = 64;
constexpr MMRESULT MIDIERR_UNPREPARED = MIDIERR_BASE + 0;
constexpr MMRESULT MIDIERR_STILLPLAYING = MIDIERR_BASE + 1;
constexpr MMRESULT MIDIERR_NOMAP = MIDIERR_BASE + 2;
constexpr MMRESULT MIDIERR_NOTREADY = MIDIERR_BASE + 3;
constexpr MMRESULT MIDIERR_NODEVICE = MIDIERR_BASE + 4;
constexpr MMRESULT MIDIERR_INVALIDSETUP = MIDIERR_BASE + 5;
constexpr MMRESULT MIDIERR_BADOPENMODE = MIDIERR_BASE + 6;
constexpr MMRESULT MIDIERR_DONT_CONTINUE = MIDIERR_BASE + 7;
// Codes of our drivers beyond the classic set.
constexpr MMRESULT MIDIERR_MSGTOOLONG = MIDIERR_BASE + 16;
constexpr MMRESULT MIDIERR_SERVERGONE = MIDIERR_BASE + 17;
constexpr MMRESULT MIDIERR_NOSERVER = MIDIERR_BASE + 18;
// What a JACK connection answered: the receiver went away, the server did not make the
// connection, the server did not answer within the bound.
constexpr MMRESULT MIDIERR_DISCONNECTED = MIDIERR_BASE + 19;
constexpr MMRESULT MIDIERR_REFUSED = MIDIERR_BASE + 20;
constexpr MMRESULT MIDIERR_NOTRESPONDING = MIDIERR_BASE + 21;
// What the ALSA sequencer answered to a message it did not send.
constexpr MMRESULT MIDIERR_INCOMPLETE = MIDIERR_BASE + 23;
constexpr MMRESULT MIDIERR_BADMESSAGE = MIDIERR_BASE + 24;
constexpr MMRESULT MIDIERR_SEQREFUSED = MIDIERR_BASE + 25;
constexpr MMRESULT MIDIERR_SENDFAILED = MIDIERR_BASE + 26;
// What offering a port of the program's own answered (mm::OpenVirtualOutput, Extensions.h):
// no MIDI system runs that could offer one, the name is taken on our side already, the system
// would not register a port of that name; and a send or open on a port of ours that has been
// closed.
constexpr MMRESULT MIDIERR_NOSYSTEM = MIDIERR_BASE + 27;
constexpr MMRESULT MIDIERR_PORTNAMETAKEN = MIDIERR_BASE + 28;
constexpr MMRESULT MIDIERR_BADPORTNAME = MIDIERR_BASE + 29;
constexpr MMRESULT MIDIERR_PORTCLOSED = MIDIERR_BASE + 30;

// Open flags and input callback messages.
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr UINT MIM_OPEN = 0x3C1;
constexpr UINT MIM_CLOSE = 0x3C2;
constexpr UINT MIM_DATA = 0x3C3;
constexpr UINT MIM_LONGDATA = 0x3C4;
constexpr UINT MIM_ERROR = 0x3C5;
constexpr UINT MIM_LONGERROR = 0x3C6;

// Header flags.
constexpr DWORD MHDR_DONE = 0x00000001;
constexpr DWORD MHDR_PREPARED = 0x00000002;
constexpr DWORD MHDR_INQUEUE = 0x00000004;

struct MIDIOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN]; // ends at a NUL unless all 32 characters are used
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};

struct MIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwSupport;
};

struct MIDIHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    MIDIHDR* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset;
    DWORD_PTR dwReserved[8];
};

// Input callback. Called on the input device's delivery thread, never on a driver's own
// thread: MIM_DATA with param1 = status + data1 * 256 + data2 * 65536, param2 = the driver's
// stamp of the message in ms since midiInStart (mm::InputMessageTime has it in full); MIM_LONGDATA
// with param1 = the returned MIDIHDR*; MIM_LONGERROR with param1 = SysEx bytes dropped because no
// receive buffer was queued; MIM_ERROR with param1 = messages dropped because the device's input
// queue was full.
using MIDIINPROC = void (*)(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                            DWORD_PTR param2);

UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsA(UINT_PTR deviceId, MIDIOUTCAPSA* caps, UINT capsSize);
MMRESULT midiOutOpen(HMIDIOUT* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags);
MMRESULT midiOutClose(HMIDIOUT handle);
MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message);
MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT headerSize);
MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT headerSize);
MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT headerSize);

UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT_PTR deviceId, MIDIINCAPSA* caps, UINT capsSize);
MMRESULT midiInOpen(HMIDIIN* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags);
MMRESULT midiInClose(HMIDIIN handle);
MMRESULT midiInStart(HMIDIIN handle);
MMRESULT midiInStop(HMIDIIN handle);
MMRESULT midiInReset(HMIDIIN handle);
MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize);
MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, UINT headerSize);
MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header, UINT headerSize);
MMRESULT midiInGetErrorTextA(MMRESULT result, char* text, UINT textSize);

// The multimedia MIDI interface: device counts and names, open and close, short and long
// messages, input buffers, result codes and their texts. Every call returns a result code
// (0 = success) unless it returns a count.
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
// What offering a port of the program's own answered (midiOutOpenVirtualA): no MIDI system
// runs that could offer one, the name is taken on our side already, the system would not
// register a port of that name; and a send or open on a port of ours that has been closed.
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
// stamp of the message in ms since midiInStart (midiInGetMessageTime has it in full); MIM_LONGDATA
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

// Our own extensions beside the interface above.

// Bytes of a MIDI system's name ("alsa", "jack"), and of a port's full name as the system
// and other programs see it ("velorin:sweep"), their NUL included.
constexpr int MAXSYSTEMNAMELEN = 16;
constexpr int MAXPORTNAMELEN = 1024; // pipewire-jack's full names reach 512

// The MIDI system a device of the last enumeration comes from: the lower-case name of its
// driver ("alsa", "jack"), NUL-terminated, cut to fit. MMSYSERR_BADDEVICEID for an id out
// of range, MMSYSERR_INVALPARAM for no buffer.
MMRESULT midiOutGetSystemA(UINT_PTR deviceId, char* system, UINT systemSize);
MMRESULT midiInGetSystemA(UINT_PTR deviceId, char* system, UINT systemSize);

// What midiOutOpenVirtualA tells of the port it offered.
struct MIDIVIRTUALPORTA {
    char szName[MAXPORTNAMELEN];     // full name, NUL-terminated ("velorin:sweep")
    char szSystem[MAXSYSTEMNAMELEN]; // the system that offers it ("jack", "alsa")
};

// Offers an output port of the program's own, named `name` and connected to nothing, on the
// first system that can (JACK when a server is reachable, else the ALSA sequencer), and
// opens it: the handle takes midiOutShortMsg, midiOutLongMsg, midiOutGetConnections and
// midiOutClose as any other, and closing it removes the port. MIDIERR_NOSYSTEM when no
// system could offer one; MIDIERR_PORTNAMETAKEN, MIDIERR_BADPORTNAME for a name that is in
// use or refused (also one whose full name would not fit szName); MMSYSERR_INVALPARAM for
// an empty name or a record of the wrong size.
MMRESULT midiOutOpenVirtualA(HMIDIOUT* handle, const char* name, MIDIVIRTUALPORTA* port,
                             UINT portSize);

// How many ports are connected to the open output's own port now (for a port offered by
// midiOutOpenVirtualA: the receivers linked to it); -1 when its system cannot tell.
MMRESULT midiOutGetConnections(HMIDIOUT handle, int32_t* count);

// midiOutShortMsg and midiOutLongMsg for a message due on the wire at dueNs nanoseconds of
// CLOCK_MONOTONIC (std::chrono::steady_clock); 0 is as soon as it can, as the plain calls.
// The call returns at once; the driver emits the message at its due time (JACK: at the frame
// of that moment in the server's clock; ALSA: from a sender thread of the device), a message
// due in the past at once, and every message in the order it was given. The header of a long
// message is done on return, as with midiOutLongMsg.
MMRESULT midiOutShortMsgAt(HMIDIOUT handle, DWORD message, uint64_t dueNs);
MMRESULT midiOutLongMsgAt(HMIDIOUT handle, MIDIHDR* header, UINT headerSize, uint64_t dueNs);

// On the delivery thread, inside the input callback: the driver's own stamp of the message
// being handed over, in nanoseconds of CLOCK_MONOTONIC (std::chrono::steady_clock): of the
// event itself where the driver stamps its events (JACK: its frame's time in the server's
// clock; ALSA: the sequencer's event time), else of the moment it reached the driver. For
// MIM_LONGDATA, the stamp of the buffer's first byte. Outside the callback, the stamp of the
// message last handed over (0 before the first). MMSYSERR_INVALPARAM for no place to put it.
MMRESULT midiInGetMessageTime(HMIDIIN handle, uint64_t* ns);

// What midiOutGetServerTiming tells of the server an output's port lives on.
struct MIDISERVERTIMING {
    DWORD dwSampleRate; // frames per second
    DWORD dwPeriod;     // frames per process cycle
};

// The sample rate and period of the server behind an open output (a device of the
// enumeration or a port of the program's own). MMSYSERR_NOTSUPPORTED when its system has no
// such thing (the ALSA sequencer); MMSYSERR_INVALPARAM for a record of the wrong size.
MMRESULT midiOutGetServerTiming(HMIDIOUT handle, MIDISERVERTIMING* timing, UINT timingSize);

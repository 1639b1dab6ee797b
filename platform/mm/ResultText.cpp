// The texts of the result codes, as midiInGetErrorTextA gives them.
#include "mm/MMSystem.h"

#include <algorithm>
#include <cstring>

namespace {
// Each known result code has one fixed English text; any other code gives null, which
// midiInGetErrorTextA reports as an unknown error number. The codes cover the standard system
// results and MIDI results, including ones for the sound servers and the sequencer that the
// program uses. The texts are written to be shown to the user as they are, so each sentence is
// complete and ends with a period.
const char* ResultText(MMRESULT result) {
    switch (result) {
    case MMSYSERR_NOERROR:
        return "The specified command was carried out.";
    case MMSYSERR_ERROR:
        return "Undefined external error.";
    case MMSYSERR_BADDEVICEID:
        return "A device ID has been used that is out of range for your system.";
    case MMSYSERR_NOTENABLED:
        return "The driver was not enabled.";
    case MMSYSERR_ALLOCATED:
        return "The specified device is already in use. Wait until it is free, and then try again.";
    case MMSYSERR_INVALHANDLE:
        return "The specified device handle is invalid.";
    case MMSYSERR_NODRIVER:
        return "There is no driver installed on your system.";
    case MMSYSERR_NOMEM:
        return "There is not enough memory available for this task. Quit one or more applications, "
               "and then try again.";
    case MMSYSERR_NOTSUPPORTED:
        return "This function is not supported by the MIDI driver.";
    case MMSYSERR_BADERRNUM:
        return "An error number was specified that is not defined in the system.";
    case MMSYSERR_INVALFLAG:
        return "An invalid flag was passed to a system function.";
    case MMSYSERR_INVALPARAM:
        return "An invalid parameter was passed to a system function.";
    case MMSYSERR_HANDLEBUSY:
        return "The specified device handle is busy with another operation.";
    case MIDIERR_UNPREPARED:
        return "The MIDI header was not prepared. Prepare the header, and then try again.";
    case MIDIERR_STILLPLAYING:
        return "The MIDI buffer is still in use. Wait until the device has finished with it, and "
               "then try again.";
    case MIDIERR_NOMAP:
        return "There is no MIDI map for this device.";
    case MIDIERR_NOTREADY:
        return "The MIDI device is busy: its output buffer is full. Wait a moment, and then try "
               "again.";
    case MIDIERR_NODEVICE:
        return "The MIDI device is not available: it was disconnected or removed.";
    case MIDIERR_INVALIDSETUP:
        return "The MIDI setup is invalid.";
    case MIDIERR_BADOPENMODE:
        return "This operation is not allowed in the current open mode.";
    case MIDIERR_DONT_CONTINUE:
        return "The MIDI driver asked to stop.";
    case MIDIERR_MSGTOOLONG:
        return "The MIDI message is too long for the device's port to carry in one piece; it was "
               "not sent.";
    case MIDIERR_NOSERVER:
        return "No JACK server is running. Start it, and then choose the device again.";
    case MIDIERR_SERVERGONE:
        return "The JACK server has shut down; the MIDI device is no longer connected.";
    case MIDIERR_DISCONNECTED:
        return "The MIDI device's receiver was disconnected or removed; messages sent since then "
               "may have been lost.";
    case MIDIERR_REFUSED:
        return "The JACK server refused the connection to the MIDI device; nothing was sent.";
    case MIDIERR_NOTRESPONDING:
        return "The JACK server is not responding; the MIDI device call was given up. Try again "
               "once it runs.";
    case MIDIERR_INCOMPLETE:
        return "The MIDI message is incomplete (a data byte or the SysEx end F7 is missing); it "
               "was not sent.";
    case MIDIERR_BADMESSAGE:
        return "The ALSA sequencer could not read the bytes as a MIDI message; it was not sent.";
    case MIDIERR_SEQREFUSED:
        return "The ALSA sequencer did not take the MIDI message: its memory pool is full or the "
               "port is gone.";
    case MIDIERR_SENDFAILED:
        return "The ALSA sequencer reported a problem while sending; the MIDI message may not have "
               "been sent.";
    case MIDIERR_NOSYSTEM:
        return "No MIDI system is running that could offer a port: neither a JACK server nor the "
               "ALSA sequencer.";
    case MIDIERR_PORTNAMETAKEN:
        return "The port name is in use: Velorin offers a MIDI port of that name already; choose "
               "another name.";
    case MIDIERR_BADPORTNAME:
        return "The MIDI system refused to offer a port of that name (too long, or not allowed).";
    case MIDIERR_PORTCLOSED:
        return "The program's own MIDI port was closed and is no longer offered; nothing was sent.";
    // Only this case returns null. It covers codes that are not defined and defined codes that
    // have no text here.
    default:
        return nullptr;
    }
}
} // namespace

// The text is copied into the caller's buffer of textSize bytes, and the copy is always
// terminated.
MMRESULT midiInGetErrorTextA(MMRESULT result, char* text, UINT textSize) {
    // A buffer of zero bytes cannot even hold the terminator, so nothing is written and the
    // parameter is refused.
    if (text == nullptr || textSize == 0) return MMSYSERR_INVALPARAM;
    const char* found = ResultText(result);
    if (found == nullptr) {
        // For an unknown code the caller still gets a valid empty string as well as
        // MMSYSERR_BADERRNUM.
        text[0] = '\0';
        return MMSYSERR_BADERRNUM;
    }
    // The text is cut short to fit. With textSize 10, nine characters are copied and the tenth
    // byte is the terminator; a longer buffer gets the whole text.
    const size_t n = std::min<size_t>(std::strlen(found), textSize - 1);
    std::memcpy(text, found, n);
    // n never exceeds textSize - 1, so the terminator always lands inside the buffer.
    text[n] = '\0';
    return MMSYSERR_NOERROR;
}

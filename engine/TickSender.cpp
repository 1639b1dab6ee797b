/*
 * Turns a tick's content and sweep position into its messages and display text, measures and
 * prints their wire bytes, and sends them. BuildTick takes one of three sources: a short message
 * type (or none), a SysEx template, or the three SysEx fields. SendTick first checks the output
 * for an earlier failure, then passes each message through handOver. handOver stamps the hand-over
 * time and reports the message to expect only after the device has taken it.
 */
#include "engine/TickSender.h"

#include "base/MemoryStream.h"
#include "base/MidiBytes.h"

#include <utility>

namespace {
// Hands one message over and accounts for it once the device has taken it.
template <typename Send>
void handOver(const TTickTarget& target, const TExpectMessage& expect, std::vector<uint8_t> bytes,
              Send send) {
    // Stamped before the send; a send that raises skips expect, so a refused message is never
    // expected.
    const TVerifyTime handedOver = TVerifyClock::now();
    send();
    if (expect)
        expect({target.Position.Channel, target.Position.Data1, target.Position.Data2,
                std::move(bytes), target.Deadline, handedOver, target.Due});
}
} // namespace

TTick BuildTick(const TTickContent& content, const TSweepPosition& p) {
    TTick tick;
    if (content.Type != TMessageType::SysEx) {
        TShortTick shortTick =
            BuildShortTick(content.Type ? MessageTypeInfo(*content.Type) : NoMessageType, p.Channel,
                           p.Data1, p.Data2);
        tick.Display = std::move(shortTick.Display);
        tick.Messages = std::move(shortTick.Messages);
        return tick;
    }
    if (content.Template) {
        TFilledSysEx sysEx = FillSysExTemplate(*content.Template, p.Data1, p.Data2);
        tick.Display = std::move(sysEx.Display);
        tick.SysEx = std::move(sysEx.Bytes);
        return tick;
    }
    // Shown as given; converted field by field, as the window's conversion reads them,
    // before the text becomes bytes, so that what is expected is what is sent.
    tick.Display =
        BuildSysExTick(content.Fields[0], content.Fields[1], content.Fields[2], p.Data1, p.Data2)
            .Display;
    const TSysExTick sent = BuildSysExTick(
        SysExFieldConversionText(content.Fields[0]), SysExFieldConversionText(content.Fields[1]),
        SysExFieldConversionText(content.Fields[2]), p.Data1, p.Data2);
    TMemoryStream stream;
    StrToSysExStream(sent.SendText, stream);
    // Copies the stream's bytes so that the tick owns them after the stream is freed.
    tick.SysEx = std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
    return tick;
}

std::vector<std::string> TickWireLines(const TTick& tick) {
    if (tick.SysEx) return {HexBytes(*tick.SysEx)};
    std::vector<std::string> lines;
    for (const TShortMessage& m : tick.Messages)
        lines.push_back(HexBytes(ShortMessageBytes(m.Status, m.Data1, m.Data2)));
    return lines;
}

size_t TickWireSize(const TTick& tick) {
    if (tick.SysEx) return tick.SysEx->size();
    size_t size = 0;
    for (const TShortMessage& m : tick.Messages)
        size += ShortMessageBytes(m.Status, m.Data1, m.Data2).size();
    return size;
}

void SendTick(const TTick& tick, const TTickTarget& target, const TExpectMessage& expect) {
    // Passes false, so it does not wait for queued messages; an earlier failure raises here,
    // before anything of this tick is sent.
    target.Out.CheckSent(target.Device, false);
    if (tick.SysEx) {
        TMemoryStream stream; // freed on every path
        stream.Write(tick.SysEx->data(), tick.SysEx->size());
        // The vector passed by value gives expect its own copy of the bytes, while the stream
        // holds the copy the device reads.
        handOver(target, expect, *tick.SysEx,
                 [&] { target.Out.SendSysEx(target.Device, stream, target.Due); });
        return;
    }
    // Each short message is stamped and expected on its own, so a refusal part-way leaves the
    // earlier ones already expected.
    for (const TShortMessage& m : tick.Messages)
        handOver(target, expect, ShortMessageBytes(m.Status, m.Data1, m.Data2),
                 [&] { target.Out.Send(target.Device, m.Status, m.Data1, m.Data2, target.Due); });
}

// Packets: a top-level expression ended by an end-of-packet mark.
#include <string.h>

#include "reader.h"

namespace {

struct PacketHead {
    const char* name;
    int code;
};

// Every head of the standard set reads as its packet, so that a peer's
// TextPacket or MessagePacket is never taken for an answer.
const PacketHead kPacketHeads[] = {
    {"InputPacket", MLPacketInput},
    {"TextPacket", MLPacketText},
    {"ReturnPacket", MLPacketReturn},
    {"ReturnTextPacket", MLPacketReturnText},
    {"MessagePacket", MLPacketMessage},
    {"MenuPacket", MLPacketMenu},
    {"CallPacket", MLPacketCall},
    {"InputNamePacket", MLPacketInputName},
    {"OutputNamePacket", MLPacketOutputName},
    {"SyntaxPacket", MLPacketSyntax},
    {"DisplayPacket", MLPacketDisplay},
    {"DisplayEndPacket", MLPacketDisplayEnd},
    {"EvaluatePacket", MLPacketEvaluate},
    {"EnterTextPacket", MLPacketEnterText},
    {"EnterExpressionPacket", MLPacketEnterExpression},
    {"ReturnExpressionPacket", MLPacketReturnExpression},
    {"SuspendPacket", MLPacketSuspend},
    {"ResumePacket", MLPacketResume},
    {"BeginDialogPacket", MLPacketBeginDialog},
    {"EndDialogPacket", MLPacketEndDialog},
    {"InputStringPacket", MLPacketInputString},
};

int PacketCode(const ElementHeader& header) {
    if (header.tag != wire::kFunction) return 0;
    for (const PacketHead& head : kPacketHeads) {
        size_t length = strlen(head.name);
        if (length == header.nameLength && memcmp(head.name, header.name, length) == 0) return head.code;
    }
    return 0;
}

// Discards the rest of the current packet, its end mark included; outside a
// packet only the rest of the expression being read.
bool DiscardCurrent(MLink* link) {
    if (!ReaderSkipOpen(link)) return false;
    if (!link->inPacket) return true;
    for (;;) {
        ElementHeader header;
        if (!ReaderPeekRaw(link, header)) return false;
        if (header.tag == wire::kEndPacket) {
            link->inBegin += 1;
            link->inPacket = false;
            return true;
        }
        link->owed = 1;  // one whole expression of the packet
        if (!ReaderSkipOpen(link)) return false;
    }
}

}  // namespace

extern "C" {

int MLNewPacket(MLink* link) {
    if (!link || link->dead) return 0;
    if (!LinkEnsureConnected(link)) return 0;
    return DiscardCurrent(link) ? 1 : 0;
}

int MLNextPacket(MLink* link) {
    if (!link || link->error) return MLPacketNone;
    if (!LinkEnsureConnected(link)) return MLPacketNone;
    if (!DiscardCurrent(link)) return MLPacketNone;
    ElementHeader header;
    for (;;) {
        if (!ReaderPeekRaw(link, header)) return MLPacketNone;
        if (header.tag != wire::kEndPacket) break;
        link->inBegin += 1;  // an empty packet
    }
    link->inPacket = true;
    int code = PacketCode(header);
    if (code == 0) return MLPacketReturn;  // a bare expression is the content of a return packet
    if (!ReaderConsume(link, header)) return MLPacketNone;
    return code;
}

}  // extern "C"

// SPDX-License-Identifier: GPL-3.0-or-later

#include "Answer.h"

#include <cstdio>

namespace kalvor {

std::string AnswerKindName(AnswerKind kind) {
    switch (kind) {
    case AnswerKind::Nothing:
        return "nothing";
    case AnswerKind::Ack:
        return "ACK";
    case AnswerKind::Nak:
        return "NAK";
    case AnswerKind::Other:
        return "other bytes";
    case AnswerKind::Closed:
        return "connection closed";
    case AnswerKind::Datagram:
        return "datagram";
    case AnswerKind::Unreachable:
        return "ICMP unreachable";
    case AnswerKind::EchoMissing:
        return "echo missing";
    case AnswerKind::EchoDiffers:
        return "echo differs: collision";
    case AnswerKind::Echo:
        return "echo";
    case AnswerKind::Collision:
        return "collision: answers overlap";
    case AnswerKind::NotAwaited:
        return "not awaited";
    }
    return "nothing";
}

std::string AnswerText(const Answer& answer) {
    std::string text = AnswerKindName(answer.kind);
    if (answer.kind == AnswerKind::Datagram) {
        text += " of " + std::to_string(answer.size) + (answer.size == 1 ? " byte" : " bytes");
    } else if (answer.kind == AnswerKind::Other || answer.kind == AnswerKind::Collision) {
        for (Byte b : answer.bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", unsigned(b));
            text += hex;
        }
    }
    return text;
}

AnswerKind KindOfByte(Byte b) {
    if (b == 0x06)
        return AnswerKind::Ack;
    if (b == 0x15)
        return AnswerKind::Nak;
    return AnswerKind::Other;
}

} // namespace kalvor

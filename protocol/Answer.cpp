// SPDX-License-Identifier: GPL-3.0-or-later

#include "Answer.h"

#include <cstdio>

namespace kalvor {

// Each kind maps to one fixed phrase; AnswerText builds on these, and the capture file's packet
// comments build on AnswerText.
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
    // Reached only by a value outside the enumerators, since every case above returns; such a
    // value reads as silence.
    return "nothing";
}

// Only two groups get more than the name: Datagram adds its size, with "byte" for exactly 1, and
// Other and Collision add every kept byte as a space and two hex digits. For example, Other with
// bytes 0x41 0x42 gives "other bytes 41 42".
std::string AnswerText(const Answer& answer) {
    std::string text = AnswerKindName(answer.kind);
    if (answer.kind == AnswerKind::Datagram) {
        text += " of " + std::to_string(answer.size) + (answer.size == 1 ? " byte" : " bytes");
    } else if (answer.kind == AnswerKind::Other || answer.kind == AnswerKind::Collision) {
        for (Byte b : answer.bytes) {
            // Four chars hold a space, two hex digits (a byte never needs more) and the
            // terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", unsigned(b));
            text += hex;
        }
    }
    return text;
}

std::string AnswerTimeText(std::chrono::microseconds time) {
    const long long us = time.count();
    char text[32];
    if (us < 100)
        std::snprintf(text, sizeof text, "%lld us", us);
    else if (us < 1'000'000)
        std::snprintf(text, sizeof text, "%.1f ms", double(us) / 1000.0);
    else
        std::snprintf(text, sizeof text, "%.3f s", double(us) / 1e6);
    return text;
}

namespace {

// Unlike AnswerText, the space goes only between bytes, so {0x41, 0x42} gives "41 42" and the list
// sits flush inside the parentheses of AnswerDetail.
std::string HexList(const std::vector<Byte>& bytes) {
    std::string text;
    for (Byte b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", unsigned(b));
        text += hex;
    }
    return text;
}

} // namespace

std::string AnswerDetail(const Answer& answer) {
    // Empty when no time was measured. Only the Ack, Nak, Other and Datagram sentences use it; the
    // rest leave the time out whatever it holds.
    const std::string after = answer.time ? " after " + AnswerTimeText(*answer.time) : "";
    std::string text;
    switch (answer.kind) {
    case AnswerKind::Ack:
        text = "The sign answered ACK (0x06)" + after + ".";
        break;
    case AnswerKind::Nak:
        text = "The sign answered NAK (0x15)" + after + ".";
        break;
    case AnswerKind::Other:
        text = "The sign answered other bytes (" + HexList(answer.bytes) + ")" + after + ".";
        break;
    case AnswerKind::Datagram:
        text = "The sign answered a datagram of " + std::to_string(answer.size) +
               (answer.size == 1 ? " byte" : " bytes") + after + ".";
        break;
    case AnswerKind::Closed:
        text = "The sign closed the connection without an answer.";
        break;
    case AnswerKind::Unreachable:
        text = "The sign's port is unreachable (ICMP).";
        break;
    case AnswerKind::EchoMissing:
        text = "The line adapter did not echo the frame.";
        break;
    case AnswerKind::EchoDiffers:
        text = "The echo of the frame came back changed: another talker on the line.";
        break;
    case AnswerKind::Echo:
        text = "The frame itself came back: the line adapter echoes what it sends.";
        break;
    case AnswerKind::Collision:
        text = "Two answers overlapped on the line: two signs answer this address.";
        break;
    case AnswerKind::Nothing:
        text = "The sign answered nothing within the time-out.";
        break;
    case AnswerKind::NotAwaited:
        text = "No answer was awaited.";
        break;
    }
    // Appended after any kind's sentence, NotAwaited included, whenever a grace wait was spent.
    if (answer.graceWait.count() > 0)
        text += " The frame first waited " + AnswerTimeText(answer.graceWait) +
                " for a late answer to the frame before.";
    return text;
}

// 0x06 and 0x15 are the ASCII ACK and NAK control codes; every other single byte reads as Other.
AnswerKind KindOfByte(Byte b) {
    if (b == 0x06)
        return AnswerKind::Ack;
    if (b == 0x15)
        return AnswerKind::Nak;
    return AnswerKind::Other;
}

} // namespace kalvor

// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "DisplayFrame.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// What the sign answered to one frame, as the link saw it: the kind, the first bytes, and how
// long after the frame's last byte went out the first answer byte came.
namespace kalvor {

enum class AnswerKind {
    Nothing,     // silence until the time-out
    Ack,         // 0x06
    Nak,         // 0x15
    Other,       // another byte, or more bytes than one
    Closed,      // the sign closed the connection (TCP)
    Datagram,    // a datagram that is not a one-byte answer (UDP); its size in `size`
    Unreachable, // the socket reported the port or host unreachable (ICMP)
    EchoMissing, // the line adapter should have echoed the frame and did not
    EchoDiffers, // the echo came back changed: another talker on the line (a collision)
    Echo,        // the frame itself came back: an echoing adapter, echo handling off
    Collision,   // bytes where one answer byte belongs, on a shared line: answers overlap
    NotAwaited,  // "Wait an ACK" off, or the frame never went out
};

struct Answer {
    AnswerKind kind = AnswerKind::NotAwaited;
    // The first bytes of the answer as read (at most kAnswerBytesKept).
    std::vector<Byte> bytes;
    // Bytes in the datagram, or bytes read in all; may exceed bytes.size().
    int size = 0;
    // From the frame's last byte handed to the line or the socket to the answer's first byte.
    // Empty when nothing came.
    std::optional<std::chrono::microseconds> time;
    // Time spent first waiting out a late answer owed to an earlier frame (serial only); not
    // part of `time`.
    std::chrono::microseconds graceWait{0};
};

inline constexpr std::size_t kAnswerBytesKept = 16;

// "ACK", "NAK", "nothing", "other bytes 41 42", "connection closed", "datagram of 12 bytes",
// "ICMP unreachable", "echo missing", "echo differs: collision", "echo",
// "collision: answers overlap", "not awaited".
std::string AnswerKindName(AnswerKind kind);
std::string AnswerText(const Answer& answer);

// A time as answers are told: "40 us", "0.3 ms", "12.5 ms", "1.002 s".
std::string AnswerTimeText(std::chrono::microseconds time);
// One sentence for the box under "No ACK Received !": "The sign answered NAK (0x15) after
// 0.3 ms.", "The sign answered nothing within the time-out.", "The sign closed the
// connection without an answer."
std::string AnswerDetail(const Answer& answer);

// The kind a single answer byte reads as.
AnswerKind KindOfByte(Byte b);

} // namespace kalvor

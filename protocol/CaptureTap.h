// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Answer.h"
#include "DisplayFrame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// What travels on a link, as seen by whoever wants to keep it (a capture file): the link's
// ends, every byte in each direction, and the answer as the link judged it. The links call a
// tap after the fact; a tap only looks and must never fail the exchange.
namespace kalvor {

using CaptureClock = std::chrono::system_clock;

enum class CaptureLinkKind { Serial, Udp, Tcp };

struct CaptureLink {
    CaptureLinkKind kind = CaptureLinkKind::Serial;
    // Serial: "COM1" and the device; sockets: empty.
    int comNumber = 0; // 1 to 20; 0 when the device has no COM name
    std::string device;
    int speed = 0;       // Bd
    bool parity = false; // 7 data bits with even parity
    // Sockets: IPv4 addresses in network order and ports.
    std::array<std::uint8_t, 4> localAddress{127, 0, 0, 1};
    std::array<std::uint8_t, 4> remoteAddress{127, 0, 0, 1};
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
};

enum class CaptureDirection : std::uint8_t { ToSign = 0, FromSign = 1 };

class ICaptureTap {
public:
    virtual ~ICaptureTap() = default;
    // The link was opened or connected (TCP: the handshake).
    virtual void LinkOpened(const CaptureLink& link, CaptureClock::time_point at) = 0;
    // Bytes went out to the sign (ToSign), or came from it outside an awaited answer
    // (FromSign: what a monitor or a proxy sees).
    virtual void Bytes(const CaptureLink& link, CaptureDirection direction,
                       const std::vector<Byte>& bytes, CaptureClock::time_point at) = 0;
    // The answer to the bytes sent last, as the link judged it; at: when its first byte came
    // (or when the wait ended, when nothing came).
    virtual void AnswerRead(const CaptureLink& link, const Answer& answer,
                            CaptureClock::time_point at) = 0;
    // The link was closed, by us or (bySign) by the sign.
    virtual void LinkClosed(const CaptureLink& link, bool bySign, CaptureClock::time_point at) = 0;
};

// Parses "127.0.0.1" into four bytes; false for anything else.
bool ParseIpv4(const std::string& text, std::array<std::uint8_t, 4>& out);

} // namespace kalvor
